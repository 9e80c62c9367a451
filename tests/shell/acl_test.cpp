/*
 * Checks which commands a page may send, by asking one shared permission table about a command and
 * its caller. Most tests go through expect_admitted or expect_refused, which call check() with a
 * caller made by local() or, for remote pages, spelled out. The later tests judge page addresses
 * with origin_of, count the table's grants and follow a grant to its scope. The table is const
 * once built, so the tests do not depend on their order.
 */
#include "shell/acl.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace lumenwick::shell {
namespace {

// Built on the first call. The host and address given here come back in the scope that the last
// test expects, so they change together.
const Acl& acl() {
  static const Acl instance = Acl::standard("lumenwick.io", "support@lumenwick.io");
  return instance;
}

// The caller only views the label, so the label's text has to outlive it; the literals used here
// do.
Caller local(std::string_view window) {
  return Caller{.window = window, .webview = window, .origin = Origin::Local};
}

constexpr std::array<std::string_view, 2> kWindows = {"main", "quick-access"};

void expect_admitted(std::string_view command, const Caller& caller) {
  const auto result = acl().check(command, caller);
  EXPECT_TRUE(result.has_value()) << command << " from " << caller.window;
}

// The message is the same whether the command, the window or the origin is at fault, so one helper
// serves all those tests. ASSERT_FALSE returns from this helper only, not from the calling test,
// and keeps error() from being read on an admitted command.
void expect_refused(std::string_view command, const Caller& caller) {
  const auto result = acl().check(command, caller);
  ASSERT_FALSE(result.has_value()) << command << " from " << caller.window;
  EXPECT_EQ(result.error().message, "Command " + std::string(command) + " not allowed by ACL");
}

TEST(acl, DialogAndPositionerAreRefusedInBothWindows) {
  for (std::string_view window : kWindows) {
    for (std::string_view command :
         {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:dialog|ask",
          "plugin:dialog|confirm", "plugin:positioner|move_window",
          "plugin:positioner|set_tray_icon_state"}) {
      expect_refused(command, local(window));
    }
  }
  // Spelled out once in full, so that a slip in how expect_refused builds its text would show.
  const auto refused = acl().check("plugin:dialog|open", local("main"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Command plugin:dialog|open not allowed by ACL");
}

// A grant holds for one command, not for its plugin: window|show is admitted and window|close is
// not.
TEST(acl, WindowCommandsOfThePermissionSet) {
  for (std::string_view window : kWindows) {
    for (std::string_view command :
         {"plugin:window|show", "plugin:window|hide", "plugin:window|set_focus"}) {
      expect_admitted(command, local(window));
    }
    for (std::string_view command :
         {"plugin:window|close", "plugin:window|set_size", "plugin:window|start_dragging"}) {
      expect_refused(command, local(window));
    }
  }
}

// Names must match whole. Matching by prefix would let register_all through on the grant for
// register.
TEST(acl, GlobalShortcutsAndUpdater) {
  for (std::string_view window : kWindows) {
    expect_admitted("plugin:global-shortcut|register", local(window));
    expect_refused("plugin:global-shortcut|register_all", local(window));
    expect_refused("plugin:global-shortcut|unregister_all", local(window));
    expect_admitted("plugin:updater|check", local(window));
  }
}

TEST(acl, CommandsTheInterfaceSendsAreAdmittedFromBothWindows) {
  for (std::string_view window : kWindows) {
    for (std::string_view command :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
          "plugin:event|emit_to", "plugin:notification|is_permission_granted",
          "plugin:notification|request_permission", "plugin:shell|open", "plugin:app|version",
          "plugin:updater|download_and_install", "plugin:process|restart", "plugin:log|log"}) {
      expect_admitted(command, local(window));
    }
  }
}

// Names without the plugin form, even an empty one, are admitted from local pages with an empty
// list of grants. An empty list is therefore no refusal; only has_value() tells the two apart.
TEST(acl, ApplicationCommandsNeedNoGrant) {
  for (std::string_view window : kWindows) {
    for (std::string_view command : {"get_settings", "get_task", "GET_TASKS", ""}) {
      const auto result = acl().check(command, local(window));
      ASSERT_TRUE(result.has_value()) << command;
      EXPECT_TRUE(result->empty());
    }
  }
  // Unchecked means unchecked: the label does not matter either.
  EXPECT_TRUE(acl().check("get_settings", local("elsewhere")).has_value());
}

// Labels are compared exactly: case counts, and a star sent by the caller is not a pattern.
TEST(acl, OtherWindowsHoldNoGrant) {
  expect_refused("plugin:app|version", local("elsewhere"));
  expect_refused("plugin:app|version", local("Main"));
  expect_refused("plugin:app|version", local("main*"));
}

// get_settings is among these because a local page needs no grant for it; that exemption must not
// reach a remote page.
TEST(acl, RemotePagesAreRefusedEveryCommand) {
  for (std::string_view window : kWindows) {
    const Caller remote{.window = window, .webview = window, .origin = Origin::Remote};
    for (std::string_view command :
         {"plugin:app|version", "plugin:event|listen", "plugin:shell|open", "get_settings"}) {
      expect_refused(command, remote);
    }
  }
}

TEST(acl, OriginOfPageUris) {
  const std::array<std::pair<std::string_view, Origin>, 10> cases = {{
      {"lumenwick://localhost/", Origin::Local},
      {"lumenwick://localhost", Origin::Local},
      {"lumenwick://localhost/quick-access", Origin::Local},
      {"lumenwick://localhost?x", Origin::Local},
      {"lumenwick://localhost.evil.example/", Origin::Remote},
      {"lumenwick://localhost@evil.example/", Origin::Remote},
      {"lumenwick://localhost:8080/", Origin::Remote},
      {"https://evil.example/", Origin::Remote},
      {"about:blank", Origin::Remote},
      {"", Origin::Remote},
  }};
  for (const auto& [uri, origin] : cases) EXPECT_EQ(origin_of(uri), origin) << uri;
}

// With 43 of 125 names granted twice, the table holds 82 + 86 = 168 grants. The counts by plugin
// below add up to the same 125, so adding a command changes both.
TEST(acl, TableHas125NamesOf43WithTwoGrants) {
  const Acl::Grants& allowed = acl().allowed();
  EXPECT_EQ(allowed.size(), 125u);
  std::size_t doubled = 0;
  for (const auto& [name, grants] : allowed) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_plugin_command(name));
    ASSERT_GE(grants.size(), 1u);
    ASSERT_LE(grants.size(), 2u);
    if (grants.size() == 2) ++doubled;
    for (const Grant& grant : grants) {
      EXPECT_EQ(grant.context, Origin::Local);
      EXPECT_EQ(grant.windows, (std::vector<std::string>{"main", "quick-access"}));
      EXPECT_TRUE(grant.webviews.empty());
      // The one name left out, as its second grant does carry a scope.
      if (name != "plugin:shell|open") {
        EXPECT_FALSE(grant.scope.has_value());
      }
    }
  }
  EXPECT_EQ(doubled, 43u);

  std::map<std::string, int> per_plugin;
  for (const auto& [name, grants] : allowed) {
    // 7 is the length of "plugin:", so the name up to the bar is the plugin's: "plugin:tray|x"
    // counts for tray.
    per_plugin[name.substr(7, name.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {
      {"app", 8},   {"autostart", 3}, {"event", 4},     {"global-shortcut", 3},
      {"image", 5}, {"log", 1},       {"menu", 22},     {"notification", 16},
      {"path", 8},  {"process", 2},   {"resources", 1}, {"shell", 1},
      {"tray", 12}, {"updater", 4},   {"webview", 4},   {"window", 31},
  };
  EXPECT_EQ(per_plugin, expected);
}

TEST(acl, ShellOpenCarriesTheScopeOnItsSecondGrant) {
  const auto matched = acl().check("plugin:shell|open", local("quick-access"));
  ASSERT_TRUE(matched.has_value());
  ASSERT_EQ(matched->size(), 2u);
  EXPECT_FALSE((*matched)[0]->scope.has_value());
  ASSERT_TRUE((*matched)[1]->scope.has_value());
  // The grant holds only a key to its scope, which is looked up here; a key with no scope, such as
  // 2 below, gives null.
  const Scope* scope = acl().scope(*(*matched)[1]->scope);
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->allow, (std::vector<nlohmann::json>{{{"url", "https://lumenwick.io/**"}},
                                                       {{"url", "mailto:support@lumenwick.io"}}}));
  EXPECT_TRUE(scope->deny.empty());
  EXPECT_EQ(acl().scope(2), nullptr);
}

}  // namespace
}  // namespace lumenwick::shell

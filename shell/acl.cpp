/*
 * Decides which commands a page may call. Acl::standard expands the compile-time table into a map
 * from full command name to grants, and check later looks a command up there and returns the
 * grants that fit the calling window and origin. Those results point into the map, so the Acl must
 * outlive them and stay unchanged. A grant may carry a scope id, which scope() turns into URL
 * patterns.
 */
#include "shell/acl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace lumenwick::shell {
namespace {

// A command with its number of grants: the default sets of some plugins overlap with the
// explicit grants, which gives those commands a second, identical grant.
struct Entry {
  std::string_view plugin;
  std::string_view command;
  int grants;
};

// A plugin command without a row here is refused, so a new one needs a row before pages can call
// it. Row order has no effect, because the rows end up in a map.
constexpr auto kEntries = std::to_array<Entry>({
    {"app", "bundle_type", 1},
    {"app", "identifier", 1},
    {"app", "name", 1},
    {"app", "register_listener", 1},
    {"app", "remove_listener", 1},
    {"app", "shell_version", 1},
    {"app", "supports_multiple_windows", 1},
    {"app", "version", 1},
    {"autostart", "disable", 2},
    {"autostart", "enable", 2},
    {"autostart", "is_enabled", 2},
    {"event", "emit", 2},
    {"event", "emit_to", 2},
    {"event", "listen", 2},
    {"event", "unlisten", 2},
    {"global-shortcut", "is_registered", 1},
    {"global-shortcut", "register", 1},
    {"global-shortcut", "unregister", 1},
    {"image", "from_bytes", 1},
    {"image", "from_path", 1},
    {"image", "new", 1},
    {"image", "rgba", 1},
    {"image", "size", 1},
    {"log", "log", 1},
    {"menu", "append", 1},
    {"menu", "create_default", 1},
    {"menu", "get", 1},
    {"menu", "insert", 1},
    {"menu", "is_checked", 1},
    {"menu", "is_enabled", 1},
    {"menu", "items", 1},
    {"menu", "new", 1},
    {"menu", "popup", 1},
    {"menu", "prepend", 1},
    {"menu", "remove", 1},
    {"menu", "remove_at", 1},
    {"menu", "set_accelerator", 1},
    {"menu", "set_as_app_menu", 1},
    {"menu", "set_as_help_menu_for_nsapp", 1},
    {"menu", "set_as_window_menu", 1},
    {"menu", "set_as_windows_menu_for_nsapp", 1},
    {"menu", "set_checked", 1},
    {"menu", "set_enabled", 1},
    {"menu", "set_icon", 1},
    {"menu", "set_text", 1},
    {"menu", "text", 1},
    {"notification", "batch", 1},
    {"notification", "cancel", 1},
    {"notification", "check_permissions", 1},
    {"notification", "create_channel", 1},
    {"notification", "delete_channel", 1},
    {"notification", "get_active", 1},
    {"notification", "get_pending", 1},
    {"notification", "is_permission_granted", 2},
    {"notification", "list_channels", 1},
    {"notification", "notify", 2},
    {"notification", "permission_state", 1},
    {"notification", "register_action_types", 1},
    {"notification", "register_listener", 1},
    {"notification", "remove_active", 1},
    {"notification", "request_permission", 2},
    {"notification", "show", 1},
    {"path", "basename", 1},
    {"path", "dirname", 1},
    {"path", "extname", 1},
    {"path", "is_absolute", 1},
    {"path", "join", 1},
    {"path", "normalize", 1},
    {"path", "resolve", 1},
    {"path", "resolve_directory", 1},
    {"process", "exit", 1},
    {"process", "restart", 1},
    {"resources", "close", 1},
    {"shell", "open", 2},  // the second grant carries the open scope
    {"tray", "get_by_id", 1},
    {"tray", "new", 1},
    {"tray", "remove_by_id", 1},
    {"tray", "set_icon", 1},
    {"tray", "set_icon_as_template", 1},
    {"tray", "set_icon_with_as_template", 1},
    {"tray", "set_menu", 1},
    {"tray", "set_show_menu_on_left_click", 1},
    {"tray", "set_temp_dir_path", 1},
    {"tray", "set_title", 1},
    {"tray", "set_tooltip", 1},
    {"tray", "set_visible", 1},
    {"updater", "check", 1},
    {"updater", "download", 1},
    {"updater", "download_and_install", 1},
    {"updater", "install", 1},
    {"webview", "get_all_webviews", 2},
    {"webview", "internal_toggle_devtools", 2},
    {"webview", "webview_position", 2},
    {"webview", "webview_size", 2},
    {"window", "activity_name", 2},
    {"window", "available_monitors", 2},
    {"window", "current_monitor", 2},
    {"window", "cursor_position", 2},
    {"window", "get_all_windows", 2},
    {"window", "hide", 1},
    {"window", "inner_position", 2},
    {"window", "inner_size", 2},
    {"window", "internal_toggle_maximize", 2},
    {"window", "is_always_on_top", 2},
    {"window", "is_closable", 2},
    {"window", "is_decorated", 2},
    {"window", "is_enabled", 2},
    {"window", "is_focused", 2},
    {"window", "is_fullscreen", 2},
    {"window", "is_maximizable", 2},
    {"window", "is_maximized", 2},
    {"window", "is_minimizable", 2},
    {"window", "is_minimized", 2},
    {"window", "is_resizable", 2},
    {"window", "is_visible", 2},
    {"window", "monitor_from_point", 2},
    {"window", "outer_position", 2},
    {"window", "outer_size", 2},
    {"window", "primary_monitor", 2},
    {"window", "scale_factor", 2},
    {"window", "scene_identifier", 2},
    {"window", "set_focus", 1},
    {"window", "show", 1},
    {"window", "theme", 2},
    {"window", "title", 2},
});

// Links the last shell-open grant to its entry in m_scopes; both must carry the same id.
constexpr std::uint64_t kOpenScope = 1;

// The labels must equal those the windows are created with. A window with another label matches no
// grant and is refused the plugin commands, while application commands pass without grants.
Grant both_windows() {
  return Grant{.context = Origin::Local, .windows = {"main", "quick-access"}};
}

// The origin must agree, and then one label list is enough. With webviews empty, as both_windows
// leaves it, the window label alone decides.
bool matches(const Grant& grant, const Caller& caller) {
  if (grant.context != caller.origin) return false;
  const auto has = [](const std::vector<std::string>& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  };
  return has(grant.webviews, caller.webview) || has(grant.windows, caller.window);
}

}  // namespace

Origin origin_of(std::string_view page_uri) {
  constexpr std::string_view kOwn = "lumenwick://localhost";
  if (!page_uri.starts_with(kOwn)) return Origin::Remote;
  const std::string_view rest = page_uri.substr(kOwn.size());
  if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return Origin::Local;
  return Origin::Remote;
}

// Tests the prefix alone, so "plugin:" without a bar also counts as a plugin command and must pass
// the table lookup.
bool is_plugin_command(std::string_view command) { return command.starts_with(kPluginPrefix); }

std::string acl_refusal(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

Acl Acl::standard(std::string_view site_host, std::string_view support_address) {
  Acl acl;
  for (const Entry& entry : kEntries) {
    // operator[] makes the list on first use; the row for hiding a window gets the key
    // "plugin:window|hide".
    std::vector<Grant>& grants =
        acl.m_allowed[fmt::format("{}{}|{}", kPluginPrefix, entry.plugin, entry.command)];
    for (int i = 0; i < entry.grants; ++i) grants.push_back(both_windows());
  }
  // Runs after the loop, since at() throws for a missing key and back() needs a grant. The row has
  // two grants: the first keeps no scope and the second gets id 1.
  acl.m_allowed.at("plugin:shell|open").back().scope = kOpenScope;
  acl.m_scopes[kOpenScope] = Scope{
      .allow = {nlohmann::json{{"url", fmt::format("https://{}/**", site_host)}},
                nlohmann::json{{"url", fmt::format("mailto:{}", support_address)}}},
  };
  return acl;
}

util::Result<std::vector<const Grant*>> Acl::check(std::string_view command,
                                                   const Caller& caller) const {
  const auto refused = [&] { return std::unexpected(util::Error{acl_refusal(command)}); };
  // Tested before anything else, so the pass for application commands below is open to Local
  // callers alone.
  if (caller.origin != Origin::Local) return refused();
  if (!is_plugin_command(command) && !m_check_application_commands) {
    return std::vector<const Grant*>{};
  }
  if (m_denied.contains(command)) return refused();
  const auto found = m_allowed.find(command);
  if (found == m_allowed.end()) return refused();
  // One pointer for each fitting grant, duplicates included: "plugin:window|title" called from
  // "main" yields two, "plugin:window|hide" one.
  std::vector<const Grant*> matched;
  for (const Grant& grant : found->second) {
    if (matches(grant, caller)) matched.push_back(&grant);
  }
  // An empty list must become a refusal here, because an empty list in a successful result stands
  // for an application command that needs no grant.
  if (matched.empty()) return refused();
  return matched;
}

// Null for an unknown id; otherwise a pointer into m_scopes, valid as long as this Acl.
const Scope* Acl::scope(std::uint64_t id) const {
  const auto found = m_scopes.find(id);
  return found == m_scopes.end() ? nullptr : &found->second;
}

}  // namespace lumenwick::shell

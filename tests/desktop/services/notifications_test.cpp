/*
 * Checks how a notification becomes a run of notify-send: the arguments, the bus address handed to
 * the child, the lines printed and the fallback used on failure. The tests build a
 * NotificationWorld, arrange its files, environment and programs, call notifications::show() with
 * the world's options, and then read back the recorded calls, lines and fallbacks. Arranging has
 * to come before the call, and each table case gets a fresh world so that records do not mix. One
 * test checks only the desktop entry lookup, and the last one runs the installed notify-send
 * instead of a scripted one.
 */
#include "desktop/services/notifications.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/desktop/notification_world.hpp"

namespace lumenwick::test {
namespace {

namespace fs = std::filesystem;
namespace notifications = desktop::services::notifications;
using util::Stream;

// The path is relative on purpose: joining an absolute path to a folder with `/` would discard the
// folder.
const std::string kImageIcon = "usr/share/icons/hicolor/128x128/apps/lumenwick-desktop.png";

// What a notification becomes on the command line, given what is installed.
struct ArgumentCase {
  std::string name;
  // Runs on a fresh world after notify-send is installed and before show() is called.
  std::function<void(NotificationWorld&)> install;
  std::string title;
  std::string body;
  // The expected argument list; "<root>" stands for the world's folder, "<real>" for its
  // canonical path.
  std::vector<std::string> argv;
};

// Expands the first occurrence of each marker: with the root /tmp/w, "--icon=<root>/a.png" becomes
// "--icon=/tmp/w/a.png". The two markers differ when the root is reached through a symbolic link.
// The folder must exist, because fs::canonical() throws otherwise.
std::string with_root(std::string text, const fs::path& root) {
  for (const auto& [marker, path] :
       {std::pair<std::string, fs::path>{"<root>", root}, {"<real>", fs::canonical(root)}}) {
    if (const auto at = text.find(marker); at != std::string::npos)
      text.replace(at, marker.size(), path.string());
  }
  return text;
}

// Each case compares the whole argument list, so order and absence count too: without a desktop
// entry there must be no hint at all. The "--" before the texts ends the options, which lets a
// title such as "-x" pass as text.
TEST(notifications, ArgumentsFollowWhatIsInstalled) {
  const std::vector<ArgumentCase> cases = {
      {"entry and installed icon; a title that looks like an option and an empty body",
       [](NotificationWorld& w) {
         w.touch(w.home() / ".local/share/applications/lumenwick-desktop.desktop");
         w.touch(w.options.installed_icon);
       },
       "-x",
       "",
       {"--app-name=lumenwick", "--urgency=normal", "--hint=string:desktop-entry:lumenwick-desktop",
        "--icon=<root>/usr/share/icons/lumenwick-desktop.png", "--", "-x", ""}},
      {"the installed entry is named after the application identifier, and wins",
       [](NotificationWorld& w) {
         // Both entries are present, so the expected hint shows which one takes precedence.
         w.touch(w.root() / "usr/share/applications/io.lumenwick.desktop.desktop");
         w.touch(w.root() / "usr/share/applications/Lumenwick.desktop");
       },
       "t",
       "b",
       {"--app-name=lumenwick", "--urgency=normal",
        "--hint=string:desktop-entry:io.lumenwick.desktop", "--icon=lumenwick-desktop", "--", "t",
        "b"}},
      {"nothing installed",
       [](NotificationWorld&) {},
       "Break",
       "Time to stretch",
       {"--app-name=lumenwick", "--urgency=normal", "--icon=lumenwick-desktop", "--", "Break",
        "Time to stretch"}},
      {"only the last desktop candidate still names the same entry",
       [](NotificationWorld& w) { w.touch(w.root() / "usr/share/applications/Lumenwick.desktop"); },
       "t",
       "b",
       {"--app-name=lumenwick", "--urgency=normal", "--hint=string:desktop-entry:lumenwick-desktop",
        "--icon=lumenwick-desktop", "--", "t", "b"}},
      {"icon of the application image",
       [](NotificationWorld& w) {
         // APPDIR points at a folder inside the world, and the icon is looked for below it at the
         // same relative path as in an installed system.
         w.env().set("APPDIR", (w.root() / "image").string());
         w.touch(w.root() / "image" / kImageIcon);
       },
       "t",
       "b",
       {"--app-name=lumenwick", "--urgency=normal", "--icon=<root>/image/" + kImageIcon, "--", "t",
        "b"}},
      {"APPDIR without its icon falls through",
       [](NotificationWorld& w) { w.env().set("APPDIR", (w.root() / "image").string()); },
       "t",
       "b",
       {"--app-name=lumenwick", "--urgency=normal", "--icon=lumenwick-desktop", "--", "t", "b"}},
      {"the installed icon wins over the image's",
       [](NotificationWorld& w) {
         // Both icons exist here, so this case fixes the order between them; the cases around it
         // cover each source alone.
         w.env().set("APPDIR", (w.root() / "image").string());
         w.touch(w.root() / "image" / kImageIcon);
         w.touch(w.options.installed_icon);
       },
       "t",
       "b",
       {"--app-name=lumenwick", "--urgency=normal",
        "--icon=<root>/usr/share/icons/lumenwick-desktop.png", "--", "t", "b"}},
      {"development icon beside the executable, resolved",
       [](NotificationWorld& w) {
         // The executable must exist along with the icon. The expected argument uses "<real>"
         // because this icon is passed as a resolved path.
         w.touch(*w.options.executable);
         w.touch(w.root() / "icons/icon.png");
       },
       "t",
       "b",
       {"--app-name=lumenwick", "--urgency=normal", "--icon=<real>/icons/icon.png", "--", "t",
        "b"}},
      {"texts pass unchanged, one argument each",
       [](NotificationWorld&) {},
       "a \"quoted\"\ntitle",
       "<b>50%</b> --body",
       {"--app-name=lumenwick", "--urgency=normal", "--icon=lumenwick-desktop", "--",
        "a \"quoted\"\ntitle", "<b>50%</b> --body"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationWorld world;
    world.programs.install("notify-send");
    c.install(world);

    EXPECT_TRUE(notifications::show(world.sink(), c.title, c.body, world.options));

    std::vector<std::string> expected;
    // The markers can be expanded only now, because the root folder is known once the world has
    // been built.
    for (const auto& arg : c.argv) expected.push_back(with_root(arg, world.root()));
    const auto calls = world.programs.calls("notify-send");
    // This is an ASSERT because the next checks index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, expected);
    // The child is expected to run in the world's temporary folder; the expected path is canonical
    // so that links in it do not cause a mismatch.
    EXPECT_EQ(calls[0].cwd, fs::canonical(world.tmp()).string());
    // Standard input must already be at its end, so a child that reads it cannot block.
    EXPECT_TRUE(calls[0].stdin_at_eof);
    EXPECT_TRUE(world.fallbacks().empty());
  }
}

TEST(notifications, PrintsTheEscapedArgumentListAndTheSuccess) {
  NotificationWorld world;
  world.programs.install("notify-send", {.stdout_text = "ignored\n"});

  EXPECT_TRUE(notifications::show(world.sink(), "say \"hi\"\n", "back\\slash\x01", world.options));

  EXPECT_EQ(
      world.lines(),
      (std::vector<PrintedLine>{
          {Stream::Out, R"([Notification] Running: notify-send ["--app-name=lumenwick", )"
                        R"("--urgency=normal", "--icon=lumenwick-desktop", "--", "say \"hi\"\n", )"
                        R"("back\\slash\u{1}"])"},
          {Stream::Out, "[Notification] notify-send succeeded (exit 0)"}}));
}

// A failed run: one line on standard error, the fallback with the caller's texts, false.
struct FailureCase {
  std::string name;
  // Must decide what notify-send is for the case, since the loop installs none itself.
  std::function<void(NotificationWorld&)> arrange;
  // The complete text expected on standard error, not just a part of it.
  std::string line;
};

TEST(notifications, FailuresPrintOneLineAndFallBack) {
  const std::vector<FailureCase> cases = {
      {"not installed", [](NotificationWorld& w) { w.programs.isolate_path(); },
       "notify-send not found. Install libnotify-bin for desktop notifications."},
      {"exit status 1 with trimmed error output and no bus",
       [](NotificationWorld& w) {
         // The surrounding blanks and the newline are trimmed, so " boom \n" is reported as
         // "boom".
         w.programs.install("notify-send", {.stderr_text = " boom \n", .exit_code = 1});
       },
       "[Notification] notify-send failed (exit exit status: 1): boom "
       "[DBUS_SESSION_BUS_ADDRESS=None]"},
      {"our own bus address is quoted",
       [](NotificationWorld& w) {
         // The quote inside the address must come out escaped within Some("...").
         w.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/a\"b");
         w.programs.install("notify-send", {.stderr_text = "no server", .exit_code = 3});
       },
       "[Notification] notify-send failed (exit exit status: 3): no server "
       "[DBUS_SESSION_BUS_ADDRESS=Some(\"unix:path=/run/a\\\"b\")]"},
      {"a bus address that is not UTF-8 counts as unset",
       [](NotificationWorld& w) {
         // The byte 0xff cannot occur in UTF-8, so the line reports None although the variable is
         // set. With no error output, two spaces remain before the bracket.
         w.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/\xff");
         w.programs.install("notify-send", {.exit_code = 1});
       },
       "[Notification] notify-send failed (exit exit status: 1):  "
       "[DBUS_SESSION_BUS_ADDRESS=None]"},
      {"ended by a signal",
       [](NotificationWorld& w) { w.programs.install("notify-send", {.signal = 15}); },
       "[Notification] notify-send failed (exit signal: 15 (SIGTERM)):  "
       "[DBUS_SESSION_BUS_ADDRESS=None]"},
      {"error output that is not UTF-8 is replaced",
       [](NotificationWorld& w) {
         // Octal 303 is 0xC3, which opens a two-byte UTF-8 sequence, but a space follows. Only
         // that byte is replaced, by U+FFFD (ef bf bd), and the space stays.
         w.install_script("notify-send", R"(printf 'bad \303 byte\n' >&2; exit 1)");
       },
       "[Notification] notify-send failed (exit exit status: 1): bad \xef\xbf\xbd byte "
       "[DBUS_SESSION_BUS_ADDRESS=None]"},
      {"not executable",
       [](NotificationWorld& w) {
         // With the search path isolated, the file created next is the only candidate. Its mode
         // 0644 has no execute bit, so the start fails with "Permission denied" and not with the
         // "not found" message.
         w.programs.isolate_path();
         std::ofstream(w.programs.dir() / "notify-send") << "#!/bin/sh\n";
         ::chmod((w.programs.dir() / "notify-send").c_str(), 0644);
       },
       "Failed to run notify-send: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationWorld world;
    c.arrange(world);

    EXPECT_FALSE(notifications::show(world.sink(), "Title", "Body", world.options));

    const auto lines = world.lines();
    // The "Running" line comes first even when the program cannot be started, so every failure
    // gives exactly two lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].stream, Stream::Out);
    EXPECT_TRUE(lines[0].text.starts_with("[Notification] Running: notify-send ["));
    EXPECT_EQ(lines[1], (PrintedLine{Stream::Err, c.line}));
    // The fallback receives the title and body as the caller gave them, exactly once.
    EXPECT_EQ(world.fallbacks(), (std::vector<NotificationWorld::Fallback>{{"Title", "Body"}}));
  }
}

// The program would sleep for 10 s and the limit is 1 s. Returning in under 2 s shows that show()
// did not wait for it, and signal 9 in the line shows how it was ended.
TEST(notifications, AHangingProgramIsKilledAtTheLimit) {
  NotificationWorld world;
  world.programs.install("notify-send", {.sleep_ms = 10'000});
  world.options.time_limit = std::chrono::seconds(1);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(notifications::show(world.sink(), "Title", "Body", world.options));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  const auto lines = world.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (PrintedLine{Stream::Err,
                                   "[Notification] notify-send failed (exit signal: 9 (SIGKILL)): "
                                   " [DBUS_SESSION_BUS_ADDRESS=None]"}));
  EXPECT_EQ(world.fallbacks(), (std::vector<NotificationWorld::Fallback>{{"Title", "Body"}}));
}

// Which bus address the child sees, and which one a failure line reports.
struct BusCase {
  std::string name;
  // An empty optional means the variable is unset, which is different from an empty address.
  std::optional<std::string> own_address;
  bool runtime_dir = true;
  bool socket = false;
  // When empty, the child must not have the variable at all.
  std::optional<std::string> child_address;  // "<run>" is XDG_RUNTIME_DIR
  // Follows our own address, not the child's: in the first case the child gets the runtime socket
  // while the line still says None.
  std::string reported;
};

TEST(notifications, BusFixUpReachesTheChildOnly) {
  const std::vector<BusCase> cases = {
      {"unset with the runtime socket", std::nullopt, true, true, "unix:path=<run>/bus", "None"},
      {"unset without a socket", std::nullopt, true, false, std::nullopt, "None"},
      {"unset without a runtime folder", std::nullopt, false, false, std::nullopt, "None"},
      {"our own address is kept", "unix:path=/own", true, true, "unix:path=/own",
       "Some(\"unix:path=/own\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationWorld world;
    world.env().set("DBUS_SESSION_BUS_ADDRESS", c.own_address);
    if (!c.runtime_dir) world.env().set("XDG_RUNTIME_DIR", std::nullopt);
    // Touching the path is enough: the address is derived from `bus` being present, with no server
    // listening on it.
    if (c.socket) world.touch(world.runtime() / "bus");
    // The program has to fail, because the address is checked in the failure line.
    world.programs.install("notify-send", {.exit_code = 1});

    EXPECT_FALSE(notifications::show(world.sink(), "t", "b", world.options));

    const auto calls = world.programs.calls("notify-send");
    ASSERT_EQ(calls.size(), 1u);
    const auto seen = calls[0].env.find("DBUS_SESSION_BUS_ADDRESS");
    if (c.child_address) {
      ASSERT_NE(seen, calls[0].env.end());
      std::string expected = *c.child_address;
      // The 5 is the length of "<run>".
      if (const auto at = expected.find("<run>"); at != std::string::npos)
        expected.replace(at, 5, world.runtime().string());
      EXPECT_EQ(seen->second, expected);
    } else {
      EXPECT_EQ(seen, calls[0].env.end());
    }
    const auto lines = world.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().text.ends_with("[DBUS_SESSION_BUS_ADDRESS=" + c.reported + "]"))
        << lines.back().text;
    // Our own environment is never touched.
    const char* own = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // getenv() returns null for an unset variable, which is mapped to an empty optional so that
    // "unset" compares equal to the case's own value.
    EXPECT_EQ(own ? std::optional<std::string>(own) : std::nullopt, c.own_address);
  }
}

TEST(notifications, DesktopEntryCandidates) {
  struct Case {
    std::string name;
    // A trailing slash asks for a folder instead of a file.
    std::optional<std::string> installed;  // a path below the world's folder
    bool home_set = true;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, true, false},
      {"below HOME", "home/.local/share/applications/lumenwick-desktop.desktop", true, true},
      {"system-wide", "usr/share/applications/lumenwick-desktop.desktop", true, true},
      {"older name below HOME", "home/.local/share/applications/Lumenwick.desktop", true, true},
      {"older name system-wide", "usr/share/applications/Lumenwick.desktop", true, true},
      {"a folder counts as an entry", "usr/share/applications/Lumenwick.desktop/", true, true},
      {"below HOME while HOME is unset", "home/.local/share/applications/lumenwick-desktop.desktop",
       false, false},
      {"another name", "usr/share/applications/other.desktop", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationWorld world;
    // The world's home folder still holds the entry in that case, so a false result proves that
    // HOME is what leads to it.
    if (!c.home_set) world.env().set("HOME", std::nullopt);
    if (c.installed) {
      // Both branches create something at the path, since for the lookup a folder counts as much
      // as a file.
      if (c.installed->ends_with("/")) {
        fs::create_directories(world.root() / *c.installed);
      } else {
        world.touch(world.root() / *c.installed);
      }
    }
    EXPECT_EQ(notifications::has_desktop_file(world.options), c.expected);
  }
}

// The real program, with no bus to reach: it fails the way a desktop without a notification
// server does, and the failure takes the fallback path.
TEST(notifications, RealProgramWithoutABusFails) {
  // The program is optional on a build machine, so its absence skips the test instead of failing
  // it.
  if (!fs::exists("/usr/bin/notify-send")) GTEST_SKIP() << "libnotify-bin is not installed";
  NotificationWorld world;
  // Nothing creates this socket path, so the connection must fail. Setting an address also keeps
  // the program away from the bus of whoever runs the tests.
  world.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (world.runtime() / "none").string());

  EXPECT_FALSE(notifications::show(world.sink(), "Title", "Body", world.options));

  const auto lines = world.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Only the start of the line is compared, because the exit number and the error text come from
  // the installed program.
  EXPECT_TRUE(lines[1].text.starts_with("[Notification] notify-send failed (exit exit status: "))
      << lines[1].text;
  EXPECT_EQ(world.fallbacks(), (std::vector<NotificationWorld::Fallback>{{"Title", "Body"}}));
}

}  // namespace
}  // namespace lumenwick::test

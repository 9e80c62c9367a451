// The browser launcher against fake programs on an isolated PATH, judged by the argv each
// program recorded and by the log.
#include "desktop/services/user_auth/browser_launcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/services/user_auth/auth_world.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test {
namespace {

using desktop::user_auth::kNoBrowserError;
using desktop::user_auth::open_browser_with_workaround;

// Each table row runs open_browser_with_workaround once against programs installed on an isolated
// PATH, then checks the log, the result and the calls those programs recorded. A row says what
// xdg-mime answers, whether xdg-open exists and how it ends, and which candidates are installed.
// The log is captured before the launch and compared whole, so a missing, extra or reordered line
// fails the row. Programs and log lines are built afresh for every row, so nothing carries over.
const std::string kUrl = "https://accounts.example/o/oauth2/v2/auth?client_id=c&state=secret";

// Rows fill this by position, so the order of the fields matters. The two last fields have
// defaults, which lets rows where every installed program succeeds stop at the log.
struct LauncherCase {
  const char* name;
  std::optional<FakeBehaviour> xdg_mime;  // none: not installed
  // When false, starting xdg-open ends in "No such file or directory", and the launcher goes on to
  // the candidates.
  bool xdg_open;
  // The order here is only the order of installing; it has no bearing on which one is tried first.
  std::vector<std::string> browsers;      // candidates installed
  std::optional<std::string> started;     // the program that got the URL; none: the error
  std::vector<std::string> log;           // in order, after "Opening browser: …"
  int xdg_open_exit = 0;                  // what xdg-open ends with
  std::vector<std::string> failing = {};  // candidates installed that end with a failure
};

TEST(BrowserLauncher, PicksTheHandlerOrAKnownBrowser) {
  const auto handler = [](std::string out, int code = 0) {
    return FakeBehaviour{.stdout_text = std::move(out), .exit_code = code};
  };
  // Follows the warning that names the handler in each row where xdg-open is installed but
  // bypassed.
  const std::string editor_warn =
      "WARN No usable https handler registered, launching a browser "
      "directly";
  // The handler's output decides whether xdg-open is tried at all. "vim" with exit code 0 is
  // rejected, yet "vim.desktop" with exit code 3 goes to xdg-open, because a failed query gives no
  // verdict. Blank output is trimmed and logged as "", which counts as not a browser. With
  // vivaldi, x-www-browser and chromium installed, x-www-browser gets the URL, so the launcher's
  // own order decides.
  const std::vector<LauncherCase> cases = {
      {"a browser handler",
       handler("firefox.desktop\n"),
       true,
       {"firefox"},
       "xdg-open",
       {"INFO Browser opened successfully via xdg-open"}},
      {"a text editor handler",
       handler("org.gnome.TextEditor.desktop\n"),
       true,
       {"firefox", "epiphany"},
       "firefox",
       {"WARN https scheme handler is not a browser: \"org.gnome.TextEditor.desktop\"", editor_warn,
        "INFO Browser opened via firefox"}},
      {"an upper-case suffix is not cut",
       handler("Gedit.DESKTOP"),
       true,
       {"firefox"},
       "xdg-open",
       {"INFO Browser opened successfully via xdg-open"}},
      {"no handler registered",
       handler("  \n"),
       true,
       {"epiphany"},
       "epiphany",
       {"WARN https scheme handler is not a browser: \"\"", editor_warn,
        "INFO Browser opened via epiphany"}},
      {"a failing handler query counts as usable",
       handler("vim.desktop", 3),
       true,
       {},
       "xdg-open",
       {"INFO Browser opened successfully via xdg-open"}},
      {"no xdg-mime",
       std::nullopt,
       true,
       {},
       "xdg-open",
       {"INFO Browser opened successfully via xdg-open"}},
      {"only chromium",
       std::nullopt,
       false,
       {"chromium"},
       "chromium",
       {"INFO xdg-open failed: No such file or directory, trying alternatives...",
        "INFO Browser opened via chromium"}},
      {"candidates are tried in their order",
       handler("vim"),
       true,
       {"vivaldi", "x-www-browser", "chromium"},
       "x-www-browser",
       {"WARN https scheme handler is not a browser: \"vim\"", editor_warn,
        "INFO Browser opened via x-www-browser"}},
      {"nothing",
       std::nullopt,
       false,
       {},
       std::nullopt,
       {"INFO xdg-open failed: No such file or directory, trying alternatives..."}},
      // xdg-open runs but finds no program for the address: not opened.
      {"xdg-open that finds no program",
       std::nullopt,
       true,
       {"firefox"},
       "firefox",
       {"INFO xdg-open failed: exit status: 4, trying alternatives...",
        "INFO Browser opened via firefox"},
       4},
      {"a candidate that fails at once is passed over",
       std::nullopt,
       false,
       {"chromium"},
       "chromium",
       {"INFO xdg-open failed: No such file or directory, trying alternatives...",
        "INFO firefox failed: exit status: 1", "INFO Browser opened via chromium"},
       0,
       {"firefox"}},
      {"nothing that opens",
       std::nullopt,
       true,
       {},
       std::nullopt,
       {"INFO xdg-open failed: exit status: 3, trying alternatives...",
        "INFO firefox failed: exit status: 1"},
       3,
       {"firefox"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLines lines;
    FakePrograms programs;
    // Without this the machine's own xdg-open or firefox could be found and started.
    programs.isolate_path();
    if (c.xdg_mime) programs.install("xdg-mime", *c.xdg_mime);
    if (c.xdg_open) programs.install("xdg-open", FakeBehaviour{.exit_code = c.xdg_open_exit});
    for (const auto& browser : c.browsers) programs.install(browser);
    for (const auto& browser : c.failing) programs.install(browser, FakeBehaviour{.exit_code = 1});

    const auto opened = open_browser_with_workaround(kUrl);
    // The logged address stops before the "?", so the client id and the state stay out of the log.
    std::vector<std::string> expected_log = {
        "INFO Opening browser: https://accounts.example/o/oauth2/v2/auth"};
    expected_log.insert(expected_log.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(lines.all(), expected_log);
    if (!c.started) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().message, kNoBrowserError);
      // No program took the URL in this row, so there is no call to look at.
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    // The started program is a process of its own, so its record is waited for; the xdg-mime
    // record below is read directly, as the launcher has already used that answer.
    const auto calls = programs.wait_for_calls(*c.started);
    ASSERT_EQ(calls.size(), 1u);
    // The URL must arrive whole and as a single argument, with its "&" and state intact.
    EXPECT_EQ(calls[0].argv, std::vector<std::string>{kUrl});
    EXPECT_EQ(std::filesystem::path(calls[0].cwd), std::filesystem::temp_directory_path());
    // The handler is asked for exactly once, even when the query itself fails.
    if (c.xdg_mime) {
      const auto queries = programs.calls("xdg-mime");
      ASSERT_EQ(queries.size(), 1u);
      EXPECT_EQ(queries[0].argv,
                (std::vector<std::string>{"query", "default", "x-scheme-handler/https"}));
    }
  }
}

}  // namespace
}  // namespace lumenwick::test

// The real executable: its main window and bridge, the embedded interface, the navigation
// guard, and how the process ends.

#include <filesystem>
#include <fstream>

#include "core/util/process.hpp"
#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using nlohmann::json;

TEST(Desktop, MainWindowAndBridge) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);

  // The X window of the main window, by its exact title, at its configured size.
  std::string id;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (id.empty() && std::chrono::steady_clock::now() < deadline) {
    id = app_window_line("Lumenwick");
  }
  ASSERT_FALSE(id.empty());
  id = id.substr(0, id.find('\n'));
  const std::string geometry = tool("xdotool", {"getwindowgeometry", id});
  EXPECT_NE(geometry.find("Geometry: 1000x700"), std::string::npos) << geometry;

  // The document the window loaded; the interface's router may have moved on to a route since.
  auto loaded = driver->execute("return performance.getEntriesByType('navigation')[0].name;");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, "lumenwick://localhost/");

  EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
  EXPECT_EQ(invoke(*driver, "plugin:app|name"), ok("Lumenwick"));
  EXPECT_EQ(invoke(*driver, "plugin:app|identifier"), ok("io.lumenwick.desktop"));
  // A command no subsystem has registered yet, and a name in the wrong case.
  EXPECT_EQ(invoke(*driver, "get_task", json::object()), err("Command get_task not found"));
  EXPECT_EQ(invoke(*driver, "GET_TASKS"), err("Command GET_TASKS not found"));
  EXPECT_EQ(invoke(*driver, "plugin:dialog|open"),
            err("Command plugin:dialog|open not allowed by ACL"));
  // Granted but implemented by no plugin.
  EXPECT_EQ(invoke(*driver, "plugin:window|show"), err("Command plugin:window|show not found"));

  auto permission = driver->wait_for("return Notification.permission === 'granted';");
  ASSERT_TRUE(permission) << permission.error().message;
  EXPECT_EQ(*permission, true);
}

// The embedded interface boots with its styles and its bundled fonts, which must pass both the
// content policy and the MIME table to load.
TEST(Desktop, InterfaceBootsWithItsStylesAndFonts) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  auto background = driver->wait_for(
      "const c = getComputedStyle(document.body).backgroundColor;"
      "return c === 'rgb(255, 248, 240)' ? c : null;");
  ASSERT_TRUE(background) << background.error().message;
  EXPECT_EQ(*background, "rgb(255, 248, 240)")
      << driver->execute("return getComputedStyle(document.body).backgroundColor;")
             .value_or(json());

  auto faces = driver->execute_async(
      "const done = arguments[0];"
      "const families = ['Nunito Variable', 'IBM Plex Sans', 'Space Grotesk Variable',"
      "                  'JetBrains Mono Variable'];"
      "Promise.all(families.map((f) => document.fonts.load(`16px \"${f}\"`)"
      "    .then((loaded) => [f, loaded.length], (e) => [f, String(e)])))"
      "  .then(done);");
  ASSERT_TRUE(faces) << faces.error().message;
  ASSERT_TRUE(faces->is_array());
  for (const auto& face : *faces) {
    ASSERT_TRUE(face[1].is_number()) << face.dump();
    EXPECT_GE(face[1].get<int>(), 1) << face.dump();
  }
}

// Nobody is signed in on a new machine: the interface settles on the sign-in view.
TEST(Desktop, RootSettlesOnSignIn) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  auto settled = driver->wait_for("return !!document.querySelector('[data-view=\"sign-in\"]');",
                                  std::chrono::seconds(5));
  ASSERT_TRUE(settled) << settled.error().message;
  EXPECT_EQ(*settled, true);
  auto state = driver->execute(
      "const s = document.querySelector('.startup-splash');"
      "return {splash: !!s && s.getClientRects().length > 0,"
      "        frame: !!document.querySelector('[data-view=\"main-frame\"]'),"
      "        title: document.title};");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(*state, (json{{"splash", false}, {"frame", false}, {"title", "Lumenwick"}}));
}

TEST(Desktop, PagesStayOnTheApplicationScheme) {
  // A refused navigation only ever ends by the driver's page-load limit: keep it short.
  auto driver = start_desktop({}, std::chrono::seconds(5));
  ASSERT_TRUE(driver);
  // The navigation is refused; the driver only sees its page load time out.
  (void)driver->navigate("https://example.invalid/");
  auto url = driver->current_url();
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_TRUE(url->starts_with("lumenwick://localhost/")) << *url;
  auto origin = driver->execute("return location.protocol + '//' + location.host;");
  ASSERT_TRUE(origin) << origin.error().message;
  EXPECT_EQ(*origin, "lumenwick://localhost");

  auto before = driver->window_handles();
  ASSERT_TRUE(before) << before.error().message;
  auto opened = driver->execute(
      "return [window.open('lumenwick://localhost/'), window.open('https://example.invalid/')]"
      "  .map((w) => w === null);");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, json({true, true}));
  auto after = driver->window_handles();
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->size(), before->size());
}

// These runs end quickly; one that hangs fails sooner than the shared limit.
constexpr std::chrono::seconds kRunLimit{60};

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t found = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

TEST(DesktopProcess, ConfigurationFailureEndsWith101) {
  const auto ran = run_desktop({{"LUMENWICK_TEST_FAIL_CONFIG", "1"}}, kRunLimit);
  EXPECT_EQ(ran.status.code, 101) << ran.status.text();
  EXPECT_EQ(count(ran.err, "\n"), 1u) << ran.err;
  EXPECT_NE(ran.err.find("the generated configuration panicked during its creation"),
            std::string::npos)
      << ran.err;
}

TEST(DesktopProcess, ExitFromAWorker) {
  const auto ran = run_desktop({{"LUMENWICK_TEST_EXIT_FROM_WORKER", "7"}}, kRunLimit);
  EXPECT_FALSE(ran.timed_out);
  EXPECT_EQ(ran.status.code, 7) << ran.status.text() << ran.err;
  EXPECT_EQ(count(ran.out, "Stop requested (shutdown signal sent)"), 1u) << ran.out;
}

TEST(DesktopProcess, ADataFolderThatCannotBeMadeEndsWith1) {
  const char* world = std::getenv("LUMENWICK_E2E_WORLD");
  ASSERT_NE(world, nullptr);
  // A regular file where the data folder's parent must be a directory.
  const auto blocker = std::filesystem::path(world) / "data-is-a-file";
  std::ofstream(blocker) << "x";
  const auto ran = run_desktop({{"XDG_DATA_HOME", blocker.string()}}, kRunLimit);
  EXPECT_FALSE(ran.timed_out);
  EXPECT_EQ(ran.status.code, 1) << ran.status.text() << ran.err;
  EXPECT_NE(ran.err.find("Failed to initialize database: "), std::string::npos) << ran.err;
}

TEST(DesktopProcess, TheIdleMonitorStartsWithTheApplication) {
  const auto ran = run_desktop({{"LUMENWICK_TEST_EXIT_FROM_WORKER", "0"}});
  EXPECT_EQ(ran.status.code, 0) << ran.status.text() << ran.err;
  EXPECT_EQ(count(ran.out, "Idle monitor started (checking every 30s)"), 1u) << ran.out;
}

TEST(DesktopProcess, TheReminderServiceStartsWithTheApplication) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  std::string text;
  EXPECT_TRUE(eventually([&] {
    text = read_file(log_file());
    return text.find("Task reminder service started (checking every 30s)") != std::string::npos &&
           text.find("[TaskReminder] Loop started, checking every 30s") != std::string::npos;
  })) << text;
}

TEST(DesktopProcess, LogRotationKeepsOneFile) {
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  const auto logs = std::filesystem::path(data) / "io.lumenwick.desktop" / "logs";
  // Every record is longer than this, so each one after the first rotates the file.
  const auto ran = run_desktop(
      {{"LUMENWICK_TEST_EXIT_FROM_WORKER", "0"}, {"LUMENWICK_TEST_LOG_MAX_BYTES", "64"}},
      kRunLimit);
  EXPECT_EQ(ran.status.code, 0) << ran.status.text() << ran.err;
  EXPECT_NE(ran.out.find("starting"), std::string::npos) << ran.out;

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    files.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(files, std::vector<std::string>{"lumenwick.log"});
  const std::string text = read_file(logs / "lumenwick.log");
  // Only the last record is left: the first went with a rotation.
  EXPECT_EQ(text.find("starting"), std::string::npos) << text;
  EXPECT_NE(text.find("Stop requested (shutdown signal sent)"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumenwick::test::e2e

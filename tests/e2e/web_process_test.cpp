// How the real executable's pages are hosted: both windows in one web process that still tells
// their calls apart, the popup's page loaded on its first show only (also when `main` starts
// hidden), and no GLX in the program itself, whose start-up settings for that do not reach the
// programs it starts.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string executable_of(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// Every process's parent, from /proc/<pid>/stat (the fields after the name's last ')').
std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parents;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (fields >> state >> parent) parents[std::stoi(name)] = parent;
  }
  return parents;
}

std::vector<pid_t> children_of(pid_t pid, const std::map<pid_t, pid_t>& parents) {
  std::vector<pid_t> children;
  for (const auto& [child, parent] : parents) {
    if (parent == pid) children.push_back(child);
  }
  return children;
}

// The program the driver started: the process below this one that runs our executable.
std::optional<pid_t> program_pid() {
  const std::string wanted = std::filesystem::weakly_canonical(LUMENWICK_DESKTOP).string();
  const auto parents = process_parents();
  std::vector<pid_t> pending = {getpid()};
  while (!pending.empty()) {
    const pid_t at = pending.back();
    pending.pop_back();
    for (pid_t child : children_of(at, parents)) {
      if (executable_of(child) == wanted) return child;
      pending.push_back(child);
    }
  }
  return std::nullopt;
}

std::vector<pid_t> web_processes(pid_t program) {
  std::vector<pid_t> found;
  for (pid_t child : children_of(program, process_parents())) {
    if (std::filesystem::path(executable_of(child)).filename() == "WebKitWebProcess") {
      found.push_back(child);
    }
  }
  return found;
}

json page_address(WebDriver& driver) {
  auto name = driver.execute("return performance.getEntriesByType('navigation')[0].name;");
  return name ? *name : json(name.error().message);
}

// A shared library mapped into `pid` whose file name contains `part`.
bool maps_library(pid_t pid, const std::string& part) {
  const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    const auto slash = line.rfind('/');
    if (slash != std::string::npos && line.find(part, slash) != std::string::npos) return true;
  }
  return false;
}

// The popup's page is loaded by its first show; hidden again, it keeps it.
bool load_popup(WebDriver& driver) {
  return window_op(driver, "quick-access", "show") == ok(nullptr) &&
         window_op(driver, "quick-access", "hide") == ok(nullptr) &&
         switch_to(driver, "quick-access");
}

TEST(WebProcess, BothWindowsShareOneAndKeepTheirOwnCalls) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  ASSERT_TRUE(load_popup(*driver));
  EXPECT_EQ(page_address(*driver), "lumenwick://localhost/quick-access");
  const auto program = program_pid();
  ASSERT_TRUE(program);
  EXPECT_EQ(web_processes(*program).size(), 1u);

  // An event sent to one window's label reaches that window's listeners only, either way.
  for (const char* label : {"main", "quick-access"}) {
    ASSERT_TRUE(switch_to(*driver, label));
    ASSERT_TRUE(listen(*driver, "probe").is_number());
  }
  struct Case {
    const char* to;
    const char* other;
  };
  for (const Case& c : {Case{"quick-access", "main"}, Case{"main", "quick-access"}}) {
    SCOPED_TRACE(c.to);
    for (const char* label : {c.to, c.other}) {
      ASSERT_TRUE(switch_to(*driver, label));
      ASSERT_TRUE(forget_received(*driver, "probe"));
    }
    EXPECT_EQ(invoke(*driver, "plugin:event|emit_to",
                     {{"event", "probe"},
                      {"target", {{"kind", "AnyLabel"}, {"label", c.to}}},
                      {"payload", c.to}}),
              ok(nullptr));
    ASSERT_TRUE(switch_to(*driver, c.to));
    EXPECT_TRUE(eventually([&] {
      return received_payloads(*driver, "probe") == json::array({c.to});
    })) << received_payloads(*driver, "probe");
    ASSERT_TRUE(switch_to(*driver, c.other));
    EXPECT_EQ(received_payloads(*driver, "probe"), json::array());
  }
}

TEST(WebProcess, PopupPageLoadsOnItsFirstShowOnly) {
  // Either way main starts, the hidden popup holds no page of its own until a show.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--minimized"}}) {
    SCOPED_TRACE(args.empty() ? "main shown" : "main hidden");
    auto driver = start_desktop(args);
    ASSERT_TRUE(driver);
    ASSERT_TRUE(switch_to(*driver, "main"));
    ASSERT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
    EXPECT_FALSE(driver->switch_to_label("quick-access"));
    ASSERT_TRUE(switch_to(*driver, "main"));

    ASSERT_EQ(window_op(*driver, "quick-access", "show"), ok(nullptr));
    ASSERT_TRUE(switch_to(*driver, "quick-access"));
    EXPECT_EQ(page_address(*driver), "lumenwick://localhost/quick-access");
    EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
  }
}

TEST(WebProcess, ProgramMapsNoGlxAndItsChildrenKeepTheirEnvironment) {
  // On PATH before the program starts, so the program finds the fake.
  FakePrograms fakes;
  fakes.install("xdg-open");
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  ASSERT_TRUE(load_popup(*driver));
  const auto program = program_pid();
  ASSERT_TRUE(program);
  // Acceleration is off: GTK may not load GLX for it. WebKit's side maps Mesa's EGL to look up
  // a render node, the one way it starts passing GTK's settings to the pages.
  EXPECT_FALSE(maps_library(*program, "libGLX_mesa"));

  const std::string url = "https://" + std::string(build_settings::site_host) + "/";
  ASSERT_EQ(invoke(*driver, "plugin:shell|open", {{"path", url}}), ok(nullptr));
  const auto calls = fakes.calls("xdg-open");
  ASSERT_EQ(calls.size(), 1u);
  for (const char* name :
       {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"}) {
    EXPECT_FALSE(calls[0].env.contains(name)) << name << "=" << calls[0].env.at(name);
  }
}

}  // namespace
}  // namespace lumenwick::test::e2e

// Two devices on the local account server, as `scripts/run --instances 2` makes them: the
// server program with its state file, and two instances of the real executable started through
// local_instance.sh, each in its own profile and on its own bus, both driven by WebDriver (the
// script is their browser binary). The same e-mail signs in on both through the consent page
// (the fake browser posts its form); the second imports the first one's recovery key; a task
// and a focus session cross between them. Then the launch script itself runs two instances and
// stops everything it started, and a restart finds both still signed in with the task.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_consent.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kTaskTitle = "Water the plants";
constexpr auto kSyncWithin = 15s;

fs::path state_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  return fs::path(state ? state : "") / "lumenwick-local";
}

fs::path profile(const std::string& name) { return state_dir() / "profiles" / name; }

// How many start records the log of the instance in `profile_dir` holds.
std::size_t start_records_in(const fs::path& profile_dir) {
  std::size_t count = 0;
  for (const auto& line : lines_of(
           read_file(profile_dir / "data" / "io.lumenwick.desktop" / "logs" / "lumenwick.log"))) {
    count += line.find(kStartRecord) != std::string::npos;
  }
  return count;
}

class LocalRun : public testing::Test {
 protected:
  void SetUp() override { m_programs.install("xdg-open", {.browse = Browse::Follow}); }

  void TearDown() override {
    for (const auto& driver : {&m_a, &m_b}) {
      if (*driver) (*driver)->stop();
      driver->reset();
    }
    stop_server();
  }

  // A program file that records its PID, then execs `command` and the arguments it is given
  // with both output streams in `out`.
  fs::path wrapper(const std::string& name, const std::vector<std::string>& command) {
    fs::path program = m_dir.path() / (name + ".sh");
    std::ofstream file(program);
    file << "#!/bin/sh\necho $$ > '" << pid_file(name).string() << "'\nexec";
    for (const auto& word : command) file << " '" << word << "'";
    file << " \"$@\" >>'" << out_file(name).string() << "' 2>&1\n";
    file.close();
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  fs::path pid_file(const std::string& name) const { return m_dir.path() / (name + ".pid"); }
  fs::path out_file(const std::string& name) const { return m_dir.path() / (name + ".out"); }
  pid_t pid_of(const std::string& name) const {
    return static_cast<pid_t>(std::atol(read_file(pid_file(name)).c_str()));
  }

  // The local account server as scripts/run starts it: interactive, on a free port, with its
  // state file. Its address, or "" with the failure added.
  std::string start_server() {
    fs::remove(pid_file("server"));
    fs::remove(out_file("server"));
    const fs::path program = wrapper("server", {LUMENWICK_FAKE_API_PROGRAM, "--interactive",
                                                "--state", (state_dir() / "server.json").string()});
    auto started = util::start_detached(program.string(), {});
    if (!started) {
      ADD_FAILURE() << started.error().text();
      return "";
    }
    m_server_pid = *started;
    std::string url;
    const std::string prefix = "listening ";
    eventually([&] {
      const std::string line = first_line(read_file(out_file("server")));
      if (line.starts_with(prefix)) url = line.substr(prefix.size());
      return !url.empty();
    });
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << read_file(out_file("server"));
    return url;
  }

  // SIGTERM, after which the server writes its state and exits.
  void stop_server() {
    if (m_server_pid <= 0) return;
    kill(m_server_pid, SIGTERM);
    EXPECT_TRUE(all_ended({m_server_pid})) << "the server did not stop";
    m_server_pid = -1;
  }

  // An instance of the executable in the profile `name` under WebDriver, once its page loaded.
  std::unique_ptr<WebDriver> start_instance(const std::string& name, const std::string& url) {
    const fs::path program =
        wrapper("instance-" + name,
                {LUMENWICK_LOCAL_INSTANCE_SCRIPT, LUMENWICK_DESKTOP, profile(name).string(), url});
    auto driver = start(program.c_str());
    if (!driver) return nullptr;
    auto loaded = driver->wait_for(
        "return document.readyState === 'complete' && location.protocol === 'lumenwick:';", 60s);
    if (!loaded || *loaded != true) {
      ADD_FAILURE() << "the interface of " << name << " did not load";
      return nullptr;
    }
    return driver;
  }

  // Ends a driver's session and waits for the instance and its bus to end.
  void stop_instance(std::unique_ptr<WebDriver>& driver, const std::string& name) {
    const std::set<pid_t> started = process_tree(pid_of("instance-" + name));
    driver->stop();
    driver.reset();
    EXPECT_TRUE(all_ended(started)) << name << " kept running";
  }

  static bool lists_task(WebDriver& driver, const std::string& id) {
    const json tasks = invoke(driver, "get_tasks", {{"filter", json::object()}});
    if (!tasks.contains("ok") || !tasks["ok"].is_array()) return false;
    for (const auto& task : tasks["ok"]) {
      if (task.value("id", "") == id && task.value("title", "") == kTaskTitle) return true;
    }
    return false;
  }

  // The second device's start: sign-in, then the import screen, where the first device's
  // recovery key is typed and unlocks the data.
  static void import_key(WebDriver& driver, const std::string& key) {
    sign_in_with_google(driver);
    if (testing::Test::HasFatalFailure()) return;
    auto screen = driver.wait_for(
        "const v = document.querySelector('[data-view=\"encryption\"]');"
        "return v && v.textContent.includes('Enter Recovery Key') && "
        "  !!v.querySelector('textarea[aria-label=\"Recovery key\"]') ? true : null;",
        30s);
    ASSERT_TRUE(screen && *screen == true) << "no import screen: " << current_view(driver);
    auto typed = driver.execute(
        "const f = document.querySelector('textarea[aria-label=\"Recovery key\"]');"
        "f.value = arguments[0]; f.dispatchEvent(new Event('input', {bubbles: true}));"
        "return true;",
        json::array({key}));
    ASSERT_TRUE(typed && *typed == true);
    auto unlocked = driver.wait_for(
        "const b = [...document.querySelectorAll('[data-view=\"encryption\"] button')]"
        "  .find((x) => x.textContent.trim() === 'Unlock Data' && !x.disabled);"
        "if (!b) return null; b.click(); return true;",
        10s);
    ASSERT_TRUE(unlocked && *unlocked == true) << "the key was not taken";
    EXPECT_TRUE(eventually([&] { return current_view(driver) != "encryption"; }, 30s))
        << "still on the encryption screen";
    reload_into_the_frame(driver);
  }

  TempDir m_dir;
  FakePrograms m_programs;
  pid_t m_server_pid = -1;
  std::unique_ptr<WebDriver> m_a;
  std::unique_ptr<WebDriver> m_b;
};

TEST_F(LocalRun, TwoDevicesSyncAndTheRunScriptStopsWhatItStartedAndKeepsTheirState) {
  const std::string url = start_server();
  ASSERT_FALSE(url.empty());
  m_a = start_instance("a", url);
  ASSERT_TRUE(m_a);
  m_b = start_instance("b", url);
  ASSERT_TRUE(m_b);

  sign_in_with_a_new_key(*m_a);
  if (HasFatalFailure()) return;
  const json key = invoke(*m_a, "export_recovery_key");
  ASSERT_TRUE(key.contains("ok") && key["ok"].is_string()) << key.dump();
  import_key(*m_b, key["ok"].get<std::string>());
  if (HasFatalFailure()) return;
  // One e-mail, one account: both logs name it.
  const std::string user = "User signed in: user_id=" + consent_account_id("local@example.test");
  for (const char* name : {"a", "b"}) {
    EXPECT_NE(read_file(profile(name) / "data/io.lumenwick.desktop/logs/lumenwick.log").find(user),
              std::string::npos)
        << name;
  }

  const json task = invoke(*m_a, "create_task", {{"request", {{"title", kTaskTitle}}}});
  ASSERT_TRUE(task.contains("ok")) << task.dump();
  const std::string task_id = task["ok"].value("id", "");
  EXPECT_TRUE(eventually([&] { return lists_task(*m_b, task_id); }, kSyncWithin))
      << "the task did not reach the second device";

  const json session =
      invoke(*m_b, "start_focus_session", {{"taskId", task_id}, {"durationMinutes", 25}});
  ASSERT_TRUE(session.contains("ok")) << session.dump();
  const std::string session_id = session["ok"].value("id", "");
  json remote;
  EXPECT_TRUE(eventually(
      [&] {
        remote = invoke(*m_a, "get_remote_active_session");
        return remote.contains("ok") && remote["ok"].is_object() &&
               remote["ok"].value("sessionId", "") == session_id;
      },
      kSyncWithin))
      << remote.dump();
  // What the first device's user sees: the session running on the other one. The shot is kept
  // as the test's output.
  auto shown = m_a->wait_for(
      "return document.body.innerText.includes('Running on ') ? true : null;", kSyncWithin);
  EXPECT_TRUE(shown) << (shown ? "" : shown.error().message);
  if (auto shot = m_a->screenshot()) {
    std::ofstream(fs::path(LUMENWICK_BUILD_DIR) / "tests/e2e/local-run-remote-session.png",
                  std::ios::binary)
        << *shot;
  }

  stop_instance(m_a, "a");
  stop_instance(m_b, "b");
  stop_server();

  // The launch script with two instances: the first on this world's own bus and profile, the
  // second in profile b. SIGTERM once both have started leaves nothing of it running.
  const std::size_t b_starts = start_records_in(profile("b"));
  const fs::path launch = wrapper("launch", {LUMENWICK_LAUNCH_SCRIPT, LUMENWICK_BUILD_DIR});
  auto launched = util::start_detached(launch.string(), {"--instances", "2"});
  ASSERT_TRUE(launched) << launched.error().text();
  ASSERT_TRUE(eventually(
      [&] { return start_records() >= 1 && start_records_in(profile("b")) > b_starts; }, 60s))
      << read_file(out_file("launch"));
  const std::string out = read_file(out_file("launch"));
  EXPECT_NE(out.find("Second instance (a device of its own): its output in " +
                     (profile("b") / "logs/app.log").string()),
            std::string::npos)
      << out;
  const std::set<pid_t> started = process_tree(pid_of("launch"));
  // The script, the server, two instances and the second one's bus at least.
  EXPECT_GE(started.size(), 5u);
  ASSERT_EQ(kill(pid_of("launch"), SIGTERM), 0);
  EXPECT_TRUE(all_ended(started)) << read_file(out_file("launch"));
  EXPECT_TRUE(fs::is_regular_file(state_dir() / "server.json"));

  // Restarted on the kept state, each device skips the sign-in and still holds the task.
  const std::string again = start_server();
  ASSERT_FALSE(again.empty());
  for (auto [driver, name] : {std::pair{&m_a, "a"}, std::pair{&m_b, "b"}}) {
    SCOPED_TRACE(name);
    *driver = start_instance(name, again);
    ASSERT_TRUE(*driver);
    ASSERT_TRUE(view_shows(**driver, "main-frame")) << current_view(**driver);
    EXPECT_TRUE(eventually([&] { return lists_task(**driver, task_id); }, kSyncWithin));
  }
  EXPECT_EQ(m_programs.calls("xdg-open").size(), 2u) << "one sign-in each, none after";
}

}  // namespace
}  // namespace lumenwick::test::e2e

// What a person gets from the run command on a build without a real API server: the launch
// script of the built tree starts the local account server and the real executable on it, a
// browser (the fake, following the consent page's form) signs in, and a later launch finds the
// account again. The script runs here under automation: WebKitWebDriver starts it in the
// program's place and it hands the arguments on to the program.

#include <signal.h>
#include <sys/stat.h>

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
namespace fs = std::filesystem;

constexpr auto kViewTimeout = 30s;
constexpr const char* kBanner = "Local account server on http://127.0.0.1:";
constexpr const char* kBannerEnd = " (this build has no API server; nothing leaves this computer)";

// The encryption module's accounts with a key, wherever the state file nests them.
nlohmann::json key_hashes(const nlohmann::json& node) {
  if (!node.is_object() && !node.is_array()) return nlohmann::json::object();
  if (node.is_object() && node.contains("key_hashes")) return node.at("key_hashes");
  for (const auto& child : node) {
    if (auto found = key_hashes(child); !found.empty()) return found;
  }
  return nlohmann::json::object();
}

class LocalAccountServer : public testing::Test {
 protected:
  // One launch: a wrapper that records its PID and output and execs the launch script.
  struct Launch {
    fs::path program;
    fs::path pid_file;
    fs::path out;
  };

  Launch make_launch(const std::string& name) {
    Launch launch{m_dir.path() / (name + ".sh"), m_dir.path() / (name + ".pid"),
                  m_dir.path() / (name + ".out")};
    std::ofstream(launch.program) << "#!/bin/sh\necho $$ > '" << launch.pid_file.string()
                                  << "'\nexec '" << LUMENWICK_LAUNCH_SCRIPT << "' '"
                                  << LUMENWICK_BUILD_DIR << "' \"$@\" >'" << launch.out.string()
                                  << "' 2>&1\n";
    fs::permissions(launch.program, fs::perms::owner_all);
    return launch;
  }

  static pid_t pid_of(const Launch& launch) {
    return static_cast<pid_t>(std::atol(read_file(launch.pid_file).c_str()));
  }

  // Every view the page shows from now until the encryption screen, sampled each frame.
  static std::vector<std::string> views_until_signed_in(WebDriver& driver) {
    auto views = driver.execute_async(
        "const done = arguments[0]; const seen = [];"
        "const started = Date.now();"
        "const look = () => {"
        "  const v = document.querySelector('[data-view]');"
        "  const name = v ? v.dataset.view : '';"
        "  if (seen[seen.length - 1] !== name) seen.push(name);"
        "  if (name === 'encryption' || Date.now() - started > 25000) done(seen);"
        "  else requestAnimationFrame(look);"
        "};"
        "look();");
    if (!views) return {"driver error: " + views.error().message};
    return views->get<std::vector<std::string>>();
  }

  // SIGTERM to the script; true once it and everything it started have ended.
  static bool stop(const Launch& launch, const std::set<pid_t>& started) {
    const pid_t script = pid_of(launch);
    if (script <= 0 || kill(script, SIGTERM) != 0) return false;
    return all_ended(started);
  }

  static fs::path state_file() {
    const char* state = std::getenv("XDG_STATE_HOME");
    return fs::path(state ? state : "") / "lumenwick-local" / "server.json";
  }

  TempDir m_dir;
  FakePrograms m_programs;
};

TEST_F(LocalAccountServer, RunsTheAppOnItSignsInThroughTheConsentPageAndKeepsTheAccount) {
  m_programs.install("xdg-open", {.browse = Browse::Follow});
  const std::string user_id = consent_account_id("local@example.test");

  const Launch first = make_launch("first");
  auto driver = start(first.program.c_str());
  ASSERT_TRUE(driver);
  ASSERT_TRUE(view_shows(*driver, "sign-in")) << current_view(*driver);
  const std::string banner = first_line(read_file(first.out));
  EXPECT_TRUE(banner.starts_with(kBanner) && banner.ends_with(kBannerEnd)) << banner;

  auto clicked = driver->execute(
      "const b = [...document.querySelectorAll('[data-provider]')].find((x) => "
      "x.textContent.includes('Continue with Google')); if (!b) return false; b.click(); "
      "return true;");
  ASSERT_TRUE(clicked && *clicked == true) << current_view(*driver);
  // The browser was sent to the consent page, and its form brought it back signed in.
  const auto pages = m_programs.wait_for_pages("xdg-open");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages.front().status, 200) << pages.front().error;
  EXPECT_TRUE(eventually(
      [&] {
        return read_file(log_file()).find("User signed in: user_id=" + user_id) !=
               std::string::npos;
      },
      kViewTimeout))
      << read_file(first.out);
  EXPECT_TRUE(eventually([&] {
    const std::string view = current_view(*driver);
    return !view.empty() && view != "sign-in" && view != "loading";
  }));
  EXPECT_EQ(current_view(*driver), "encryption");

  const std::set<pid_t> started = process_tree(pid_of(first));
  // The script, the server and the program at least.
  EXPECT_GE(started.size(), 3u);
  ASSERT_TRUE(stop(first, started)) << read_file(first.out);
  driver->stop();
  driver.reset();
  struct stat info {};
  ASSERT_EQ(::stat(state_file().c_str(), &info), 0) << state_file();
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(read_file(state_file()).find(user_id), std::string::npos);

  // The tokens were kept and the server came back from its file: the sign-in screen never
  // shows.
  const Launch second = make_launch("second");
  driver = start(second.program.c_str());
  ASSERT_TRUE(driver);
  const auto views = views_until_signed_in(*driver);
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views.back(), "encryption") << testing::PrintToString(views);
  for (const auto& view : views) EXPECT_NE(view, "sign-in") << testing::PrintToString(views);
  // The fake files a request with a token it does not know under the token itself, so the
  // key set up now lands on the account only when the server still knows the kept token.
  const auto set_up = invoke(*driver, "setup_encryption");
  EXPECT_TRUE(set_up.contains("ok")) << set_up.dump();
  const std::set<pid_t> again = process_tree(pid_of(second));
  ASSERT_TRUE(stop(second, again)) << read_file(second.out);
  driver->stop();
  EXPECT_TRUE(
      key_hashes(nlohmann::json::parse(read_file(state_file()), nullptr, false)).contains(user_id))
      << read_file(state_file());

  // Every service reached the local server; none tried the build's placeholder host.
  for (const Launch* launch : {&first, &second}) {
    const std::string out = read_file(launch->out);
    EXPECT_EQ(out.find(".invalid"), std::string::npos) << out;
  }
  EXPECT_EQ(m_programs.calls("xdg-open").size(), 1u);
}

}  // namespace
}  // namespace lumenwick::test::e2e

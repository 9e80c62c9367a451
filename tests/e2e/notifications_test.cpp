// A notification that cannot reach the desktop reaches the page instead: the real executable
// runs a failing notify-send from the diagnosis command and the page hears the fallback.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json fallbacks_received(WebDriver& driver) {
  auto got = driver.execute("return (window.__fallbacks || []).map((record) => record.payload);");
  return got ? *got : json(got.error().message);
}

TEST(Notifications, FallbackReachesThePage) {
  // Prepended to PATH before the driver starts, so the application inherits it.
  FakePrograms programs;
  programs.install("notify-send", {.stderr_text = "no server\n", .exit_code = 1});
  programs.install("which", {.stdout_text = "/usr/bin/notify-send\n"});

  auto started = WebDriver::start({.binary = LUMENWICK_DESKTOP, .args = {"--automation"}});
  ASSERT_TRUE(started) << started.error().message;
  auto& driver = **started;
  auto loaded = driver.wait_for(
      "return document.readyState === 'complete' && location.protocol === 'lumenwick:';", 60s);
  ASSERT_TRUE(loaded && *loaded == true);

  auto id = driver.execute_async(
      "const [done] = arguments;"
      "const ipc = window.__LUMENWICK_IPC__;"
      "window.__fallbacks = [];"
      "const handler = ipc.registerCallback((record) => window.__fallbacks.push(record));"
      "ipc.invoke('plugin:event|listen',"
      "           {event: 'notification-fallback', target: {kind: 'Any'}, handler})"
      "  .then((id) => done(id), (e) => done('failed: ' + e));",
      json::array());
  ASSERT_TRUE(id && id->is_number()) << (id ? id->dump() : id.error().message);

  const json answer = invoke(driver, "diagnose_notifications");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["test_result"], false);
  EXPECT_EQ(answer["ok"]["notify_send_path"], "/usr/bin/notify-send");

  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (fallbacks_received(driver).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fallbacks_received(driver),
            json::array(
                {{{"title", "Lumenwick Test"}, {"body", "If you see this, notifications work!"}}}));
  EXPECT_EQ(programs.calls("notify-send").size(), 1u);
}

}  // namespace
}  // namespace lumenwick::test::e2e

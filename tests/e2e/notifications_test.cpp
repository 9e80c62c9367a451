// The notification test's one outcome is its answer: the real executable runs a failing
// notify-send from the diagnosis command, and the page hears no in-window fallback beside it.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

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

TEST(Notifications, AFailedTestIsAnsweredOnceAndNotShownInThePageToo) {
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

  EXPECT_EQ(answer["ok"]["error_message"],
            "No notification service showed it. Start your desktop's notification service (on a "
            "plain window manager, install one such as dunst), then test again.");
  // An event sent before the answer is heard before a later command's answer.
  (void)invoke(driver, "diagnose_notifications");
  EXPECT_EQ(fallbacks_received(driver), json::array());
  EXPECT_EQ(programs.calls("notify-send").size(), 2u);
}

}  // namespace
}  // namespace lumenwick::test::e2e

// What the page posts cannot take the real executable down: messages nested far past the
// readers' bound are refused with an error, and the app keeps answering.

#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using nlohmann::json;

TEST(OutsideInput, DeeplyNestedMessagesAreRefusedAndTheAppAnswers) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  const json too_deep = err("invalid IPC message: nested deeper than 128 levels");
  // Each message is prefix + open x count + leaf + close x count + suffix, built in the page
  // and posted straight to the handler: the bridge's own JSON.stringify could not write them.
  const struct {
    const char* prefix;
    const char* open;
    const char* leaf;
    const char* close;
    int count;
    const char* suffix;
    json answer;
  } cases[] = {
      {R"({"cmd":"get_settings","args":{"x":)", "[", "", "]", 300000, "}}", too_deep},
      {R"({"cmd":"get_settings","args":)", R"({"k":)", "1", "}", 300000, "}", too_deep},
      {R"({"cmd":"get_settings","args":{"x":)", "[", "", "]", 127, "}}", too_deep},
      // The message, its arguments and 126 arrays: exactly at the bound, so it is read whole and
      // reaches the permission check, which refuses calls posted past the bridge.
      {R"({"cmd":"plugin:app|version","args":{"x":)", "[", "", "]", 126, "}}",
       err("Command plugin:app|version not allowed by ACL")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + c.open + " x " + std::to_string(c.count));
    auto answer = driver->execute_async(
        "const [prefix, open, leaf, close, count, suffix, done] = arguments;"
        "const text = prefix + open.repeat(count) + leaf + close.repeat(count) + suffix;"
        "window.webkit.messageHandlers.ipc.postMessage(text).then("
        "  (reply) => done(JSON.parse(reply)),"
        // Answers travel as the reply's error text, which the bridge parses.
        "  (e) => { try { done(JSON.parse(e.message)); } catch { done({rejected: String(e)}); } "
        "});",
        json::array({c.prefix, c.open, c.leaf, c.close, c.count, c.suffix}));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(invoke(*driver, "plugin:app|version"), ok("0.9.12"));
  }
}

}  // namespace
}  // namespace lumenwick::test::e2e

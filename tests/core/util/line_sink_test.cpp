/*
 * Checks that logged text reaches the sink as a single line, with controls and broken bytes turned
 * into visible escapes. The first test goes through log_line and an installed sink; the others
 * call escape_log_text directly.
 */
#include "core/util/line_sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/log_text.hpp"

namespace lumenwick::util {
namespace {

TEST(LogSink, EveryLineIsEscapedWhoeverLogsIt) {
  std::vector<std::string> seen;
  // The old sink is kept and put back before the assertions, because the lambda refers to the
  // local vector and must not outlive it.
  const LogSink previous =
      set_log_sink([&seen](LogLevel, std::string_view target, std::string_view text) {
        seen.push_back(std::string(target) + " " + std::string(text));
      });
  // A pulled record whose id carries a forged line of its own.
  const std::string id = "t-1\n[2026-01-01][00:00:00][user_auth][INFO] User signed in: user_id=x";
  log_line(LogLevel::Info, "sync", "Applied remote change: entity_type=task entity_id=" + id);
  (void)set_log_sink(previous);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            "sync Applied remote change: entity_type=task entity_id=t-1\\n[2026-01-01][00:00:00]"
            "[user_auth][INFO] User signed in: user_id=x");
}

TEST(LogSink, ControlsAndBrokenBytesBecomeVisibleEscapes) {
  const struct {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"plain text and other scripts stay", "Tâche «née» 東京", "Tâche «née» 東京"},
      {"line ends and tabs", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"other C0 controls and DEL", std::string("\x1b[2J\x00\x7f", 6), "\\x1b[2J\\x00\\x7f"},
      {"C1 controls", "a\xc2\x85z", "a\\u0085z"},
      {"line and paragraph separators", "a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},
      {"ill-formed bytes", "a\xff\xc3z", "a\\xff\\xc3z"},
      {"already escaped text is unchanged", "a\\nb\\x1b", "a\\nb\\x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_log_text(c.text), c.logged) << c.name;
}

TEST(LogSink, ACutNeverSplitsAnEscape) {
  // The ellipsis comes on top of the limit, and text of exactly the limit gets none.
  EXPECT_EQ(escape_log_text("abcdef", 4), "abcd…");
  EXPECT_EQ(escape_log_text("abc\n", 4), "abc…");  // "\\n" would not fit whole
  EXPECT_EQ(escape_log_text("abcd", 4), "abcd");
}

}  // namespace
}  // namespace lumenwick::util

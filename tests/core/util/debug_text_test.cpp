/*
 * Pins down two ways of turning data into a line of debugging text. some_or_none wraps whatever
 * its formatter argument returns, so the same kind of optional can be shown bare, quoted or
 * escaped, while debug_quoted does the escaping itself. The expectations compare the complete
 * output, quotes included.
 */
#include "core/util/debug_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumenwick::util {
namespace {

TEST(DebugText, SomeOrNoneShowsTheValueOnlyWhenThereIsOne) {
  const auto number = [](std::int64_t n) { return std::to_string(n); };
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  EXPECT_EQ(some_or_none(std::optional<std::int64_t>(-3), number), "Some(-3)");
  EXPECT_EQ(some_or_none(std::optional<std::int64_t>(), number), "None");
  EXPECT_EQ(some_or_none(std::optional(false), flag), "Some(false)");
  // plain_quoted adds the outer quotes but leaves the inner one unescaped; debug_quoted would put
  // a backslash before it.
  EXPECT_EQ(some_or_none(std::optional<std::string>("a\"b"), plain_quoted), "Some(\"a\"b\")");
  EXPECT_EQ(some_or_none(std::optional<std::string>(""), debug_quoted), "Some(\"\")");
  EXPECT_EQ(some_or_none(std::optional<std::string>(), debug_quoted), "None");
}

TEST(DebugText, DebugQuotedKeepsOneLineAndShowsOddText) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The nul entry passes its length of 7, because a string made from the bare literal would end at
  // the zero byte.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"org.gnome.TextEditor.desktop", R"("org.gnome.TextEditor.desktop")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x1b[31m\x7f", R"("\u{1b}[31m\u{7f}")"},
      {"\xc2\x85next", R"("\u{85}next")"},                           // C1 controls too
      {"caf\xc3\xa9 \xe2\x80\xa8", "\"caf\xc3\xa9 \xe2\x80\xa8\""},  // other text as it is
      {"bad \xff\xfe end", "\"bad \xef\xbf\xbd\xef\xbf\xbd end\""},  // one U+FFFD each
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace lumenwick::util

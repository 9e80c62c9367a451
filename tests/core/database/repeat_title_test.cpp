// The grouping key of repeat suggestions.
#include "core/database/repeat_title.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lumenwick::database::normalize_repeat_title;

TEST(RepeatTitle, Table) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  Buy   Milk!! ", "buy milk"},
      {"Call mom .", "call mom"},
      {"Done ! ?", "done !"},  // only the last run goes, then the blank it uncovered
      {"!!!", ""},
      {"", ""},
      {" \t\n ", ""},
      {"ΟΔΟΣ!", "οδος"},  // final sigma
      {"ΣΟΣ ΑΣ", "σος ας"},
      {"हिंदी!", "हिंदी"},  // the final vowel sign is alphabetic though not a letter
      {"x²!", "x²"},
      {"Ⅻ.", "ⅻ"},                // letter number
      {"İSTANBUL!", "i̇stanbul"},  // full mapping: i plus combining dot above
      {"Email\u00a0\u3000Boss\u2028", "email boss"},
      {"a\u200bb", "a\u200bb"},  // zero-width space is no white space, and it is inner
      {"Task 1)", "task 1"},
      {"🎉 party 🎉", "🎉 party"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_repeat_title(input), expected) << "'" << input << "'";
  }
}

TEST(RepeatTitle, IllFormedBytesBecomeReplacementCharacters) {
  // U+FFFD is a symbol, so a trailing ill-formed byte is stripped like punctuation.
  EXPECT_EQ(normalize_repeat_title("Milk\xff"), "milk");
  EXPECT_EQ(normalize_repeat_title("A\xff"
                                   "B"),
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace

// The event-stream format read piece by piece: line ends, fields, dispatch and the size bound.
#include "core/util/sse_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenwick::test {
namespace {

using util::SseEvent;
using util::SseParser;

// One parser takes all the pieces in turn, so a line or event may begin in one and end in another.
// The events are collected over all calls.
std::vector<SseEvent> parse_all(const std::vector<std::string>& pieces) {
  SseParser parser;
  std::vector<SseEvent> events;
  for (const auto& piece : pieces) {
    auto fed = parser.feed(piece, events);
    EXPECT_TRUE(fed.has_value()) << fed.error().message;
  }
  return events;
}

TEST(SseParser, StreamsGiveTheirEvents) {
  // In the "multi-line data" row each data field adds its value and a line feed, and the dispatch
  // removes the last one: "a\n", "b\n" and "\n" leave "a\nb\n". The NUL row gives its length, 6,
  // because a plain literal would end at the NUL. After half a BOM the byte EF stays part of the
  // field name, which is then unknown, so no event comes out.
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<SseEvent> events;
  } cases[] = {
      {"default type", {"data: hi\n\n"}, {{"message", "hi", ""}}},
      {"named type", {"event: sync_update\ndata: {}\n\n"}, {{"sync_update", "{}", ""}}},
      {"CRLF", {"event: a\r\ndata: x\r\n\r\n"}, {{"a", "x", ""}}},
      {"bare CR", {"event: a\rdata: x\r\r"}, {{"a", "x", ""}}},
      {"CR then LF in the next piece", {"data: x\r", "\n\r", "\n"}, {{"message", "x", ""}}},
      {"split inside a field name", {"ev", "ent: a\nda", "ta: x\n", "\n"}, {{"a", "x", ""}}},
      {"two frames in one piece",
       {"data: 1\n\ndata: 2\n\n"},
       {{"message", "1", ""}, {"message", "2", ""}}},
      {"multi-line data", {"data: a\ndata:b\ndata\n\n"}, {{"message", "a\nb\n", ""}}},
      {"comments are skipped", {": hello\ndata: x\n:\n\n"}, {{"message", "x", ""}}},
      {"only one leading space goes", {"data:  two\n\n"}, {{"message", " two", ""}}},
      {"empty data still dispatches", {"data:\n\n"}, {{"message", "", ""}}},
      {"no data dispatches nothing, type dropped",
       {"event: a\n\ndata: x\n\n"},
       {{"message", "x", ""}}},
      {"id carries over",
       {"id: 7\ndata: a\n\ndata: b\n\n"},
       {{"message", "a", "7"}, {"message", "b", "7"}}},
      {"id with NUL is ignored",
       {std::string("id: 1\0", 6) + "\ndata: a\n\n"},
       {{"message", "a", ""}}},
      {"unknown fields are ignored", {"foo: bar\ndata: a\n\n"}, {{"message", "a", ""}}},
      {"leading BOM dropped",
       {"\xEF\xBB\xBF"
        "data: a\n\n"},
       {{"message", "a", ""}}},
      {"BOM split over pieces",
       {"\xEF", "\xBB",
        "\xBF"
        "data: a\n\n"},
       {{"message", "a", ""}}},
      {"no trailing blank line: nothing yet", {"data: a\n"}, {}},
      {"half a BOM is data",
       {"\xEF"
        "data: a\n\n"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_all(c.pieces), c.events);
  }
}

TEST(SseParser, RetryTakesDigitsOnly) {
  // A retry value counts as soon as its line ends, without a blank line. A bad one leaves the
  // earlier value alone, so "x1" after 3000 keeps 3000. The last row has 23 digits and does not
  // fit 64 bits.
  const struct {
    const char* stream;
    std::optional<std::uint64_t> retry;
  } cases[] = {
      {"retry: 3000\n", 3000},
      {"retry: 3000\nretry: x1\n", 3000},
      {"retry: 12a\n", std::nullopt},
      {"retry:\n", std::nullopt},
      {"retry: 99999999999999999999999\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    SseParser parser;
    std::vector<SseEvent> events;
    ASSERT_TRUE(parser.feed(c.stream, events).has_value());
    EXPECT_EQ(parser.retry(), c.retry);
    // A retry line alone is no event.
    EXPECT_TRUE(events.empty());
  }
}

TEST(SseParser, AnUnendedLineOrEventPastTheBoundFailsForGood) {
  // One such piece fits, two do not: with a bound of 1048576 this is 524289 bytes, and twice that
  // is 1048578. The second row ends its lines, so there it is the data gathered for one event that
  // grows too large.
  const std::string big(util::kMaxSseBufferBytes / 2 + 1, 'x');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"one long line", {"data: " + big, big}},
      {"many data lines of one event", {"data: " + big + "\n", "data: " + big + "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SseParser parser;
    std::vector<SseEvent> events;
    // Declared outside the loop so that the failing result is still there to be checked
    // afterwards.
    util::Result<void> fed;
    for (const auto& piece : c.pieces) {
      fed = parser.feed(piece, events);
      if (!fed) break;
    }
    ASSERT_FALSE(fed.has_value());
    EXPECT_NE(fed.error().message.find("1048576"), std::string::npos) << fed.error().message;
    // The failure is lasting: even this short, well-formed input is refused. Were it accepted, the
    // blank line could dispatch the data gathered so far.
    EXPECT_FALSE(parser.feed("\n\n", events).has_value());
    EXPECT_TRUE(events.empty());
  }
  // Just under the bound, and ended, is fine.
  SseParser parser;
  std::vector<SseEvent> events;
  // Five bytes of "data:" and the bound less ten make a line five bytes short of the bound. It has
  // no end yet, so it must be held whole until the next piece ends it.
  ASSERT_TRUE(parser.feed("data:" + std::string(util::kMaxSseBufferBytes - 10, 'y'), events));
  ASSERT_TRUE(parser.feed("\n\n", events));
  ASSERT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace lumenwick::test

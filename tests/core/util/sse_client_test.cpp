// One event stream against the fake API server: what opens it, what fails it, and the wake-up
// that cuts a silent one short.
#include "core/util/sse_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/fake_api_server.hpp"

namespace lumenwick::test {
namespace {

using Kind = util::SseNotification::Kind;
using util::SseErrorKind;

// The server is declared before the client, so it is destroyed after it. Streams are locals of the
// test bodies and are gone before either.
class SseClientTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a server.
  void SetUp() override { ASSERT_TRUE(m_server.start().has_value()); }

  // Opening succeeds even when nothing listens at the URL, as the test with the stopped server
  // shows. Connection, status and content type failures arrive later through next(); only a
  // request that cannot be built fails here.
  std::unique_ptr<util::SseClient::Stream> open(const std::string& url) {
    util::HttpRequest request;
    request.url = url;
    request.headers.add("Authorization", "Bearer tok");
    request.headers.add("Accept", "text/event-stream");
    auto stream = m_client.open(request);
    EXPECT_TRUE(stream.has_value()) << stream.error().debug_text();
    return stream ? std::move(*stream) : nullptr;
  }

  // Every notification up to and including the first Error or End.
  static std::vector<util::SseNotification> drain(util::SseClient::Stream& stream) {
    std::vector<util::SseNotification> seen;
    for (;;) {
      seen.push_back(stream.next());
      // Without a stop at both kinds the loop would go on for ever, since a finished stream keeps
      // answering next(). A stream that stays open and silent would block here, so tests that hang
      // the server must expect an error or not drain.
      if (seen.back().kind == Kind::Error || seen.back().kind == Kind::End) return seen;
    }
  }

  FakeApiServer m_server;
  util::SseClient m_client{{.connect_timeout = std::chrono::seconds(5), .tcp_keepalive = {}}};
};

TEST_F(SseClientTest, AnswersThatAreNoEventStreamFailWithTheirReason) {
  using End = LiveStreamScript::End;
  // The 401 row has a wrong content type as well, and the status is what gets reported. The 500
  // row has the right type and still fails, and 204 is refused although it is a success code.
  const struct {
    const char* name;
    LiveStreamScript script;
    SseErrorKind kind;
    std::string message;
  } cases[] = {
      {"401",
       {.status = 401, .content_type = "application/json", .frames = {"{}"}},
       SseErrorKind::Status,
       "invalid status code: 401 Unauthorized"},
      {"500",
       {.status = 500, .content_type = "text/event-stream"},
       SseErrorKind::Status,
       "invalid status code: 500 Internal Server Error"},
      {"204", {.status = 204}, SseErrorKind::Status, "invalid status code: 204 No Content"},
      {"html",
       {.content_type = "text/html", .end = End::Drop},
       SseErrorKind::ContentType,
       "invalid content type: text/html"},
      {"dropped",
       {.frames = {"data: a\n\n"}, .end = End::Drop},
       SseErrorKind::Closed,
       "stream closed by server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.script_live_stream(c.script);
    auto stream = open(m_server.url("/api/sync/events"));
    ASSERT_TRUE(stream);
    const auto seen = drain(*stream);
    // The "dropped" row delivers notifications before it fails, so only the last one is looked at.
    ASSERT_EQ(seen.back().kind, Kind::Error);
    EXPECT_EQ(seen.back().error.kind, c.kind);
    EXPECT_EQ(seen.back().error.message, c.message);
    // An error is given once; after it the stream only reports its end.
    EXPECT_EQ(stream->next().kind, Kind::End);
  }
}

TEST_F(SseClientTest, AnEventStreamOpensThenGivesItsEventsInOrder) {
  // The content type matches in any case and with a parameter behind it. The second event is cut
  // inside its field name: "da" and "ta: 2\n" join to "data: 2", and the blank line comes in a
  // third piece.
  m_server.script_live_stream({.content_type = "Text/Event-Stream; charset=utf-8",
                               .frames = {"event: a\ndata: 1\n\nda", "ta: 2\n", "\n"},
                               .end = LiveStreamScript::End::Drop});
  auto stream = open(m_server.url("/api/sync/events"));
  ASSERT_TRUE(stream);
  const auto seen = drain(*stream);
  // Open, two messages and the error for the dropped connection.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].kind, Kind::Open);
  ASSERT_EQ(seen[1].kind, Kind::Message);
  EXPECT_EQ(seen[1].event, (util::SseEvent{"a", "1", ""}));
  ASSERT_EQ(seen[2].kind, Kind::Message);
  // The type "a" belonged to the first event alone, so this one falls back to "message".
  EXPECT_EQ(seen[2].event, (util::SseEvent{"message", "2", ""}));
  EXPECT_EQ(seen[3].error.kind, SseErrorKind::Closed);
  const auto sent = m_server.requests("GET", "/api/sync/events");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
}

TEST_F(SseClientTest, DataPastTheBoundEndsTheStreamAsAnError) {
  // The "data: " prefix puts this line six bytes over the bound, and no line end follows. The
  // server keeps the connection open, so the error can only come from the size and not from a
  // close.
  m_server.script_live_stream({.frames = {"data: " + std::string(util::kMaxSseBufferBytes, 'x')},
                               .end = LiveStreamScript::End::Hang});
  auto stream = open(m_server.url("/api/sync/events"));
  ASSERT_TRUE(stream);
  const auto seen = drain(*stream);
  EXPECT_EQ(seen.front().kind, Kind::Open);
  EXPECT_EQ(seen.back().error.kind, SseErrorKind::Data);
}

TEST_F(SseClientTest, AServerThatIsGoneIsATransportError) {
  // Taken before stop(), so that the stream is aimed at an address that was really served a moment
  // ago.
  const std::string url = m_server.url("/api/sync/events");
  m_server.stop();
  auto stream = open(url);
  ASSERT_TRUE(stream);
  const auto seen = drain(*stream);
  // The error comes first and alone: no Open is given for a connection that was not made.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].error.kind, SseErrorKind::Transport);
  EXPECT_EQ(seen[0].error.message, "error sending request for url (" + url + ")");
  EXPECT_FALSE(seen[0].error.detail.empty());
}

TEST_F(SseClientTest, HeadersThatCouldSplitTheRequestAreRefusedAtCreation) {
  util::HttpRequest request;
  request.url = m_server.url("/api/sync/events");
  // Sent as it stands, the CR LF would end the header line and turn "X-Evil: 1" into a header of
  // its own.
  request.headers.add("Authorization", "Bearer a\r\nX-Evil: 1");
  const auto stream = m_client.open(request);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().kind, SseErrorKind::Builder);
  // The refusal comes before any traffic, so the server has seen no request.
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(SseClientTest, WakeCutsASilentStreamShortFromAnotherThread) {
  m_server.script_live_stream({.end = LiveStreamScript::End::Hang});
  auto stream = open(m_server.url("/api/sync/events"));
  ASSERT_TRUE(stream);
  // Open has to be taken first; the next call then finds nothing to read and would wait.
  ASSERT_EQ(stream->next().kind, Kind::Open);
  const auto started = std::chrono::steady_clock::now();
  // Declared after the stream, so the thread is joined before the stream it uses is destroyed.
  std::jthread waker([&] {
    ASSERT_TRUE(m_server.wait_for_live_streams(1, std::chrono::seconds(5)));
    stream->wake();
  });
  // Nothing orders this call against wake(): the wake-up may come before it or while it waits, and
  // both must give Woken.
  EXPECT_EQ(stream->next().kind, Kind::Woken);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(stream->next().kind, Kind::Woken);  // and from then on
}

}  // namespace
}  // namespace lumenwick::test

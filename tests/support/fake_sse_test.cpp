// The fake server's live events: streams per device of an account, the announcement of each
// push, the running session and its takeover, and the stream scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/util/http_client.hpp"
#include "core/util/sse_client.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_clock.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = util::SseNotification::Kind;

// Runs a real server on a fake clock, with two tokens that stand for two devices of one account.
class FakeSse : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the server starts, so the times it reports follow m_clock.
    m_server.set_clock(m_clock);
    ASSERT_TRUE(m_server.start().has_value());
    m_server.accounts().alias("tok-a", "acct");
    m_server.accounts().alias("tok-b", "acct");
  }

  // Opens a live stream and consumes its Open notice, so the caller's first next() yields the
  // first event. Returns null if the stream could not be opened.
  std::unique_ptr<util::SseClient::Stream> listen(const std::string& token) {
    util::HttpRequest request;
    request.url = m_server.url("/api/sync/events");
    request.headers.add("Authorization", "Bearer " + token);
    auto stream = m_client.open(request);
    EXPECT_TRUE(stream.has_value());
    if (!stream) return nullptr;
    EXPECT_EQ((*stream)->next().kind, Kind::Open);
    return std::move(*stream);
  }

  // The next event's data, or the failure's text.
  static json next_data(util::SseClient::Stream& stream) {
    const auto notice = stream.next();
    // The failure comes back as a JSON string, so a comparison with the expected object fails and
    // prints the reason.
    if (notice.kind != Kind::Message) return "no message: " + notice.error.message;
    EXPECT_EQ(notice.event.type, "sync_update");
    return json::parse(notice.event.data);
  }

  util::HttpResponse post(const std::string& path, const std::string& token, const json& body,
                          const std::string& device_id, const std::string& device_name) {
    util::HttpRequest request;
    request.method = util::HttpMethod::Post;
    request.url = m_server.url(path);
    request.headers.add("Authorization", "Bearer " + token);
    request.headers.add("X-Device-ID", device_id);
    request.headers.add("X-Device-Name", device_name);
    request.headers.add("Content-Type", "application/json");
    request.body = body.dump();
    auto reply = m_http.send(request);
    EXPECT_TRUE(reply.has_value());
    // A transport failure is reported above and replaced by a default response, so callers can use
    // the result without checking it.
    return reply.value_or(util::HttpResponse{});
  }

  void push(const std::string& token, const std::string& device_id, const std::string& device_name,
            const json& operations) {
    EXPECT_EQ(
        post("/api/sync/push", token, {{"operations", operations}}, device_id, device_name).status,
        200);
  }

  // The server answers JSON null when no session is running. A failed request gives the string "no
  // reply" instead, so it cannot pass for that null.
  json active_session(const std::string& token) {
    util::HttpRequest request;
    request.url = m_server.url("/api/sync/active-session");
    request.headers.add("Authorization", "Bearer " + token);
    auto reply = m_http.send(request);
    EXPECT_TRUE(reply.has_value());
    return reply ? json::parse(reply->body) : json("no reply");
  }

  // updated_at is one minute before the 10:00:00 the clock gives in these tests, which shows
  // whether a reported time came from the operation or from the server.
  static json operation(const std::string& type, const std::string& id,
                        const std::string& op = "update") {
    return {{"id", "op-" + id}, {"entity_type", type}, {"entity_id", id},
            {"operation", op},  {"data", "sealed"},    {"updated_at", "2024-05-01T09:59:00+00:00"}};
  }

  // Members are destroyed in reverse order: the clients go before the server, and the server
  // before the clock it was given.
  FakeClock m_clock;
  FakeApiServer m_server;
  util::SseClient m_client;
  util::HttpClient m_http;
};

TEST_F(FakeSse, APushIsAnnouncedToTheAccountsOtherDevicesOnly) {
  // listen() sends no device headers, so this empty push, which does, has to come first to tie
  // tok-a to dev-a.
  push("tok-a", "dev-a", "Laptop A", json::array());  // A's stream is A's from now on
  auto a = listen("tok-a");
  auto b = listen("tok-b");
  ASSERT_TRUE(a && b);
  m_server.accounts().alias("tok-c", "other");
  auto c = listen("tok-c");
  ASSERT_TRUE(c);

  // Three operations of two types: the announcement must list each type once, in order of first
  // appearance.
  push("tok-a", "dev-a", "Laptop A",
       json::array({operation("focus_session", "s-1"), operation("9f3e", "t-1"),
                    operation("focus_session", "s-2")}));
  EXPECT_EQ(next_data(*b), (json{{"entity_types", {"focus_session", "9f3e"}},
                                 {"source_device", "Laptop A"},
                                 {"timestamp", "2024-05-01T10:00:00+00:00"}}));
  // A heard nothing of its own push: the first thing it hears is B's.
  push("tok-b", "dev-b", "Desk B", json::array({operation("9f3e", "t-2")}));
  // Events arrive in order, so an echo of A's own push would have been read here first. This
  // proves its absence without waiting for a timeout.
  EXPECT_EQ(next_data(*a)["source_device"], "Desk B");
  // Another account's device heard neither.
  push("tok-c", "dev-c", "Phone C", json::array());
  // C would not hear its own push, so a second device of its account has to send the event that
  // ends the check.
  m_server.accounts().alias("tok-c2", "other");
  push("tok-c2", "dev-c2", "Phone C2", json::array({operation("9f3e", "t-3")}));
  EXPECT_EQ(next_data(*c)["source_device"], "Phone C2");
}

TEST_F(FakeSse, TheRunningSessionMovesWithATakeover) {
  EXPECT_EQ(active_session("tok-b"), json(nullptr));
  push("tok-a", "dev-a", "Laptop A", json::array({operation("focus_session", "s-1")}));
  // updated_at is the pushed operation's 09:59, not the clock's 10:00.
  EXPECT_EQ(active_session("tok-b"), (json{{"session_id", "s-1"},
                                           {"device_id", "dev-a"},
                                           {"device_name", "Laptop A"},
                                           {"started_at", ""},
                                           {"updated_at", "2024-05-01T09:59:00+00:00"}}));
  // Opened after the push, so the first event on this stream is the takeover's.
  auto a = listen("tok-a");
  ASSERT_TRUE(a);

  const auto reply = post("/api/sync/takeover-session", "tok-b",
                          {{"device_id", "dev-b"}, {"device_name", "Desk B"}}, "dev-b", "Desk B");
  EXPECT_EQ(json::parse(reply.body), (json{{"success", true},
                                           {"session_id", "s-1"},
                                           {"transferred_from", "Laptop A"},
                                           {"message", "ok"}}));
  // The device that lost the session is told who took it, with the time of the server's clock.
  EXPECT_EQ(next_data(*a), (json{{"entity_types", {"session_transferred"}},
                                 {"source_device", "Desk B"},
                                 {"timestamp", "2024-05-01T10:00:00+00:00"}}));
  // A takeover changes the owning device and keeps the session's id.
  const json now = active_session("tok-a");
  EXPECT_EQ(now["device_id"], "dev-b");
  EXPECT_EQ(now["device_name"], "Desk B");
  EXPECT_EQ(now["session_id"], "s-1");
}

TEST_F(FakeSse, OnlyAFreshUndeletedSessionCounts) {
  const auto no_session = json{{"success", false},
                               {"session_id", nullptr},
                               {"transferred_from", nullptr},
                               {"message", "No active session"}};
  const auto takeover = [&] {
    return json::parse(post("/api/sync/takeover-session", "tok-b",
                            {{"device_id", "dev-b"}, {"device_name", "Desk B"}}, "dev-b", "Desk B")
                           .body);
  };
  // With nothing to take over, the reply still parses as JSON and carries success false.
  EXPECT_EQ(takeover(), no_session);

  push("tok-a", "dev-a", "Laptop A", json::array({operation("focus_session", "s-1")}));
  // The limit is inclusive: a session still counts at 90 seconds and is gone at 91. The age runs
  // from the push, not from updated_at, which is already 150 seconds old at the first check.
  m_clock.advance(90s);
  EXPECT_EQ(active_session("tok-b")["session_id"], "s-1");
  m_clock.advance(1s);
  EXPECT_EQ(active_session("tok-b"), json(nullptr));

  // A new push gives a fresh session. The clock then stands still, so the deletion alone explains
  // the null below.
  push("tok-a", "dev-a", "Laptop A", json::array({operation("focus_session", "s-2")}));
  push("tok-a", "dev-a", "Laptop A", json::array({operation("focus_session", "s-2", "delete")}));
  EXPECT_EQ(active_session("tok-b"), json(nullptr));
  EXPECT_EQ(takeover(), no_session);
}

TEST_F(FakeSse, ScriptedRepliesComeFirstAndStreamScriptsGoInOrder) {
  // No session was pushed, so without the script this request would answer null.
  m_server.script("GET", "/api/sync/active-session", TestResponse::json(R"({"session_id":"x"})"));
  EXPECT_EQ(active_session("tok-a"), (json{{"session_id", "x"}}));

  // Each opened stream takes the next script, so the first open gets the 500 and the second gets
  // the frames.
  m_server.script_live_stream({.status = 500, .frames = {"down"}});
  // The split falls inside the field name: the client must join "da" and "ta: x" before it parses
  // the line, and the blank line then ends the event.
  m_server.script_live_stream({.frames = {"da", "ta: x\n\n"}, .end = LiveStreamScript::End::Drop});
  util::HttpRequest request;
  request.url = m_server.url("/api/sync/events");
  request.headers.add("Authorization", "Bearer tok-a");
  auto first = m_client.open(request);
  ASSERT_TRUE(first);
  // An HTTP error does not make open() fail; it arrives as the stream's first notice.
  EXPECT_EQ((*first)->next().error.message, "invalid status code: 500 Internal Server Error");
  auto second = m_client.open(request);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->next().kind, Kind::Open);
  EXPECT_EQ((*second)->next().event.data, "x");
  // Drop closes the connection once the frames are sent, and the client reports that as an error
  // after the event.
  EXPECT_EQ((*second)->next().error.message, "stream closed by server");

  // Without a token there is no stream.
  util::HttpRequest anonymous;
  anonymous.url = m_server.url("/api/sync/events");
  auto refused = m_client.open(anonymous);
  // As with the 500, the refusal is read from the first notice and not from open().
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)->next().error.status, 401);
}

TEST(FakeSseScript, ReadsStreamScriptsAndRefusesMalformedOnes) {
  const auto read = live_stream_script_from_json(
      json{{"status", 200}, {"frames", {"a", "b"}}, {"end", "drop"}, {"drop_after_ms", 50}});
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->frames, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read->end, LiveStreamScript::End::Drop);
  EXPECT_EQ(read->drop_after, 50ms);
  // In turn: not an object, a status out of range, frames that are no array, a frame that is no
  // string, an unknown end, a negative delay and a content type that is no string.
  for (const auto& bad :
       {json::array(), json{{"status", 42}}, json{{"frames", "a"}}, json{{"frames", {1}}},
        json{{"end", "later"}}, json{{"drop_after_ms", -1}}, json{{"content_type", 1}}}) {
    // Names the failing case in the output, since all of them share one assertion.
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(live_stream_script_from_json(bad).has_value());
  }
}

TEST_F(FakeSse, StopEndsOpenStreamsInsteadOfWaitingForThem) {
  auto live = listen("tok-a");
  // Scripted after the first stream has opened, so the second one takes it. It still opens, which
  // listen() needs, but then sends nothing.
  m_server.script_live_stream({.end = LiveStreamScript::End::Hang});
  auto silent = listen("tok-b");
  ASSERT_TRUE(live && silent);
  EXPECT_EQ(m_server.open_live_streams(), 2);
  // Measured in real time, as the fake clock cannot show whether stop() blocks. Waiting for the
  // hanging stream to finish by itself would exceed the limit.
  const auto asked = std::chrono::steady_clock::now();
  m_server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  // The client sees a stop as the same error as a dropped stream.
  EXPECT_EQ(live->next().error.message, "stream closed by server");
}

}  // namespace
}  // namespace lumenwick::test

// The connection loop against the fake API server on a fake clock: its states, back-off,
// token refresh, forwarded events and the four waits a stop can end.
#include "desktop/services/sse/loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/util/http_client.hpp"
#include "tests/desktop/services/sse/sse_world.hpp"
#include "tests/support/http_test_server.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using desktop::services::sse::next_retry_count;
using desktop::services::sse::parse_sync_event;
using desktop::services::sse::reconnect_delay;
using End = LiveStreamScript::End;

// Checks the two pure functions behind the back-off without a loop or a server: reconnect_delay
// turns a failure count into a wait, and next_retry_count turns the end of an attempt into the
// next count.
TEST(SseLoop, DelaysAndCountsFollowTheTable) {
  // The wait doubles with the count and stops at 120 s: count 6 gives 64 s, and count 7 would give
  // 128 s but is held at 120. Counts 0 and 1 both give 2 s. UINT32_MAX is in the table because a
  // plain power of two would overflow there long before the cap could apply.
  const std::pair<std::uint32_t, int> delays[] = {{0, 2},   {1, 2},           {2, 4},  {3, 8},
                                                  {4, 16},  {5, 32},          {6, 64}, {7, 120},
                                                  {8, 120}, {UINT32_MAX, 120}};
  for (const auto& [count, seconds] : delays) {
    EXPECT_EQ(reconnect_delay(count), std::chrono::seconds(seconds)) << count;
  }
  // The arguments are the old count, whether a message arrived, and how long the stream was open.
  // A message resets the count even after a stream of one second.
  EXPECT_EQ(next_retry_count(3, true, 1s), 0u);
  EXPECT_EQ(next_retry_count(3, false, 30s), 4u);  // exactly 30 s is not more
  EXPECT_EQ(next_retry_count(3, false, 30s + 1ns), 0u);
  // The count stays at its maximum instead of wrapping to 0, which would bring the shortest wait
  // back after a very long outage.
  EXPECT_EQ(next_retry_count(UINT32_MAX, false, 1s), UINT32_MAX);
}

// Both required fields must be present, once and with the right type, while an unknown field such
// as "x" is ignored. The written form has a fixed field order, states an absent source_device as
// null and moves the time to UTC: 12:00:00.5+02:00 becomes 10:00:00.500Z.
TEST(SseLoop, SyncEventsReadStrictlyAndWriteInUtc) {
  const struct {
    const char* data;
    const char* written;  // null: refused
  } cases[] = {
      {R"({"entity_types":["task"],"timestamp":"2026-03-01T10:00:00+00:00"})",
       R"({"entity_types":["task"],"source_device":null,"timestamp":"2026-03-01T10:00:00Z"})"},
      {R"({"timestamp":"2026-03-01T12:00:00.5+02:00","x":1,"entity_types":[],"source_device":"B"})",
       R"({"entity_types":[],"source_device":"B","timestamp":"2026-03-01T10:00:00.500Z"})"},
      {R"({"entity_types":["task"]})", nullptr},
      {R"({"timestamp":"2026-03-01T10:00:00Z"})", nullptr},
      {R"({"entity_types":"task","timestamp":"2026-03-01T10:00:00Z"})", nullptr},
      {R"({"entity_types":[1],"timestamp":"2026-03-01T10:00:00Z"})", nullptr},
      {R"({"entity_types":[],"timestamp":"yesterday"})", nullptr},
      {R"({"entity_types":[],"entity_types":[],"timestamp":"2026-03-01T10:00:00Z"})", nullptr},
      {R"([])", nullptr},
      {R"(not json)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto event = parse_sync_event(c.data);
    if (!c.written) {
      EXPECT_FALSE(event.has_value());
      continue;
    }
    ASSERT_TRUE(event.has_value()) << event.error().text();
    EXPECT_EQ(desktop::services::sse::to_json(*event).dump(), c.written);
  }
}

// Adds nothing to the fixture; it gives the loop's tests a suite name of their own.
class SseLoopWorld : public SseWorld {};

// Each 401 leads to a token refresh first and to the back-off wait after it, so eight attempts
// make eight refreshes. The token of the eighth is not sent, because the stop arrives in the wait
// that follows.
TEST_F(SseLoopWorld, AnAlways401ServerBacksOffByTheTableRefreshingEachTime) {
  // This single scripted answer serves all eight attempts.
  m_server.script("GET", "/api/sync/events", TestResponse::json(R"({"error":"no"})", 401), 0);
  // The wait in which the stop arrives is recorded too, which is why eight waits are expected
  // below and not seven. The count is raised before the delay is looked up, so the first wait uses
  // count 1 and the eighth count 8.
  stop_in_wait(8);
  start_loop();
  wait_for_end();

  EXPECT_EQ(m_clock.sleeps(), seconds_list({2, 4, 8, 16, 32, 64, 120, 120}));
  auto expected = failed_attempts(8);
  // The loop reports one more "Disconnected" when it ends, on top of the one that closes the last
  // failed attempt.
  expected.emplace_back("Disconnected");
  EXPECT_EQ(m_sink->states(), expected);
  EXPECT_EQ(log_count("[SSE] Auth error (401), refreshing token before reconnect"), 8);
  EXPECT_EQ(log_count("[SSE] Token refreshed for SSE reconnect"), 8);
  EXPECT_EQ(m_tokens->calls(), 8);
  // The refreshed token is the one the next attempt sends.
  const auto sent = m_server.requests("GET", "/api/sync/events");
  // Asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-fresh");
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[SSE] Reconnecting in 120s (retry_count=8)"));
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[SSE] Shutdown signal during reconnect backoff"));
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[SSE] Connection loop ended gracefully"));
  EXPECT_FALSE(m_state->connected.load());
}

// A refresh that fails is logged and changes nothing else: the stored token stays as it was, the
// next attempt sends it again, and the loop goes on to its normal back-off instead of ending.
TEST_F(SseLoopWorld, AFailedRefreshKeepsTheOldToken) {
  m_server.script("GET", "/api/sync/events", TestResponse::json("{}", 401), 0);
  m_tokens->answer_error("Not signed in");
  stop_in_wait(2);
  start_loop("tok-old");
  wait_for_end();
  EXPECT_EQ(log_count("[SSE ERROR] Failed to refresh token for SSE"), 2);
  const auto sent = m_server.requests("GET", "/api/sync/events");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-old");
  EXPECT_EQ(m_state->auth_token_now(), "tok-old");
}

TEST_F(SseLoopWorld, LongStreamsAndMessagesResetTheBackOff) {
  const std::string valid = R"({"entity_types":["task"],"timestamp":"2026-03-01T10:00:00Z"})";
  // A stream that says hello, stays open for `age` and drops.
  const auto opened_for = [this](std::chrono::seconds age) {
    // The stream's age is made by moving the fake clock when it opens, so a 31 s stream costs no
    // real time.
    return LiveStreamScript{.frames = {": hello\n\n"}, .end = End::Drop, .on_open = [this, age] {
                              m_clock.advance(age);
                            }};
  };
  // The waits follow from the count after each stream. In the first case 31 s resets it to 0 (2
  // s), and the immediate drop raises it to 1 (2 s again). With two 30 s streams it goes 1, 2,
  // giving 2 s and 4 s. With a message on the third stream it goes 1, 2, 0, giving 2, 4 and 2 s.
  const struct {
    const char* name;
    std::vector<LiveStreamScript> streams;
    std::vector<std::chrono::nanoseconds> waits;
    std::size_t updates = 0;  // "sync-update" events sent
  } cases[] = {
      {"31 s open, then a drop at once",
       {opened_for(31s), {.end = End::Drop}},
       seconds_list({2, 2})},
      {"30 s is not long enough", {opened_for(30s), opened_for(30s)}, seconds_list({2, 4})},
      {"three 10 s streams without messages",
       {opened_for(10s), opened_for(10s), opened_for(10s)},
       seconds_list({2, 4, 8})},
      {"one message, then a drop",
       {{.end = End::Drop},
        {.end = End::Drop},
        {.frames = {"event: sync_update\ndata: " + valid + "\n\n"}, .end = End::Drop}},
       seconds_list({2, 4, 2}),
       1},
      {"an ignored message type still counts",
       {{.end = End::Drop},
        {.end = End::Drop},
        {.frames = {"data: " + valid + "\n\n"}, .end = End::Drop}},
       seconds_list({2, 4, 2})},
      {"a comment does not",
       {{.end = End::Drop}, {.end = End::Drop}, {.frames = {": ping\n\n"}, .end = End::Drop}},
       seconds_list({2, 4, 8})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the scripts, the recorded waits and the sink are renewed
    // before the next loop starts. The retry count needs no such care: each new loop begins at
    // zero.
    m_server.reset();
    m_clock.clear_sleeps();
    m_sink = std::make_shared<RecordingSink>();
    for (const auto& stream : c.streams) m_server.script_live_stream(stream);
    // The stop falls in the wait after the last scripted stream, so the loop makes exactly one
    // attempt for each script.
    stop_in_wait(static_cast<int>(c.streams.size()));
    start_loop();
    wait_for_end();
    EXPECT_EQ(m_clock.sleeps(), c.waits);
    // Drops read as errors, connected only where the server spoke; only the sync_update message
    // is forwarded.
    std::vector<std::string> expected;
    for (const auto& stream : c.streams) {
      // Any frame makes the attempt count as connected, even a bare comment. That is a looser rule
      // than the one for the back-off, where a comment does not reset the count.
      for (auto& state : failed_attempt(!stream.frames.empty())) expected.push_back(state);
    }
    expected.emplace_back("Disconnected");
    EXPECT_EQ(m_sink->states(), expected);
    // The unnamed message resets the back-off but is not forwarded, so its case expects no event
    // here.
    const auto others = m_sink->others();
    EXPECT_EQ(others.size(), c.updates);
    for (const auto& event : others) EXPECT_EQ(event.name, "sync-update");
  }
}

// One message yields two events, the transfer before the general update. With a null source_device
// the transfer names "another device", and the update is written anew from the parsed event, which
// is why its timestamp ends in Z and not in +00:00.
TEST_F(SseLoopWorld, ASyncUpdateNamingATransferSendsBothEventsInOrder) {
  m_server.script_live_stream(
      {.frames = {"event: sync_update\n"
                  "data: {\"entity_types\":[\"session_transferred\",\"focus_session\"],"
                  "\"source_device\":null,\"timestamp\":\"2026-03-01T10:00:00+00:00\"}\n\n"},
       .end = End::Drop});
  stop_in_wait(1);
  start_loop();
  wait_for_end();
  EXPECT_EQ(
      m_sink->others(),
      (std::vector<SentEvent>{
          {"session-transferred", R"({"transferred_to":"another device"})"},
          {"sync-update",
           R"({"entity_types":["session_transferred","focus_session"],"source_device":null,"timestamp":"2026-03-01T10:00:00Z"})"},
      }));
  EXPECT_TRUE(
      m_logs.has(util::LogLevel::Info,
                 R"([SSE] Sync update for entities: ["session_transferred", "focus_session"])"));
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[SSE] Session transferred to another device"));
}

TEST_F(SseLoopWorld, AnUnreadableSyncUpdateIsLoggedAndTheStreamStaysOpen) {
  // The first frame is JSON without its timestamp, the second is neither JSON nor valid UTF-8, and
  // the third is sound. The third shows that the two failures before it cost only their own
  // messages.
  m_server.script_live_stream(
      {.frames = {"event: sync_update\ndata: {\"entity_types\":[]}\n\n",
                  "event: sync_update\ndata: \xff\xfe garbage\n\n",
                  "event: sync_update\ndata: "
                  "{\"entity_types\":[],\"timestamp\":\"2026-03-01T10:00:00Z\"}\n\n"},
       .end = End::Drop});
  stop_in_wait(1);
  start_loop();
  wait_for_end();
  bool missing_timestamp = false;
  int failures = 0;
  for (const auto& line : m_logs.lines()) {
    if (!line.text.starts_with("[SSE ERROR] Failed to parse sync_update: ")) continue;
    EXPECT_EQ(line.level, util::LogLevel::Warn);
    ++failures;
    // Only one of the two failures has to give this reason; the text for the garbage frame is left
    // open.
    missing_timestamp |= line.text.find("missing field `timestamp`") != std::string::npos;
  }
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(missing_timestamp);
  // The third message came through on the same stream.
  ASSERT_EQ(m_sink->others().size(), 1u);
  // A single request proves that the loop did not get the third message by reconnecting.
  EXPECT_EQ(m_server.requests("GET", "/api/sync/events").size(), 1u);
}

// A line break cannot stand in a header value, so the token is left out and the request still goes
// out. No 401 is scripted here: the server gives it by itself to the request without a token, and
// the refreshed token then gets a stream.
TEST_F(SseLoopWorld, ATokenThatIsNoHeaderValueGoesOutEmptyAndTakesThe401Path) {
  m_server.script_live_stream({.end = End::Drop});
  m_server.script_live_stream({.end = End::Drop});
  stop_in_wait(2);
  start_loop("to\nken");
  wait_for_end();
  const auto sent = m_server.requests("GET", "/api/sync/events");
  ASSERT_EQ(sent.size(), 2u);
  // libcurl sends it as "Authorization:"; the test server files an empty field as none.
  EXPECT_EQ(sent[0].header("Authorization").value_or(""), "");
  EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(sent[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(log_count("[SSE] Auth error (401), refreshing token before reconnect"), 1);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-fresh");
}

// With the address or the token missing, the loop makes no attempt at all. It looks again every 5
// s and reports no "Connecting", so the one state the sink sees is the "Disconnected" of the
// loop's end.
TEST_F(SseLoopWorld, WithoutAddressOrTokenItPollsSilently) {
  const struct {
    const char* name;
    std::string url;
    std::optional<std::string> token;
  } cases[] = {
      {"no address", "", "tok"},
      {"no token", "http://127.0.0.1:1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_clock.clear_sleeps();
    m_sink = std::make_shared<RecordingSink>();
    m_state->set_api_url(c.url);
    m_state->set_auth_token(c.token);
    // The state is complete before the loop is spawned, since the loop reads it from then on.
    m_state->running.store(true);
    stop_in_wait(3);
    desktop::services::sse::spawn_sse_loop(*m_state, deps());
    wait_for_end();
    EXPECT_EQ(m_clock.sleeps(), seconds_list({5, 5, 5}));
    EXPECT_EQ(m_sink->states(), std::vector<std::string>{"Disconnected"});
    EXPECT_TRUE(m_logs.has(util::LogLevel::Info,
                           "[SSE] Shutdown signal received while waiting for config"));
  }
  EXPECT_TRUE(m_server.requests().empty());
}

// An address the client cannot use fails before any request is made. That is kept apart from a
// failed connection: a fixed 5 s wait, an unchanged count, and neither "Error" nor "Disconnected"
// reported for the attempt.
TEST_F(SseLoopWorld, AStreamThatCannotBeMadeWaitsFiveSecondsWithTheCountKept) {
  m_state->set_api_url("ftp://127.0.0.1");
  m_state->set_auth_token("tok");
  m_state->running.store(true);
  // Once the address is right again, the count is still where the failures found it.
  m_clock.on_sleep([this, count = std::make_shared<int>(0)](std::chrono::nanoseconds) {
    // The address is put right during the second wait, so the third attempt reaches the server and
    // is dropped. Its wait is 2 s with retry_count=1; had the two earlier failures been counted,
    // it would be 8 s with a count of 3. The third wait then brings the stop.
    ++*count;
    if (*count == 2) m_state->set_api_url(m_server.base_url());
    if (*count == 3) desktop::stop_sse_connection(*m_state);
  });
  m_server.script_live_stream({.end = End::Drop});
  desktop::services::sse::spawn_sse_loop(*m_state, deps());
  wait_for_end();
  EXPECT_EQ(m_clock.sleeps(), seconds_list({5, 5, 2}));
  EXPECT_EQ(log_count("[SSE] Reconnecting in 2s (retry_count=1)"), 1);
  EXPECT_TRUE(m_logs.mentions("[SSE ERROR] Failed to create EventSource: "));
  EXPECT_EQ(m_sink->states(), (std::vector<std::string>{"Connecting", "Connecting", "Connecting",
                                                        "Error", "Disconnected", "Disconnected"}));
}

// The wait after a failed creation can be ended by a stop like the others, and it logs a line of
// its own, which tells it apart from the reconnect back-off.
TEST_F(SseLoopWorld, AStopDuringTheCreationBackOffEndsTheLoop) {
  m_state->set_api_url("not a url");
  m_state->set_auth_token("tok");
  m_state->running.store(true);
  stop_in_wait(1);
  desktop::services::sse::spawn_sse_loop(*m_state, deps());
  wait_for_end();
  EXPECT_TRUE(
      m_logs.has(util::LogLevel::Info, "[SSE] Shutdown signal during EventSource error backoff"));
  EXPECT_EQ(m_sink->states(), (std::vector<std::string>{"Connecting", "Disconnected"}));
}

TEST_F(SseLoopWorld, AStopWakesAnOpenStreamAtOnce) {
  start_loop();
  // Connected once the stream's first keep-alive arrived.
  ASSERT_TRUE(m_sink->wait_for_state("Connected", 10s));
  EXPECT_TRUE(m_state->connected.load());
  // Real time is measured here, not the fake clock's, because the claim is that the stop
  // interrupts a blocked read.
  const auto asked = std::chrono::steady_clock::now();
  desktop::stop_sse_connection(*m_state);
  wait_for_end();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_FALSE(m_state->connected.load());
  // A requested stop is no failure: there is no back-off wait, and the states below hold no
  // "Error".
  EXPECT_TRUE(m_clock.sleeps().empty());
  EXPECT_EQ(m_sink->states(),
            (std::vector<std::string>{"Connecting", "Connected", "Disconnected"}));
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info,
                         "[SSE] Shutdown signal received, closing SSE stream gracefully"));
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[SSE] Stop requested (shutdown signal sent)"));
  // The server must see the connection go as well, so the client has closed it and not merely
  // stopped reading.
  EXPECT_TRUE(m_server.wait_for_live_streams(0, 10s));
}

TEST_F(SseLoopWorld, ADroppedStreamClearsTheConnectedFlag) {
  // The check runs inside the back-off wait, which shows that the flag is cleared before the loop
  // sleeps and not only when it ends. The callback is set before the loop starts, so the first
  // wait cannot be missed.
  m_clock.on_sleep([this](std::chrono::nanoseconds) {
    EXPECT_FALSE(m_state->connected.load());
    desktop::stop_sse_connection(*m_state);
  });
  start_loop();
  ASSERT_TRUE(m_sink->wait_for_state("Connected", 10s));
  EXPECT_TRUE(m_state->connected.load());
  m_server.drop_live_streams();
  wait_for_end();
  EXPECT_TRUE(m_logs.has(util::LogLevel::Warn, "[SSE ERROR] Error: stream closed by server"));
  EXPECT_EQ(m_sink->states(), (std::vector<std::string>{"Connecting", "Connected", "Error",
                                                        "Disconnected", "Disconnected"}));
}

// Headers alone, or not even those, are no connection: without an event or a comment within
// the time-out the attempt fails and backs off like any other.
TEST_F(SseLoopWorld, AStreamThatNeverSpeaksIsNeverConnected) {
  for (const bool headers : {true, false}) {
    SCOPED_TRACE(headers ? "headers, then nothing" : "no headers");
    m_server.reset();
    m_clock.clear_sleeps();
    m_sink = std::make_shared<RecordingSink>();
    for (int i = 0; i < 2; ++i) {
      if (headers) {
        // Open until the server goes, and not a byte of it.
        m_server.script_live_stream({.end = End::Drop, .drop_after = std::chrono::hours(1)});
      } else {
        m_server.script("GET", "/api/sync/events", TestResponse{.delay = std::chrono::hours(1)});
      }
    }
    // The log keeps its lines from the first case, so the second has to compare against the number
    // found at its start.
    const int gave_up_before =
        log_count("[SSE ERROR] No event or comment within 20s; giving up on the stream");
    stop_in_wait(2);
    start_loop();
    // Each attempt outlasts the time-out on the loop's clock once the server has it.
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
      // This limit is in real time, as the request travels over a real socket. The fake clock may
      // move only once the server has the request; moved earlier, the time could pass before the
      // attempt began and its time-out would not run out.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (m_server.requests("GET", "/api/sync/events").size() < attempt &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      ASSERT_EQ(m_server.requests("GET", "/api/sync/events").size(), attempt);
      // One second past the time-out makes 21 s, which is still below the 30 s that would reset
      // the count. The waits therefore grow from 2 s to 4 s.
      m_clock.advance(desktop::services::sse::kFirstEventTimeout + 1s);
    }
    wait_for_end();
    EXPECT_EQ(m_clock.sleeps(), seconds_list({2, 4}));
    auto expected = failed_attempts(2);
    expected.emplace_back("Disconnected");
    EXPECT_EQ(m_sink->states(), expected);
    EXPECT_EQ(log_count("[SSE ERROR] No event or comment within 20s; giving up on the stream"),
              gave_up_before + 2);
    EXPECT_FALSE(m_state->connected.load());
  }
}

// The second server differs only in its port, which is enough to make it another origin. The
// refusal is then treated as an ordinary failed attempt, with an error and a back-off.
TEST_F(SseLoopWorld, ARedirectToAnotherOriginIsRefused) {
  HttpTestServer other;
  other.on("GET", "/api/sync/events",
           TestResponse{.body = ": hi\n\n", .content_type = "text/event-stream"});
  m_server.script("GET", "/api/sync/events",
                  TestResponse::redirect(other.url("/api/sync/events"), 307));
  stop_in_wait(1);
  start_loop();
  wait_for_end();
  // The redirect is refused before anything is sent to its target, so the bearer token does not
  // reach the other server.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(m_logs.mentions("[SSE ERROR] Error: redirect to another origin refused (" +
                              other.base_url() + ")"));
  auto expected = failed_attempts(1);
  expected.emplace_back("Disconnected");
  EXPECT_EQ(m_sink->states(), expected);
}

// Two devices of one account; the client of A watches.
TEST_F(SseWorld, FakeSseTakeoverReachesTheOldOwnersClient) {
  // Both tokens lead to the same account; without that, B could not take over A's session.
  m_server.accounts().alias("tok-a", "acct");
  m_server.accounts().alias("tok-b", "acct");
  util::HttpClient http;
  const auto post = [&](const std::string& path, const std::string& token, std::string body,
                        std::string device_id, std::string device_name) {
    util::HttpRequest request;
    request.method = util::HttpMethod::Post;
    request.url = m_server.url(path);
    request.headers.add("Authorization", "Bearer " + token);
    request.headers.add("X-Device-ID", std::move(device_id));
    request.headers.add("X-Device-Name", std::move(device_name));
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    auto reply = http.send(request);
    EXPECT_TRUE(reply.has_value());
    // A failed request gives a null value instead of reading an absent reply, so the failure is
    // reported and the test can go on to its own checks.
    return reply ? nlohmann::json::parse(reply->body) : nlohmann::json();
  };
  // A runs a session and listens.
  post(
      "/api/sync/push", "tok-a",
      R"({"operations":[{"id":"o1","entity_type":"focus_session","entity_id":"s-1","operation":"create","data":"x","updated_at":"2024-05-01T10:00:00+00:00"}]})",
      "dev-a", "Laptop A");
  // Should the loop refresh its token, it still gets A's and stays the same client.
  m_tokens->answer_token("tok-a");
  m_clock.on_sleep([this](std::chrono::nanoseconds) { desktop::stop_sse_connection(*m_state); });
  start_loop("tok-a");
  // The takeover must wait until A's stream is open, so that there is a listener when the event is
  // sent.
  ASSERT_TRUE(m_server.wait_for_live_streams(1, std::chrono::seconds(10)));

  const auto reply = post("/api/sync/takeover-session", "tok-b",
                          R"({"device_id":"dev-b","device_name":"Desk B"})", "dev-b", "Desk B");
  // The pushed operation does not contain this name; the server has it from the X-Device-Name
  // header of A's push.
  EXPECT_EQ(reply["transferred_from"], "Laptop A");
  // The event reaches A's client; then a drop ends the loop at its next wait.
  ASSERT_TRUE(m_sink->wait_for_others(2, std::chrono::seconds(10)));
  m_server.drop_live_streams();
  wait_for_end();
  const auto sent = m_sink->others();
  ASSERT_EQ(sent.size(), 2u);
  // Here the message names its source device, so the transfer carries "Desk B" and not the general
  // "another device".
  EXPECT_EQ(sent[0], (SentEvent{"session-transferred", R"({"transferred_to":"Desk B"})"}));
  EXPECT_EQ(sent[1].name, "sync-update");
  const auto update = nlohmann::json::parse(sent[1].payload);
  EXPECT_EQ(update["entity_types"], nlohmann::json::array({"session_transferred"}));
  EXPECT_EQ(update["source_device"], "Desk B");
  EXPECT_EQ(update["timestamp"], "2024-05-01T10:00:00Z");
}

}  // namespace
}  // namespace lumenwick::test

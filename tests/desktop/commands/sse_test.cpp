// The live-event commands through the dispatcher, and the stops of the exit and the tray.
#include "desktop/commands/sse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/lib.hpp"
#include "desktop/tray.hpp"
#include "shell/app.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/desktop/services/sse/sse_world.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using End = LiveStreamScript::End;

// Collects what is written to the Out stream through the process-wide line sink while the object
// lives. The sink's callback holds `this`, so the object must stay where it was built, and the
// mutex guards the lines because commands and the loop can write from other threads while a test
// reads.
class Stdout {
 public:
  Stdout() {
    m_previous = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      std::lock_guard lock(m_mutex);
      if (stream == util::Stream::Out) m_lines.emplace_back(text);
    });
  }
  // Putting the previous sink back ends the use of the callback, which would otherwise point at a
  // destroyed object.
  ~Stdout() { util::set_line_sink(m_previous); }
  // Returns a copy taken under the lock, so a test can compare it while more lines arrive.
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  util::LineSink m_previous;
};

class SseCommands : public SseWorld {
 protected:
  void SetUp() override {
    SseWorld::SetUp();
    auto registry = std::make_shared<shell::ipc::Registry>();
    // The clock is passed as a pointer. It belongs to the base class, so it outlives the harness,
    // which is a member of this class.
    desktop::commands::register_sse_commands(
        *registry,
        {.tokens = m_tokens, .base_url = m_server.base_url(), .events = m_sink, .clock = &m_clock});
    m_harness = std::make_unique<CommandHarness>(std::move(registry));
    // This is the same state object the commands change, which lets the tests look at the flags,
    // the stored URL and token, and the list of loops directly.
    m_state = m_harness->app().state<desktop::SseState>();
    ASSERT_TRUE(m_state);
  }
  void TearDown() override {
    // The base is torn down first, while the application and its state still exist; only then does
    // the harness go.
    SseWorld::TearDown();
    m_harness.reset();
  }

  std::string call(const char* name) { return m_harness->call(name).answer; }

  // Declared before the harness, so the sink is already in place when SetUp builds the application
  // and stays until after it is gone.
  Stdout m_stdout;
  std::unique_ptr<CommandHarness> m_harness;
};

TEST_F(SseCommands, AStartPrintsItsStepsAndRunsOneLoop) {
  m_tokens->answer_token("abcd");
  EXPECT_EQ(call("start_sse"), ok_answer(R"("started")"));
  // The token "abcd" appears here only as its length, 4. The whole list is compared, so an added,
  // missing or reordered line fails the test.
  EXPECT_EQ(m_stdout.lines(), (std::vector<std::string>{
                                  "[SSE] === Starting SSE connection ===",
                                  "[SSE] Fetching auth token...",
                                  "[SSE] Token obtained successfully (length: 4)",
                                  "[SSE] Setting API URL: " + m_server.base_url(),
                                  "[SSE] Spawning background connection task...",
                                  "[SSE] Connection started successfully",
                              }));
  // The start answers before the connection is up, so the test waits for the state event before
  // asking for the flag.
  ASSERT_TRUE(m_sink->wait_for_state("Connected", 10s));
  EXPECT_EQ(call("is_sse_connected"), ok_answer("true"));
  EXPECT_EQ(call("start_sse"), ok_answer(R"("already_running")"));
  EXPECT_EQ(m_stdout.lines().back(), "[SSE] Already running, skipping start");
  // The refused second start returned before it fetched a token or opened a connection: both
  // counts are still 1.
  EXPECT_EQ(m_tokens->calls(), 1);
  EXPECT_EQ(m_server.requests("GET", "/api/sync/events").size(), 1u);
  // Nothing of the token reaches the output.
  for (const auto& line : m_stdout.lines()) EXPECT_EQ(line.find("abcd"), std::string::npos);

  EXPECT_EQ(call("stop_sse"), ok_answer("null"));
  EXPECT_EQ(m_stdout.lines().back(), "[SSE] Stopping SSE connection...");
  // The stop's answer does not mean that the loop is over, so its end is awaited before the flag
  // is read.
  wait_for_end();
  EXPECT_EQ(call("is_sse_connected"), ok_answer("false"));
}

TEST_F(SseCommands, TwoConcurrentStartsGiveOneLoop) {
  // Both calls are in flight together, since start() hands back a pending call instead of waiting
  // for the answer.
  const auto first = m_harness->start("start_sse");
  const auto second = m_harness->start("start_sse");
  std::vector<std::string> answers{first->wait_for(20s).value_or(""),
                                   second->wait_for(20s).value_or("")};
  // Either call may win, so the answers are sorted before the comparison; "already_running" comes
  // before "started". A call that timed out gives an empty string and fails the comparison.
  std::ranges::sort(answers);
  EXPECT_EQ(answers, (std::vector<std::string>{ok_answer(R"("already_running")"),
                                               ok_answer(R"("started")")}));
  ASSERT_TRUE(m_server.wait_for_live_streams(1, 10s));
  EXPECT_EQ(m_server.requests("GET", "/api/sync/events").size(), 1u);
}

// The token is fetched before anything is stored, so a failure leaves the running flag false, the
// URL empty and no loop in the list. Each command puts its own prefix before the same token error.
TEST_F(SseCommands, SignedOutTheStartFailsAndChangesNothing) {
  m_tokens->answer_error("Not signed in");
  EXPECT_EQ(call("start_sse"), err_answer("Token error: Not signed in"));
  EXPECT_EQ(m_stdout.lines().back(), "[SSE] ERROR: Failed to get token: Not signed in");
  EXPECT_EQ(call("is_sse_connected"), ok_answer("false"));
  EXPECT_FALSE(m_state->running.load());
  EXPECT_EQ(m_state->api_url_now(), "");
  EXPECT_TRUE(m_state->loops.empty());
  EXPECT_EQ(call("update_sse_token"), err_answer("Failed to get auth token: Not signed in"));
}

TEST_F(SseCommands, AnAlways401ServerFromAFreshStart) {
  m_server.script("GET", "/api/sync/events", TestResponse::json("{}", 401), 0);
  // The stop arrives in the eighth wait, which bounds a loop that would otherwise go on retrying.
  stop_in_wait(8);
  EXPECT_EQ(call("start_sse"), ok_answer(R"("started")"));
  wait_for_end();
  // The wait doubles from 2 s and is capped at 120 s: after 64 comes 120 instead of 128, and it
  // stays there.
  EXPECT_EQ(m_clock.sleeps(), seconds_list({2, 4, 8, 16, 32, 64, 120, 120}));
  auto expected = failed_attempts(8);
  expected.emplace_back("Disconnected");
  EXPECT_EQ(m_sink->states(), expected);
  EXPECT_EQ(log_count("[SSE] Auth error (401), refreshing token before reconnect"), 8);
  // One token for the start and one after each of the eight 401 answers make nine.
  EXPECT_EQ(m_tokens->calls(), 9);
}

// With an application of the test's own, on a clock of the test's own.
class SseCommandsRealWait : public SseWorld {};

TEST_F(SseCommandsRealWait, AStopDuringTheLongestBackOffEndsTheLoopAtOnce) {
  // The 120 s wait is a real one; every shorter one passes at once.
  class HalfRealClock final : public util::Clock {
   public:
    util::Instant now() const override { return m_fake.now(); }
    util::MonotonicTime monotonic() const override { return m_fake.monotonic(); }
    bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop) override {
      if (d < 120s) return m_fake.sleep_for(d, stop);
      {
        // The flag is raised just before the real wait begins, so the stop may come a moment
        // earlier than the wait. A stop token keeps the request, so it is not lost.
        std::lock_guard lock(m_mutex);
        m_in_long_wait = true;
      }
      m_changed.notify_all();
      return util::real_clock().sleep_for(d, stop);
    }
    bool wait_for_long_wait() {
      std::unique_lock lock(m_mutex);
      // The predicate covers a notification sent before this wait started; the 20 s limit turns a
      // loop that never gets there into a failure.
      return m_changed.wait_for(lock, 20s, [&] { return m_in_long_wait; });
    }

   private:
    mutable FakeClock m_fake;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_in_long_wait = false;
  } clock;
  auto registry = std::make_shared<shell::ipc::Registry>();
  desktop::commands::register_sse_commands(
      *registry,
      {.tokens = m_tokens, .base_url = m_server.base_url(), .events = m_sink, .clock = &clock});
  // Built after the clock its commands point to, and therefore destroyed before it.
  CommandHarness harness(std::move(registry));
  auto state = harness.app().state<desktop::SseState>();
  m_server.script("GET", "/api/sync/events", TestResponse::json("{}", 500), 0);

  EXPECT_EQ(harness.call("start_sse").answer, ok_answer(R"("started")"));
  ASSERT_TRUE(clock.wait_for_long_wait());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.call("stop_sse").answer, ok_answer("null"));
  ASSERT_TRUE(desktop::join_sse_loops(*state, 10s));
  // Measured from before the stop command, so the 100 ms cover the command, the waking of the loop
  // and its join, against a wait of 120 s.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 100ms);
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[SSE] Shutdown signal during reconnect backoff"));
  EXPECT_EQ(m_sink->states().back(), "Disconnected");
}

TEST_F(SseCommands, AStopThenAStartAtOnceLeavesOneLoopAndOneConnection) {
  EXPECT_EQ(call("start_sse"), ok_answer(R"("started")"));
  ASSERT_TRUE(m_server.wait_for_live_streams(1, 10s));
  const auto stop = m_harness->start("stop_sse");
  const auto start = m_harness->start("start_sse");
  EXPECT_EQ(stop->wait_for(20s), ok_answer("null"));
  const auto answer = start->wait_for(20s);
  // Whichever ran first, one loop is left wanting the stream.
  const bool restarted = answer == ok_answer(R"("started")");
  // A start that ran before the stop found the loop still running and was refused; the stop then
  // ended that loop.
  if (!restarted) {
    EXPECT_EQ(answer, ok_answer(R"("already_running")"));
  }
  {
    // The list of loops is read under the stop mutex. After a restart one unfinished loop must
    // remain, the new one; after a refused start none.
    std::unique_lock lock(m_state->stop.mutex);
    EXPECT_TRUE(m_state->stop.wake.wait_for(lock, 10s, [&] {
      return std::ranges::count_if(m_state->loops, [](const auto& loop) {
               return !loop.finished->load();
             }) == (restarted ? 1 : 0);
    }));
  }
  if (!restarted) return;
  // The new connection is logged before it is served, so once it is there only the old
  // stream's going remains to wait for.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The first connection counts too, so the new one is the second request. The deadline keeps a
  // missing reconnect from hanging the test.
  while (m_server.requests("GET", "/api/sync/events").size() < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(m_server.requests("GET", "/api/sync/events").size(), 2u);
  EXPECT_TRUE(m_server.wait_for_live_streams(1, 10s));
  EXPECT_TRUE(m_state->running.load());
}

TEST_F(SseCommands, ANewTokenWaitsForTheNextConnection) {
  m_tokens->answer_token("tok-1");
  EXPECT_EQ(call("start_sse"), ok_answer(R"("started")"));
  ASSERT_TRUE(m_server.wait_for_live_streams(1, 10s));
  m_tokens->answer_token("tok-2");
  // Only the stored token changes: the stream stays open, no second request is made and no further
  // state is sent.
  EXPECT_EQ(call("update_sse_token"), ok_answer("null"));
  EXPECT_EQ(m_state->auth_token_now(), "tok-2");
  EXPECT_EQ(m_server.open_live_streams(), 1);
  EXPECT_EQ(m_server.requests("GET", "/api/sync/events").size(), 1u);
  ASSERT_TRUE(m_sink->wait_for_state("Connected", 10s));
  EXPECT_EQ(m_sink->states(), (std::vector<std::string>{"Connecting", "Connected"}));

  // Once the stream drops, the next connection carries the new token.
  m_clock.on_sleep([this](std::chrono::nanoseconds) { m_clock.on_sleep({}); });
  m_server.drop_live_streams();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (m_server.requests("GET", "/api/sync/events").size() < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  const auto sent = m_server.requests("GET", "/api/sync/events");
  ASSERT_EQ(sent.size(), 2u);
  // The header is fixed when a connection is made, so the first request keeps tok-1 and only the
  // reconnect sends tok-2.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-2");
}

// The exit request and the tray's Quit, through their real handlers.
class SseShutdown : public SseCommands {};

TEST_F(SseShutdown, AnExitRequestStopsAndJoinsTheLoop) {
  EXPECT_EQ(call("start_sse"), ok_answer(R"("started")"));
  ASSERT_TRUE(m_server.wait_for_live_streams(1, 10s));
  desktop::handle_run_event(m_harness->app(), {shell::RunEvent::Kind::ExitRequested, 0});
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[SSE] Stop requested (shutdown signal sent)"));
  // No wait is needed here, because the exit handler returns only after the loop has been joined;
  // the lock is the one that guards the list.
  std::lock_guard lock(m_state->stop.mutex);
  EXPECT_TRUE(m_state->loops.empty());  // joined, not left behind
  EXPECT_FALSE(m_state->connected.load());
}

TEST_F(SseShutdown, TheTraysQuitStopsTheLoop) {
  EXPECT_EQ(call("start_sse"), ok_answer(R"("started")"));
  ASSERT_TRUE(m_server.wait_for_live_streams(1, 10s));
  // The tray's call asks the loop to stop; the join is left to the exit event below.
  desktop::make_app_tray_host(m_harness->app())->stop_live_events();
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[SSE] Stop requested (shutdown signal sent)"));
  // The exit that Quit requests afterwards joins it.
  desktop::handle_run_event(m_harness->app(), {shell::RunEvent::Kind::ExitRequested, 0});
  std::lock_guard lock(m_state->stop.mutex);
  EXPECT_TRUE(m_state->loops.empty());
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[SSE] Connection loop ended gracefully"));
}

}  // namespace
}  // namespace lumenwick::test

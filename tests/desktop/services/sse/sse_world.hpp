#pragma once

// The live-event client's surroundings: the fake API server, a fake clock whose sleeps can stop
// the loop, a recording event sink and a counting token provider.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "desktop/common/state.hpp"
#include "desktop/services/sse/loop.hpp"
#include "tests/desktop/services/sync/sync_fixture.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_token_provider.hpp"

namespace lumenwick::test {

struct SentEvent {
  std::string name;
  std::string payload;  // compact JSON
  friend bool operator==(const SentEvent&, const SentEvent&) = default;
};

class RecordingSink final : public desktop::services::sse::EventSink {
 public:
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back({std::string(event), payload.dump()});
    }
    m_changed.notify_all();
  }
  // Waits, at most `limit` of real time, until `state` was reported.
  bool wait_for_state(const std::string& state, std::chrono::milliseconds limit) {
    const std::string payload = nlohmann::json(state).dump();
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
      return std::ranges::any_of(m_events, [&](const SentEvent& e) {
        return e.name == "sse-state" && e.payload == payload;
      });
    });
  }
  // Waits, at most `limit` of real time, until `count` events other than states were sent.
  bool wait_for_others(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
      return std::ranges::count_if(m_events, [](const SentEvent& e) {
               return e.name != "sse-state";
             }) >= static_cast<std::ptrdiff_t>(count);
    });
  }
  std::vector<SentEvent> all() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // The reported states, in order.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& event : all()) {
      if (event.name == "sse-state") out.push_back(nlohmann::json::parse(event.payload));
    }
    return out;
  }
  // Everything but the states.
  std::vector<SentEvent> others() const {
    std::vector<SentEvent> out;
    for (const auto& event : all()) {
      if (event.name != "sse-state") out.push_back(event);
    }
    return out;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<SentEvent> m_events;
};

// The states of one attempt that failed; "Connected" only when the server was heard first.
inline std::vector<std::string> failed_attempt(bool heard) {
  if (!heard) return {"Connecting", "Error", "Disconnected"};
  return {"Connecting", "Connected", "Error", "Disconnected"};
}

// `n` rounds of the states an attempt reports that never heard the server.
inline std::vector<std::string> failed_attempts(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    for (auto& state : failed_attempt(false)) out.push_back(std::move(state));
  }
  return out;
}

inline std::vector<std::chrono::nanoseconds> seconds_list(std::initializer_list<int> values) {
  std::vector<std::chrono::nanoseconds> out;
  for (int value : values) out.emplace_back(std::chrono::seconds(value));
  return out;
}

class SseWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.start().has_value());
    m_server.set_clock(m_clock);
  }
  void TearDown() override {
    desktop::stop_sse_connection(*m_state);
    EXPECT_TRUE(desktop::join_sse_loops(*m_state, std::chrono::seconds(10)));
  }

  // Stops the loop in its `n`th wait.
  void stop_in_wait(int n) {
    // The clock calls a copy of its hook, so the count lives outside it.
    m_clock.on_sleep([this, n, count = std::make_shared<int>(0)](std::chrono::nanoseconds) {
      if (++*count == n) desktop::stop_sse_connection(*m_state);
    });
  }

  desktop::services::sse::LoopDeps deps() {
    return {.events = m_sink,
            .tokens = m_tokens,
            .clock = &m_clock,
            .http = desktop::services::sse::loop_http_options()};
  }

  // Starts a loop as a start would, with the fake server's address and `token`.
  void start_loop(std::string token = "tok") {
    m_state->set_api_url(m_server.base_url());
    m_state->set_auth_token(std::move(token));
    m_state->running.store(true);
    desktop::services::sse::spawn_sse_loop(*m_state, deps());
  }
  // Waits for every loop to end; the hooks above end them.
  void wait_for_end() { ASSERT_TRUE(desktop::join_sse_loops(*m_state, std::chrono::seconds(20))); }

  int log_count(const std::string& text) const {
    int count = 0;
    for (const auto& line : m_logs.lines()) count += line.text == text ? 1 : 0;
    return count;
  }

  LogCapture m_logs;
  FakeApiServer m_server;
  FakeClock m_clock;
  std::shared_ptr<FakeTokenProvider> m_tokens = std::make_shared<FakeTokenProvider>("tok-fresh");
  std::shared_ptr<RecordingSink> m_sink = std::make_shared<RecordingSink>();
  std::shared_ptr<desktop::SseState> m_state = desktop::SseState::make();
};

}  // namespace lumenwick::test

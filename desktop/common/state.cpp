/*
 * Serves lock waiters by ticket number, and keeps and shuts down the shared live-event state.
 * Shutdown takes two calls: stop_sse_connection asks the loops to end without waiting, then
 * join_sse_loops waits and collects those that did. Both work under stop.mutex, which is separate
 * from the lock over address and token.
 */
#include "desktop/common/state.hpp"

#include <algorithm>

#include "core/util/line_sink.hpp"

namespace lumenwick::desktop {

void FifoLock::lock() {
  std::unique_lock guard(m_mutex);
  const std::uint64_t ticket = m_next_ticket++;
  // The first caller draws 0 while m_serving is 0 and passes at once; the second draws 1 and
  // sleeps until an unlock raises m_serving to 1.
  m_turn.wait(guard, [&] { return m_serving == ticket; });
}

void FifoLock::unlock() {
  {
    std::lock_guard guard(m_mutex);
    ++m_serving;
  }
  // Every waiter checks its ticket; only the next one goes on.
  m_turn.notify_all();
}

std::uint64_t FifoLock::queued() const {
  std::lock_guard guard(m_mutex);
  return m_next_ticket - m_serving;
}

std::shared_ptr<SseState> SseState::make() { return std::make_shared<SseState>(); }

void SseState::set_api_url(std::string url) {
  std::unique_lock guard(lock);
  api_url = std::move(url);
}

void SseState::set_auth_token(std::optional<std::string> token) {
  std::unique_lock guard(lock);
  auth_token = std::move(token);
}

std::string SseState::api_url_now() {
  std::shared_lock guard(lock);
  return api_url.value_or("");
}

std::optional<std::string> SseState::auth_token_now() {
  std::shared_lock guard(lock);
  return auth_token;
}

void stop_sse_connection(SseState& state) {
  {
    // Under the lock a loop registers with, so no loop started before this call misses it.
    std::lock_guard guard(state.stop.mutex);
    state.running.store(false);
    ++state.stop.stops;
    // Stop callbacks registered on a loop's token run right here, on this thread, with stop.mutex
    // held, so they must not take that mutex.
    for (auto& loop : state.loops) loop.thread.request_stop();
  }
  state.stop.wake.notify_all();
  util::log_line(util::LogLevel::Info, "lumenwick_desktop_lib::services::sse",
                 "[SSE] Stop requested (shutdown signal sent)");
}

bool join_sse_loops(SseState& state, std::chrono::milliseconds limit) {
  std::vector<SseState::Loop> done;
  bool all = false;
  {
    std::unique_lock guard(state.stop.mutex);
    all = state.stop.wake.wait_for(guard, limit, [&state] {
      // With no loops this holds at once, and the call returns true without waiting.
      return std::ranges::all_of(state.loops,
                                 [](const auto& loop) { return loop.finished->load(); });
    });
    for (auto it = state.loops.begin(); it != state.loops.end();) {
      if (it->finished->load()) {
        // Moved out before the erase, because destroying the jthread here would join it while
        // stop.mutex is held.
        done.push_back(std::move(*it));
        it = state.loops.erase(it);
      } else {
        ++it;
      }
    }
  }
  done.clear();  // joins, outside the lock: a loop's last steps may still take it
  return all;
}

}  // namespace lumenwick::desktop

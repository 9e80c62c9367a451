#include "desktop/common/state.hpp"

#include "shell/logging.hpp"

namespace lumenwick::desktop {

void FifoLock::lock() {
  std::unique_lock guard(m_mutex);
  const std::uint64_t ticket = m_next_ticket++;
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

void stop_sse_connection(SseState& state) {
  state.running.store(false);
  {
    std::lock_guard lock(state.stop.mutex);
    ++state.stop.stops;
  }
  state.stop.wake.notify_all();
  shell::logging::get("lumenwick_desktop_lib::sse")
      ->info("[SSE] Stop requested (shutdown signal sent)");
}

}  // namespace lumenwick::desktop

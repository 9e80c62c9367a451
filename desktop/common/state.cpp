#include "desktop/common/state.hpp"

#include "shell/logging.hpp"

namespace lumenwick::desktop {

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

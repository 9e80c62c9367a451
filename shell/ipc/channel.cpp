#include "shell/ipc/channel.hpp"

#include <atomic>
#include <string>

#include "shell/app.hpp"

namespace lumenwick::shell::ipc {

struct Channel::State {
  App& app;
  std::string label;
  std::uint64_t generation;
  std::uint64_t callback;
  std::atomic<bool> closed = false;

  void close() {
    if (closed.exchange(true)) return;
    app.post_to_main([&app = app, label = label, generation = generation, callback = callback] {
      if (Window* window = app.window(label)) window->release(generation, callback);
    });
  }

  ~State() { close(); }
};

Channel::Channel(App& app, const Window& window, std::uint64_t callback)
    : m_state(std::make_shared<State>(app, window.label(), window.page_generation(), callback)) {}

void Channel::send(nlohmann::json message) const {
  if (m_state->closed.load()) return;
  m_state->app.post_to_main([state = m_state, message = std::move(message)] {
    if (Window* window = state->app.window(state->label)) {
      window->deliver(state->generation, state->callback, message);
    }
  });
}

void Channel::close() const { m_state->close(); }

}  // namespace lumenwick::shell::ipc

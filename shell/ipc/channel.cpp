/*
 * Carries messages from any thread to a callback in a page by posting closures to the main thread,
 * which looks the window up by its label each time. Copies of a Channel share one State, whose
 * closed flag stops later sends and lets the release be posted once.
 */
#include "shell/ipc/channel.hpp"

#include <atomic>
#include <charconv>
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
    // The exchange lets one caller through, so a close() followed by the destructor posts a single
    // release.
    if (closed.exchange(true)) return;
    // Captures copies instead of `this`: the destructor calls close() too, and the State is gone
    // by the time such a closure runs.
    app.post_to_main([&app = app, label = label, generation = generation, callback = callback] {
      if (Window* window = app.window(label)) window->release(generation, callback);
    });
  }

  ~State() { close(); }
};

std::optional<std::uint64_t> channel_id(const nlohmann::json& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first character that is no digit, so "__CHANNEL__:12x" is refused by
  // the end check; an id beyond 64 bits is refused by the error.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return id;
}

namespace {

struct ChannelArg {
  using Value = std::uint64_t;
  static util::Result<std::uint64_t> read(const nlohmann::json& value) {
    const auto id = channel_id(value);
    if (!id) return std::unexpected(util::Error{"expected a channel (\"__CHANNEL__:<id>\")"});
    return *id;
  }
};

}  // namespace

util::Result<Channel> Channel::from_arg(const Invoke& call, std::string_view key) {
  LW_TRY_ASSIGN(auto id, call.arguments().required<ChannelArg>(key));
  return Channel(call.app, call.window, id);
}

Channel::Channel(App& app, const Window& window, std::uint64_t callback)
    : m_state(std::make_shared<State>(app, window.label(), window.page_generation(), callback)) {}

void Channel::send(nlohmann::json message) const {
  if (m_state->closed.load()) return;
  // The closure's share of the State keeps the callback from being released by the last Channel
  // going away while this message is still queued.
  m_state->app.post_to_main([state = m_state, message = std::move(message)] {
    if (Window* window = state->app.window(state->label)) {
      window->deliver(state->generation, state->callback, message);
    }
  });
}

void Channel::close() const { m_state->close(); }

}  // namespace lumenwick::shell::ipc

#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/util/result.hpp"

namespace lumenwick::shell {
class App;
class Window;
}  // namespace lumenwick::shell

namespace lumenwick::shell::ipc {

struct Invoke;

// The callback id of a channel argument, which travels as "__CHANNEL__:<id>".
std::optional<std::uint64_t> channel_id(const nlohmann::json& value);

// A page's callback, passed as a command argument, that the back end sends messages to
// (the updater's download progress). Messages from one thread arrive in the order sent. The
// callback is released on close() or when the last copy goes; a page that loads a new document
// has lost it, and later messages are dropped.
class Channel {
 public:
  Channel(App& app, const Window& window, std::uint64_t callback);
  // The channel the calling page passed under `key`.
  static util::Result<Channel> from_arg(const Invoke& call, std::string_view key);

  // Any thread.
  void send(nlohmann::json message) const;
  void close() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace lumenwick::shell::ipc

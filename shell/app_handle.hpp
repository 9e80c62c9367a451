#pragma once

// What the application's commands and services may do with the application and its windows,
// without GTK or WebKit: the application object and its windows implement these, so code that
// only needs state, the runtime, events and window visibility compiles against this header.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/util/result.hpp"
#include "shell/state.hpp"

namespace lumenwick::shell {

// One toplevel window. GUI thread only.
class WindowHandle {
 public:
  virtual const std::string& label() const = 0;
  virtual util::Result<void> show() = 0;
  virtual util::Result<void> hide() = 0;
  virtual util::Result<void> set_focus() = 0;
  virtual bool is_visible() const = 0;
  // Sends an event to every listener of every window.
  virtual void emit(std::string event, nlohmann::json payload = nullptr) = 0;

 protected:
  ~WindowHandle() = default;
};

class AppHandle {
 public:
  // --- any thread ---

  // The shared state of type T; null when none was registered.
  template <typename T>
  std::shared_ptr<T> state() const {
    return shared_states().template try_get<T>();
  }

  // Runs `task` on the asynchronous runtime.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `task` on the GUI thread: at once when called there, else queued in order.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Every listener in every window.
  virtual void emit(std::string event, nlohmann::json payload = nullptr) = 0;
  // Listeners in window `label` and listeners elsewhere that asked for that label.
  virtual void emit_to(std::string label, std::string event, nlohmann::json payload = nullptr) = 0;
  virtual bool on_main_thread() const = 0;

  // --- GUI thread only ---

  // Null when no window has that label.
  virtual WindowHandle* window(std::string_view label) const = 0;

 protected:
  ~AppHandle() = default;
  virtual const StateRegistry& shared_states() const = 0;
};

}  // namespace lumenwick::shell

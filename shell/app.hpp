#pragma once

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/util/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/config.hpp"
#include "shell/events.hpp"
#include "shell/ipc/invoke.hpp"
#include "shell/plugins/plugin.hpp"
#include "shell/resources.hpp"
#include "shell/state.hpp"
#include "shell/window.hpp"

namespace lumenwick::shell {

class WebContext;
namespace ipc {
class Registry;
}

// What the event loop reports to the run-event callback.
struct RunEvent {
  enum class Kind {
    Ready,          // the windows of the configuration exist and the set-up hook has run
    ExitRequested,  // App::exit was called; the exit always goes on
    Exit,           // the last event before the process ends
  };
  Kind kind;
  int code = 0;  // ExitRequested and Exit
};

using SetupHook = std::function<util::Result<void>(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
// Consulted after the command registry. True when the handler took the call; false gives
// "Command {} not found".
using InvokeHandler = std::function<bool(ipc::Invoke&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

struct AppOptions {
  // The GtkApplication id; a second launch under the same session bus hands over to the first.
  std::string application_id;
  // The whole command line, kept for the set-up hook and restarts; GApplication sees only
  // argv[0] because it refuses options it does not know.
  std::vector<std::string> args;
  // Test builds only: WebKitWebDriver may drive the views.
  bool automation = false;
  // Release builds have no developer tools.
  bool release_build = true;
  // Off only by a test seam: pages may then leave our scheme, to test the page-origin rule.
  bool navigation_guard = true;
};

// Ends the start with one line on standard error and exit code 101.
[[noreturn]] void panic(std::string_view message);

// Flushes the logs and standard streams and ends the process at once: the runtime's workers
// are abandoned, never joined.
[[noreturn]] void end_process(int code);

// The one application: windows, shared state, plugins, events and the asynchronous runtime.
// Made by Builder::build and alive until the process ends.
class App final : public AppHandle {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- any thread ---

  const ShellContext& context() const { return m_context; }
  const AppOptions& options() const { return m_options; }

  template <typename T, typename... Args>
  bool manage(Args&&... args) {
    return m_states->manage<T>(std::forward<Args>(args)...);
  }
  template <typename T>
  bool manage_shared(std::shared_ptr<T> value) {
    return m_states->manage_shared<T>(std::move(value));
  }

  // What pages refer to by id between calls.
  ResourceTable& resources() { return m_resources; }

  // The asynchronous runtime: at least four workers, since some commands block for minutes.
  asio::thread_pool& runtime() { return m_runtime; }
  void spawn(std::function<void()> task) override;

  // Runs `task` on the GUI thread: at once when called there, else queued in order.
  void post_to_main(std::function<void()> task) override;

  // Every listener in every window.
  void emit(std::string event, nlohmann::json payload = nullptr) override;
  // Listeners in window `label` and listeners elsewhere that asked for that label.
  void emit_to(std::string label, std::string event, nlohmann::json payload = nullptr) override;

  // Requests the exit: on the GUI thread the run-event callback sees ExitRequested, then the
  // process ends with `code`. Returns at once.
  void exit(int code);

  bool on_main_thread() const override;

  // --- GUI thread only ---

  GtkApplication* gtk() const { return m_gtk; }
  // The application's commands; null when none were given.
  const ipc::Registry* commands() const { return m_commands.get(); }
  Window* window(std::string_view label) const override;
  std::vector<std::string> window_labels() const;
  util::Result<Window*> create_window(const WindowConfig& config, const ViewStart& start = {});
  EventListeners& listeners() { return m_listeners; }
  void emit_from_main(std::string_view event, const EventTarget& target,
                      const nlohmann::json& payload);

  // Runs the event loop; never returns. A second instance ends with GApplication's status.
  [[noreturn]] void run(RunEventHandler on_run_event);

 private:
  friend class Builder;
  friend class Window;
  App(ShellContext context, AppOptions options);

  const StateRegistry& shared_states() const override { return *m_states; }

  static void on_activate(GtkApplication*, gpointer self);
  void activate();
  // Who posted a call: the bridge, which only the top document has, or the scripts of any
  // frame posting to the page's message handler themselves.
  enum class Poster { Bridge, Frame };
  // A call posted in `window`'s page.
  void dispatch(Window& window, std::string text, WebKitScriptMessageReply* reply, Poster poster);
  void route(ipc::Invoke& call, Poster poster);
  void window_event(Window& window, WindowEvent& event);
  void forget_window(const std::string& label);
  void page_committed(Window& window);
  const WebContext& web_context() const { return *m_web; }
  std::vector<std::string> page_scripts(const std::string& label) const;

  ShellContext m_context;
  AppOptions m_options;
  std::unique_ptr<StateRegistry> m_states;
  ResourceTable m_resources;
  std::vector<std::unique_ptr<Plugin>> m_core_plugins;
  std::vector<std::unique_ptr<Plugin>> m_plugins;
  SetupHook m_setup;
  WindowEventHandler m_window_event;
  std::shared_ptr<const ipc::Registry> m_commands;
  InvokeHandler m_invoke;
  RunEventHandler m_run_event;

  std::thread::id m_main_thread;
  asio::thread_pool m_runtime;
  GtkApplication* m_gtk = nullptr;
  std::unique_ptr<WebContext> m_web;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
  EventListeners m_listeners;
  bool m_activated = false;
  bool m_exiting = false;
};

// Collects everything the application is made of, in registration order.
class Builder {
 public:
  Builder();

  template <typename T, typename... Args>
  Builder& manage(Args&&... args) {
    m_states->manage<T>(std::forward<Args>(args)...);
    return *this;
  }
  template <typename T>
  Builder& manage_shared(std::shared_ptr<T> value) {
    m_states->manage_shared<T>(std::move(value));
    return *this;
  }
  // Plugins keep their order: it is the order of their set-up and of their page scripts.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  // Application calls (names without "plugin:") go to these commands first.
  Builder& commands(std::shared_ptr<const ipc::Registry> registry);
  Builder& invoke_handler(InvokeHandler handler);

  // The application over a finished context; no window exists until the loop runs.
  util::Result<std::unique_ptr<App>> build(ShellContext context, AppOptions options);

 private:
  std::unique_ptr<StateRegistry> m_states;
  std::vector<std::unique_ptr<Plugin>> m_plugins;
  SetupHook m_setup;
  WindowEventHandler m_window_event;
  std::shared_ptr<const ipc::Registry> m_commands;
  InvokeHandler m_invoke;
};

inline constexpr std::size_t kConfigStackBytes = 8'388'608;

// Runs `work` on a thread with an 8 MiB stack and waits for it: building the configuration
// needs more than a default stack. Panics when no such thread can be made.
template <typename F>
auto run_on_config_thread(F work) -> decltype(work()) {
  struct Job {
    F work;
    std::optional<decltype(work())> result;
  } job{std::move(work), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, kConfigStackBytes) == 0 &&
                       pthread_create(
                           &thread, &attributes,
                           [](void* data) -> void* {
                             auto* job = static_cast<Job*>(data);
                             job->result.emplace(job->work());
                             return nullptr;
                           },
                           &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace lumenwick::shell

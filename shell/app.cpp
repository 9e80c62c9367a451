/*
 * Runs the application from assembly to exit on one GUI thread, with a pool of workers beside it.
 * Builder::build moves the collected parts into an App and sets up the plugins; run enters the GTK
 * loop, whose first activation creates the web context and the configured windows and then calls
 * the set-up hook. A page's call goes through dispatch and route, which checks the access table
 * before any handler sees it, and the answer returns on the GUI thread. Workers reach windows
 * through post_to_main. run ends the process through _exit, so the App's destructor does not run
 * after it.
 */
#include "shell/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cstdio>

#include "core/util/private_folder.hpp"
#include "core/util/text.hpp"
#include "shell/ipc/message.hpp"
#include "shell/ipc/registry.hpp"
#include "shell/logging.hpp"
#include "shell/plugins/app_info.hpp"
#include "shell/plugins/event.hpp"
#include "shell/webview.hpp"

namespace lumenwick::shell {
namespace {

auto log() { return logging::get("shell::manager"); }

// Queues `task` on the default main context. Unlike g_main_context_invoke from a worker, this
// never runs the task on the calling thread while the loop is between iterations.
void queue_on_main(std::function<void()> task) {
  using Task = std::function<void()>;
  // The task moves to the heap because it outlives this call; GLib runs the destroy callback when
  // the source goes, which frees it.
  GSource* source = g_idle_source_new();
  // An idle source starts at a lower priority than ordinary events and could wait behind redraws;
  // the default priority avoids that.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// hardware_concurrency may return 0, which gives 4 here; 2 also gives 4, and 16 stays 16.
unsigned worker_count() { return std::max(4u, std::thread::hardware_concurrency()); }

}  // namespace

void panic(std::string_view message) {
  std::string line(message);
  std::replace(line.begin(), line.end(), '\n', ' ');
  logging::flush();
  std::fflush(stdout);
  std::fprintf(stderr, "lumenwick: %s\n", line.c_str());
  std::fflush(stderr);
  // _exit runs no destructors or exit handlers and flushes no streams, hence the flushes above.
  _exit(101);
}

void end_process(int code) {
  logging::flush();
  std::fflush(nullptr);
  _exit(code);
}

// --- App ---

App::App(ShellContext context, AppOptions options)
    : m_context(std::move(context)),
      m_options(std::move(options)),
      m_main_thread(std::this_thread::get_id()),
      m_runtime(worker_count()) {}

// Windows go before the web context, without which create_window makes none. Clearing them here
// also keeps m_listeners alive meanwhile; as a later member it would otherwise be destroyed first.
App::~App() {
  m_windows.clear();
  m_web.reset();
  if (m_gtk) g_object_unref(m_gtk);
}

// Compares with the thread that constructed the App, so build and run belong on the same thread.
bool App::on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

void App::spawn(std::function<void()> task) { asio::post(m_runtime, std::move(task)); }

void App::post_to_main(std::function<void()> task) {
  // A task posted from the GUI thread runs before tasks that workers queued earlier and that still
  // wait.
  if (on_main_thread()) {
    task();
  } else {
    queue_on_main(std::move(task));
  }
}

void App::emit(std::string event, nlohmann::json payload) {
  post_to_main([this, event = std::move(event), payload = std::move(payload)] {
    emit_from_main(event, EventTarget::any(), payload);
  });
}

void App::emit_to(std::string label, std::string event, nlohmann::json payload) {
  post_to_main([this, target = EventTarget::to_label(std::move(label)), event = std::move(event),
                payload = std::move(payload)] { emit_from_main(event, target, payload); });
}

void App::emit_from_main(std::string_view event, const EventTarget& target,
                         const nlohmann::json& payload) {
  for (const auto& delivery : m_listeners.route(event, target)) {
    // The this-> is needed because the new variable hides the method. A listener whose window has
    // gone is skipped.
    if (Window* window = this->window(delivery.webview)) {
      window->deliver(window->page_generation(), delivery.handler,
                      event_record(event, delivery.id, payload));
    }
  }
}

void App::exit(int code) {
  // Always queued, so a caller on the GUI thread never re-enters the run-event callback.
  queue_on_main([this, code] {
    // The first exit wins: should the callback below run the main loop itself, a second queued
    // exit stops here.
    if (m_exiting) return;
    m_exiting = true;
    if (m_run_event) {
      m_run_event(*this, {RunEvent::Kind::ExitRequested, code});
      m_run_event(*this, {RunEvent::Kind::Exit, code});
    }
    if (m_gtk) g_application_quit(G_APPLICATION(m_gtk));
    end_process(code);
  });
}

Window* App::window(std::string_view label) const {
  const auto found = m_windows.find(label);
  return found == m_windows.end() ? nullptr : found->second.get();
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : m_windows) labels.push_back(label);
  return labels;
}

// Works from activation on, when m_web exists. The label is checked before construction, because
// emplace would keep the old entry and drop a finished new window.
util::Result<Window*> App::create_window(const WindowConfig& config, const ViewStart& start) {
  if (!m_web) return std::unexpected(util::Error{"the application is not running yet"});
  if (m_windows.contains(config.label)) {
    return std::unexpected(util::Error{"a window with the label " + config.label + " exists"});
  }
  auto window = std::make_unique<Window>(*this, config, start);
  Window* created = window.get();
  m_windows.emplace(config.label, std::move(window));
  return created;
}

// Core plugins come first, then the added ones in their order; the label is not consulted, so each
// window gets the same scripts.
std::vector<std::string> App::page_scripts(const std::string&) const {
  std::vector<std::string> scripts;
  for (const auto* table : {&m_core_plugins, &m_plugins}) {
    for (const auto& plugin : *table) {
      for (auto& script : plugin->page_scripts()) scripts.push_back(std::move(script));
    }
  }
  return scripts;
}

void App::run(RunEventHandler on_run_event) {
  m_run_event = std::move(on_run_event);
  std::string program = m_options.args.empty() ? "lumenwick" : m_options.args.front();
  char* argv[] = {program.data(), nullptr};
  const int status = g_application_run(G_APPLICATION(m_gtk), 1, argv);
  // App::exit ends the process from inside the loop, so this is reached when g_application_run
  // returns by itself, as in a second instance.
  end_process(status);
}

void App::on_activate(GtkApplication*, gpointer self) { static_cast<App*>(self)->activate(); }

void App::activate() {
  // Later activations come from second launches; the single-instance callback handles them.
  if (m_activated) return;
  m_activated = true;
  // Hidden windows must not end the loop: only an exit request does.
  g_application_hold(G_APPLICATION(m_gtk));

  const auto& icon = m_context.default_window_icon;
  // Four bytes a pixel: a 32 by 32 icon must hold 4096 bytes. With another size the default icon
  // stays unset, since GdkPixbuf trusts the given dimensions and could read past the data.
  if (icon.width > 0 && icon.pixels.size() == std::size_t{icon.width} * icon.height * 4) {
    // The pixels are not copied, so they must outlive the pixbuf; m_context keeps them for the
    // App's life.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  const std::filesystem::path identifier = m_context.config.identifier;
  const std::filesystem::path data_dir = std::filesystem::path(g_get_user_data_dir()) / identifier;
  const std::filesystem::path cache_dir =
      std::filesystem::path(g_get_user_cache_dir()) / identifier;
  // WebKit writes its stores with the umask's modes (0644): private folders keep them ours.
  for (const auto& folder : {data_dir, cache_dir}) {
    if (auto made = util::ensure_private_folder(folder); !made) {
      log()->warn("cannot make {} private: {}", folder.string(), made.error().message);
    }
  }
  m_web = std::make_unique<WebContext>(WebContextOptions{
      .data_dir = data_dir,
      .cache_dir = cache_dir,
      .assets = &m_context.assets,
      .csp = m_context.config.security.csp,
      .automation = m_options.automation,
      .application_name = m_context.config.product_name,
      .application_version = m_context.config.version,
      .automation_view = [this]() -> WebKitWebView* {
        // Looked up at call time, as no window exists yet when this callback is set. Without
        // "main" the first window by label serves.
        if (Window* main = window("main")) return main->webview();
        return m_windows.empty() ? nullptr : m_windows.begin()->second->webview();
      },
  });

  for (const auto& config : m_context.config.windows) {
    if (auto created = create_window(config); !created) {
      panic("failed to create window " + config.label + ": " + created.error().message);
    }
  }
  // The hook runs after the configured windows exist, so it can find them with window(); Ready
  // follows once it succeeds.
  if (m_setup) {
    if (auto done = m_setup(*this); !done) panic(done.error().message);
  }
  if (m_run_event) m_run_event(*this, {RunEvent::Kind::Ready});
}

void App::dispatch(Window& window, std::string text, WebKitScriptMessageReply* reply,
                   Poster poster) {
  // Keeps the reply alive after this call returns, since an answer may come later from a worker.
  // The task in deliver gives the reference back, so deliver must run exactly once for each call.
  webkit_script_message_reply_ref(reply);
  auto deliver = [this, reply](ipc::Answer answer) {
    std::string text = ipc::encode_answer(answer);
    if (!util::is_valid_utf8(text)) {
      text = ipc::encode_answer({false, "internal error: the answer is not UTF-8 text"});
    }
    // The answer travels as the reply's error text, which is plain text all the way to the
    // page. A reply value would be a JS value, and WebKit reads it in its own shared context,
    // which it replaces after ten idle seconds: a value made in any other context, or kept
    // across a replacement, is read from a foreign heap and ends the process.
    post_to_main([reply, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  };
  auto message = ipc::parse_message(text);
  if (!message) {
    ipc::Responder("", std::move(deliver)).reject(message.error().message);
    return;
  }
  ipc::Invoke call{*this, window, message->command, std::move(message->body),
                   ipc::Responder(message->command, std::move(deliver))};
  route(call, poster);
}

void App::route(ipc::Invoke& call, Poster poster) {
  // Only the top document on our scheme may call. The bridge exists in the top document
  // alone; what any frame posts to the handler itself counts as a foreign page's call.
  const Origin origin =
      poster == Poster::Bridge ? origin_of(call.window.page_uri()) : Origin::Remote;
  const Caller caller{call.window.label(), call.window.label(), origin};
  auto admitted = m_context.acl.check(call.command, caller);
  if (!admitted) {
    log()->warn("refused {} from {}window {}", logging::outside(call.command),
                poster == Poster::Bridge ? "" : "a frame outside the bridge of ",
                call.window.label());
    return call.responder.reject(admitted.error().message);
  }
  call.grants = std::move(*admitted);

  // A plugin command is offered to plugins of that name, core ones first, until one takes it;
  // "plugin:app|version" asks "app" for "version". It is not passed on to m_commands or m_invoke,
  // even when no plugin takes it.
  if (auto name = ipc::split_plugin_command(call.command)) {
    for (const auto* table : {&m_core_plugins, &m_plugins}) {
      for (const auto& plugin : *table) {
        if (plugin->name() == name->plugin && plugin->invoke(name->command, call)) return;
      }
    }
  } else if (m_commands && m_commands->dispatch(call)) {
    return;
  } else if (m_invoke && m_invoke(call)) {
    return;
  }
  // Reached when no candidate took the call; a handler that returns false must leave the responder
  // unanswered, or the call would get two answers.
  call.responder.reject("Command " + call.command + " not found");
}

void App::window_event(Window& window, WindowEvent& event) {
  if (m_window_event) m_window_event(window, event);
}

// The label may belong to the window itself, so the listeners are dropped before the erase
// destroys it. Pointers to the window are invalid afterwards.
void App::forget_window(const std::string& label) {
  m_listeners.drop_webview(label);
  m_windows.erase(label);
}

// A new page has replaced the old one, whose handlers are gone; its listeners go too, while the
// window stays.
void App::page_committed(Window& window) { m_listeners.drop_webview(window.label()); }

// --- Builder ---

Builder::Builder() : m_states(std::make_unique<StateRegistry>()) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  m_plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  m_setup = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  m_window_event = std::move(handler);
  return *this;
}

Builder& Builder::commands(std::shared_ptr<const ipc::Registry> registry) {
  m_commands = std::move(registry);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  m_invoke = std::move(handler);
  return *this;
}

util::Result<std::unique_ptr<App>> Builder::build(ShellContext context, AppOptions options) {
  if (!g_application_id_is_valid(options.application_id.c_str())) {
    return std::unexpected(
        util::Error{"invalid application id \"" + options.application_id + "\""});
  }
  std::unique_ptr<App> app(new App(std::move(context), std::move(options)));
  app->m_states = std::move(m_states);
  // The builder gets a fresh registry, since manage() would otherwise use a null pointer after the
  // move.
  m_states = std::make_unique<StateRegistry>();
  app->m_plugins = std::move(m_plugins);
  app->m_setup = std::move(m_setup);
  app->m_window_event = std::move(m_window_event);
  app->m_commands = std::move(m_commands);
  app->m_invoke = std::move(m_invoke);
  app->m_core_plugins.push_back(plugins::make_event());
  app->m_core_plugins.push_back(plugins::make_app());

  // Assistive technology names the application by GTK's program name, which is otherwise the
  // executable's file name; the window class follows it. GLib warns when the application name
  // is set twice (a second App in one process): set it only while it differs.
  const std::string& name = app->m_context.config.product_name;
  if (const char* current = g_get_application_name();
      !name.empty() && (!current || name != current)) {
    g_set_prgname(name.c_str());
    g_set_application_name(name.c_str());
  }
  app->m_gtk =
      gtk_application_new(app->m_options.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // The raw pointer stays valid when the unique_ptr is returned, because the App itself does not
  // move.
  g_signal_connect(app->m_gtk, "activate", G_CALLBACK(App::on_activate), app.get());
  // Plugins are set up last, when states, commands and m_gtk are in place. No web context exists
  // yet, so a plugin that calls create_window here gets an error.
  for (const auto* table : {&app->m_core_plugins, &app->m_plugins}) {
    for (const auto& plugin : *table) plugin->setup(*app);
  }
  return app;
}

}  // namespace lumenwick::shell

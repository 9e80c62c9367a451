#include "desktop/setup.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

#include "build_settings.hpp"
#include "core/database/pool.hpp"
#include "desktop/common/windows.hpp"
#include "desktop/services/idle_monitor.hpp"
#include "desktop/services/reminders/start.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/startup.hpp"
#include "desktop/tray.hpp"
#include "shell/logging.hpp"
#include "shell/webview.hpp"
#include "shell/window.hpp"

namespace lumenwick::desktop {
namespace {

auto log() { return shell::logging::get("lumenwick_desktop_lib"); }

// What the steps work with.
struct SetupContext {
  shell::App& app;
  TimedSecretStore& secrets;
  std::shared_ptr<TokenProvider> tokens;
  std::string api_base_url;
};

using Step = util::Result<void> (*)(const SetupContext&);

util::Result<void> write_start_record(const SetupContext& setup) {
  log()->info("[App] Lumenwick desktop starting (version {})", setup.app.context().config.version);
  return {};
}

// Detached: the remaining steps, the event loop and the interface run while the database opens.
util::Result<void> start_startup_task(const SetupContext& setup) {
  spawn_startup_task(setup.app, production_startup_deps(setup.app, setup.secrets, setup.tokens,
                                                        setup.api_base_url));
  return {};
}

// Its loop runs on a thread of its own and looks the pool up on every tick.
util::Result<void> start_idle_monitor(const SetupContext& setup) {
  services::start_idle_monitor(setup.app);
  return {};
}

// Its loop runs on a thread of its own and looks the pool up on every tick.
util::Result<void> start_task_reminders(const SetupContext& setup) {
  services::reminders::start_task_reminders(setup.app);
  return {};
}

// Test builds only: with LUMENWICK_TEST_FAIL_POPUP set, the popup fails once the start-up
// task's first call has made the pool, so a test sees that work already under way.
util::Result<void> popup_failure_seam(shell::App& app) {
  if constexpr (build_settings::test_hooks) {
    const char* fail = std::getenv("LUMENWICK_TEST_FAIL_POPUP");
    if (!fail || !*fail || std::string_view(fail) == "0") return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!app.state<database::Pool>() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::unexpected(util::Error{"the test seam refused the window"});
  } else {
    (void)app;
    return {};
  }
}

// The popup's page loads on its first show, and later shows find it loaded: hidden from the start
// it would hold its scripts, its data and its layout in the web process for a window seldom
// opened, while the shared web process loads and draws it within the time a first show may take.
void load_popup_page_on_show(shell::App& app, shell::Window& popup) {
  g_signal_connect(popup.gtk_window(), "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& app = *static_cast<shell::App*>(data);
                     shell::Window* popup = app.window(kQuickAccessWindow);
                     if (!popup) return;
                     static constexpr const char* kRequested = "lumenwick-page-requested";
                     WebKitWebView* view = popup->webview();
                     if (g_object_get_data(G_OBJECT(view), kRequested)) return;
                     g_object_set_data(G_OBJECT(view), kRequested, GINT_TO_POINTER(1));
                     webkit_web_view_load_uri(
                         view, shell::app_url(quick_access_window_config().url).c_str());
                   }),
                   &app);
}

util::Result<void> create_quick_access_window(const SetupContext& setup) {
  auto created = popup_failure_seam(setup.app);
  shell::Window* popup = nullptr;
  if (created) {
    auto window =
        setup.app.create_window(quick_access_window_config(),
                                {.related = setup.app.window(kMainWindow), .load_page = false});
    if (window) {
      popup = *window;
    } else {
      created = std::unexpected(std::move(window.error()));
    }
  }
  if (!created) {
    return std::unexpected(
        util::Error{"failed to create the quick-access window: " + created.error().message});
  }
  load_popup_page_on_show(setup.app, *popup);
  return {};
}

util::Result<void> honour_minimized(const SetupContext& setup) {
  if (!has_minimized_argument(setup.app.options().args)) return {};
  // `main` was shown by the shell and may appear for a moment; a failed hide is ignored.
  if (shell::Window* main = setup.app.window(kMainWindow)) (void)main->hide();
  return {};
}

// In this order; the first failure ends the hook. The work started before it goes on.
util::Result<void> build_tray(const SetupContext& setup) { return setup_tray(setup.app); }

util::Result<void> register_shortcuts(const SetupContext& setup) {
  return setup_global_shortcuts(setup.app);
}

constexpr Step kSteps[] = {
    write_start_record, start_startup_task, start_idle_monitor,         start_task_reminders,
    build_tray,         register_shortcuts, create_quick_access_window, honour_minimized,
};

}  // namespace

shell::WindowConfig quick_access_window_config() {
  // The popup cannot be resized and its layout is made for 320 × 380 CSS pixels: a larger text
  // enlarges the CSS pixel, so the window grows with it rather than cutting its content.
  const double scale = shell::desktop_text_scale();
  const auto scaled = [scale](int length) { return static_cast<int>(std::lround(length * scale)); };
  return shell::WindowConfig{
      .label = kQuickAccessWindow,
      .url = "quick-access",
      .title = "Quick Access",
      .inner_size = {scaled(320), scaled(380)},
      .resizable = false,
      .decorations = false,
      .visible = false,
      .always_on_top = true,
      .skip_taskbar = true,
  };
}

bool has_minimized_argument(const std::vector<std::string>& args) {
  // A byte-exact match: "--minimized" is ASCII, so no invalid UTF-8 can equal it.
  for (const auto& arg : args) {
    if (arg == "--minimized") return true;
  }
  return false;
}

util::Result<void> setup_application(shell::App& app, TimedSecretStore& secrets,
                                     std::shared_ptr<TokenProvider> tokens,
                                     std::string api_base_url) {
  // GTK and the web context have read it by now, and the workers have nothing to do yet.
  shell::restore_gl_probe_environment();
  const SetupContext setup{app, secrets, std::move(tokens), std::move(api_base_url)};
  for (Step step : kSteps) {
    if (auto done = step(setup); !done) return done;
  }
  return {};
}

}  // namespace lumenwick::desktop

#include "desktop/setup.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "build_settings.hpp"
#include "core/database/pool.hpp"
#include "desktop/common/windows.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/startup.hpp"
#include "desktop/tray.hpp"
#include "shell/logging.hpp"
#include "shell/window.hpp"

namespace lumenwick::desktop {
namespace {

auto log() { return shell::logging::get("lumenwick_desktop_lib"); }

// What the steps work with.
struct SetupContext {
  shell::App& app;
  encryption::SecretStore& secrets;
};

using Step = util::Result<void> (*)(const SetupContext&);

util::Result<void> write_start_record(const SetupContext& setup) {
  log()->info("[App] Lumenwick desktop starting (version {})", setup.app.context().config.version);
  return {};
}

// Detached: the remaining steps, the event loop and the interface run while the database opens.
util::Result<void> start_startup_task(const SetupContext& setup) {
  spawn_startup_task(setup.app, production_startup_deps(setup.app, setup.secrets));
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

util::Result<void> create_quick_access_window(const SetupContext& setup) {
  auto created = popup_failure_seam(setup.app);
  if (created) {
    if (auto window = setup.app.create_window(quick_access_window_config()); !window) {
      created = std::unexpected(std::move(window.error()));
    }
  }
  if (!created) {
    return std::unexpected(
        util::Error{"failed to create the quick-access window: " + created.error().message});
  }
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
    write_start_record, start_startup_task,         build_tray,
    register_shortcuts, create_quick_access_window, honour_minimized,
};

}  // namespace

shell::WindowConfig quick_access_window_config() {
  return shell::WindowConfig{
      .label = kQuickAccessWindow,
      .url = "quick-access",
      .title = "Quick Access",
      .inner_size = {320, 380},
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

util::Result<void> setup_application(shell::App& app, encryption::SecretStore& secrets) {
  const SetupContext setup{app, secrets};
  for (Step step : kSteps) {
    if (auto done = step(setup); !done) return done;
  }
  return {};
}

}  // namespace lumenwick::desktop

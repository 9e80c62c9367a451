// The window shell over the fixture site with the autostart, shell-open, process and
// single-instance plugins, for their end-to-end tests.
//
// Arguments: --automation (WebKitWebDriver may drive it), --minimized (main starts hidden).
// Environment: LUMENWICK_TEST_START_LOG names a file that gets "started <pid>" at each start
// and "exit requested <code>" when the run-event callback sees an exit request.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/single_instance.hpp"
#include "embedded_assets/e2e_site.hpp"
#include "shell/app.hpp"
#include "shell/logging.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/shell_open.hpp"
#include "shell/plugins/single_instance.hpp"

namespace {

using namespace lumenwick;

void note(const std::string& line) {
  if (const char* path = std::getenv("LUMENWICK_TEST_START_LOG"); path && *path) {
    std::ofstream(path, std::ios::app) << line << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
  bool minimized = false;
  for (const auto& arg : args) {
    automation |= arg == "--automation";
    minimized |= arg == "--minimized";
  }

  shell::logging::init({});
  shell::logging::route_glib_log();

  auto context = shell::run_on_config_thread(
      [] { return shell::build_shell_context(shell::assets::embedded_e2e_site()); });
  if (!context) shell::panic("the fixture configuration failed: " + context.error().message);

  const shell::RunEventHandler on_run_event = [](shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::ExitRequested) {
      note("exit requested " + std::to_string(event.code));
    }
  };

  shell::Builder builder;
  builder.plugin(shell::plugins::make_autostart({"--minimized"}));
  builder.plugin(shell::plugins::make_shell_open());
  builder.plugin(shell::plugins::make_process(on_run_event));
  builder.plugin(shell::plugins::make_single_instance(desktop::handle_second_instance));
  builder.setup([minimized](shell::App& app) -> util::Result<void> {
    // Only the instance that owns the name gets here.
    note("started " + std::to_string(::getpid()));
    if (minimized) {
      if (shell::Window* main = app.window("main")) (void)main->hide();
    }
    return {};
  });
  auto app = builder.build(std::move(*context), {
                                                    .application_id = "io.lumenwick.PluginHost",
                                                    .args = args,
                                                    .automation = automation,
                                                    .release_build = false,
                                                });
  if (!app) shell::panic(app.error().message);
  app->release()->run(on_run_event);
}

/*
 * Builds a new plugin table on each call and gives the caller ownership of it; two entries carry
 * callbacks into the desktop code.
 */
#include "desktop/plugins.hpp"

#include "desktop/lib.hpp"
#include "desktop/single_instance.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/log.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/positioner.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/shell_open.hpp"
#include "shell/plugins/single_instance.hpp"
#include "shell/plugins/updater.hpp"

namespace lumenwick::desktop {

std::vector<std::unique_ptr<shell::Plugin>> application_plugins() {
  namespace plugins = shell::plugins;
  // Filled by push_back because a braced list would copy its elements, which unique_ptr forbids.
  std::vector<std::unique_ptr<shell::Plugin>> table;
  table.push_back(plugins::make_log());
  table.push_back(plugins::make_notification());
  table.push_back(plugins::make_autostart({"--minimized"}));
  table.push_back(plugins::make_shell_open());
  table.push_back(plugins::make_dialog());
  table.push_back(plugins::make_positioner());
  table.push_back(plugins::make_updater());
  // Passes on the handler that stops the live-event client at exit; no other entry here carries
  // it.
  table.push_back(plugins::make_process(handle_run_event));
  table.push_back(plugins::make_single_instance(handle_second_instance));
  return table;
}

}  // namespace lumenwick::desktop

#include "desktop/commands/diagnostics.hpp"

#include "desktop/commands/codec.hpp"
#include "desktop/services/idle_monitor.hpp"
#include "desktop/services/notifications.hpp"

namespace lumenwick::desktop::commands {

void register_diagnostics_commands(shell::ipc::Registry& registry) {
  using shell::ipc::command;
  using shell::ipc::Inject;
  using shell::ipc::Kind;
  using shell::ipc::params;
  // Holds one runtime worker while its programs run; never the GUI thread.
  registry.add(command("diagnose_notifications", Kind::Async, params(),
                       [] { return services::notifications::diagnose(); }));
  // "available", "unavailable", or "unknown" before the idle monitor's first look: the settings
  // page says when only the length cap can act.
  registry.add(command("get_idle_detection_status", Kind::Sync,
                       params(Inject<services::IdleMonitorState>("idleMonitor")),
                       [](services::IdleMonitorState& state) -> std::string {
                         switch (state.detection.load()) {
                           case services::IdleDetection::Available:
                             return "available";
                           case services::IdleDetection::Unavailable:
                             return "unavailable";
                           case services::IdleDetection::Unknown:
                             break;
                         }
                         return "unknown";
                       }));
}

}  // namespace lumenwick::desktop::commands

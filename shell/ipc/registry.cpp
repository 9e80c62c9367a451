#include "shell/ipc/registry.hpp"

#include "core/util/line_sink.hpp"
#include "shell/app.hpp"
#include "shell/ipc/invoke.hpp"

namespace lumenwick::shell::ipc {

namespace {

// A page may call before the start-up has published the database and the stores; the page
// shows this text as it is.
constexpr std::string_view kNotReadyText = "Lumenwick is still starting; try again in a moment";

}  // namespace

util::Error state_not_managed(std::string_view command, std::string_view key) {
  util::log_line(util::LogLevel::Info, "shell::ipc",
                 "command " + std::string(command) + " answered not ready: no state `" +
                     std::string(key) + "` yet");
  return util::Error{std::string(kNotReadyText), util::ErrorKind::NotReady};
}

namespace detail {

util::Error no_window(std::string_view command) {
  return util::Error{"command " + std::string(command) + " needs a calling window"};
}

}  // namespace detail

void Registry::add(CommandSpec command_spec) {
  bool after_argument = false;
  for (const auto& param : command_spec.params) {
    const bool argument =
        param.source == ParamInfo::Source::Required || param.source == ParamInfo::Source::Optional;
    // A missing state must be reported before any argument error.
    if (!argument && after_argument) {
      panic("command " + command_spec.name + " lists an injected parameter after an argument");
    }
    after_argument |= argument;
    if (param.source == ParamInfo::Source::Window && command_spec.kind == Kind::Async) {
      panic("command " + command_spec.name + " is async but takes the calling window");
    }
  }
  const std::string name = command_spec.name;
  if (!m_commands.emplace(name, std::make_shared<const CommandSpec>(std::move(command_spec)))
           .second) {
    panic("command " + name + " is registered twice");
  }
}

const CommandSpec* Registry::find(std::string_view name) const {
  const auto found = m_commands.find(name);
  return found == m_commands.end() ? nullptr : found->second.get();
}

std::vector<const CommandSpec*> Registry::commands() const {
  std::vector<const CommandSpec*> list;
  list.reserve(m_commands.size());
  for (const auto& [name, command_spec] : m_commands) list.push_back(command_spec.get());
  return list;
}

bool Registry::dispatch(CommandCall& call) const {
  const auto found = m_commands.find(call.command);
  if (found == m_commands.end()) return false;
  run(found->second, call);
  return true;
}

bool Registry::dispatch(Invoke& call) const {
  const auto found = m_commands.find(call.command);
  if (found == m_commands.end()) return false;
  CommandCall command{call.app, &call.window, call.command, std::move(call.body), call.responder};
  run(found->second, command);
  return true;
}

void Registry::run(std::shared_ptr<const CommandSpec> command_spec, CommandCall& call) {
  if (command_spec->kind == Kind::Sync) {
    command_spec->body(call);
    return;
  }
  // The task owns the call and a share of the command; nothing waits for it or cancels it.
  // Windows belong to the GUI thread, so the task gets none.
  call.window = nullptr;
  AppHandle& app = call.app;  // named before the call moves into the task
  app.spawn([command_spec = std::move(command_spec), call = std::move(call)]() mutable {
    command_spec->body(call);
  });
}

}  // namespace lumenwick::shell::ipc

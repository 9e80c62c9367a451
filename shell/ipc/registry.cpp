#include "shell/ipc/registry.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace lumenwick::shell::ipc {

util::Error state_not_managed(std::string_view command, std::string_view key) {
  std::string message = "state not managed for field `";
  message.append(key)
      .append("` on command `")
      .append(command)
      .append("`. You must call `.manage()` before using this command");
  return util::Error{std::move(message)};
}

namespace detail {

std::string demangled_name(const std::type_info& type) {
  int status = 0;
  char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && raw ? raw : type.name();
  std::free(raw);
  // Only the last component: the contract names types, not their namespaces.
  if (const auto colons = name.rfind("::"); colons != std::string::npos) {
    name.erase(0, colons + 2);
  }
  return name;
}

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
  if (found->second->kind == Kind::Sync) {
    found->second->body(call);
    return true;
  }
  // The task owns the call and a share of the command; nothing waits for it or cancels it.
  // Windows belong to the GUI thread, so the task gets none.
  call.window = nullptr;
  App& app = call.app;
  app.spawn([command_spec = found->second, call = std::move(call)]() mutable {
    command_spec->body(call);
  });
  return true;
}

bool dispatch_command(const Registry& registry, Invoke& call) {
  if (!registry.find(call.command)) return false;
  auto* json = std::get_if<nlohmann::json>(&call.body);
  CommandCall command{
      call.app,
      &call.window,
      call.command,
      json ? models::CallArgs::from_json(std::move(*json)) : models::CallArgs::from_bytes(),
      call.responder,
  };
  return registry.dispatch(command);
}

}  // namespace lumenwick::shell::ipc

#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/ipc/args.hpp"
#include "shell/ipc/message.hpp"
#include "shell/ipc/responder.hpp"

namespace lumenwick::shell {
class App;
class Window;
}  // namespace lumenwick::shell

namespace lumenwick::shell::ipc {

// One call from a page, as a plugin or the application's handler receives it on the GUI thread.
// Answer it through `responder`, now or later from any thread.
struct Invoke {
  App& app;
  Window& window;
  std::string command;  // the full name as received
  Body body;
  Responder responder;
  // The grants that admitted a plugin command; empty for application commands.
  std::vector<const Grant*> grants;

  // The arguments as plugins read them.
  ArgReader arguments() const { return ArgReader(command, body, ArgTexts::Plugin); }

  // The argument object; null when the page sent raw bytes.
  const nlohmann::json& args() const {
    static const nlohmann::json none;
    const auto* json = std::get_if<nlohmann::json>(&body);
    return json ? *json : none;
  }
};

}  // namespace lumenwick::shell::ipc

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc/invoke.hpp"

namespace lumenwick::shell {

class App;

// A facility of the shell that pages reach as "plugin:<name>|<command>" once the access table
// admits the call. Everything runs on the GUI thread.
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;
  // Scripts put into every page at document start, after the bridge.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Runs once the application is built, before any window exists.
  virtual void setup(App&) {}
  // `command` is the part after "|". False: the plugin has no such command, and the call is
  // answered "Command {} not found".
  virtual bool invoke(std::string_view command, ipc::Invoke& call) = 0;
};

}  // namespace lumenwick::shell

#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/fake_bus_script.hpp"

namespace lumenwick::test {

// Whether the watcher reports a tray host registered with it.
enum class TrayHostShown { Yes, No };

// fake_sni_watcher.py as a child process: a tray host that sees indicators register, reads
// their menus and clicks their items. Runs with apt's /usr/bin/python3, which has python3-dbus.
class FakeSniWatcher final : public FakeBusScript {
 public:
  // With `private_bus` the script starts a bus of its own (see bus()); otherwise it serves the
  // session bus of the environment. Returns once the watcher's name is owned.
  static std::expected<std::unique_ptr<FakeSniWatcher>, std::string> start(
      bool private_bus, TrayHostShown host = TrayHostShown::Yes);

  // "click <label>" or "layout"; the answer comes as a record.
  bool send(std::string_view command);

 private:
  FakeSniWatcher() = default;
};

}  // namespace lumenwick::test

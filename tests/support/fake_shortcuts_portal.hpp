#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_bus_script.hpp"

namespace lumenwick::test {

// fake_shortcuts_portal.py as a child process: the desktop portal's global-shortcut interface,
// which records the sessions and binds it is asked for and fires shortcuts on request. Runs with
// apt's /usr/bin/python3, which has python3-dbus.
class FakeShortcutsPortal final : public FakeBusScript {
 public:
  struct Options {
    bool private_bus = false;          // a bus of its own (see bus()), else the environment's
    std::vector<std::string> decline;  // ids the user turns down
    bool cancel = false;               // the user closes the portal's dialog
    bool without_shortcuts = false;    // a portal that does not offer the interface
  };

  // Returns once the portal's name is owned.
  static std::expected<std::unique_ptr<FakeShortcutsPortal>, std::string> start(Options options);

  // "activate <id>"; the answer comes as a record.
  bool activate(std::string_view id);
  // One "activate" line per id in a single write, so the portal reads them as one chunk and
  // sends the presses back to back.
  bool activate_back_to_back(const std::vector<std::string>& ids);

 private:
  FakeShortcutsPortal() = default;
};

}  // namespace lumenwick::test

#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::test {

// fake_shortcuts_portal.py as a child process: the desktop portal's global-shortcut interface,
// which records the sessions and binds it is asked for and fires shortcuts on request. Runs with
// apt's /usr/bin/python3, which has python3-dbus.
class FakeShortcutsPortal {
 public:
  struct Options {
    bool private_bus = false;          // a bus of its own (see bus()), else the environment's
    std::vector<std::string> decline;  // ids the user turns down
    bool cancel = false;               // the user closes the portal's dialog
    bool without_shortcuts = false;    // a portal that does not offer the interface
  };

  // Returns once the portal's name is owned.
  static std::expected<std::unique_ptr<FakeShortcutsPortal>, std::string> start(Options options);

  // Closes the script's input, which ends it, and waits for it.
  ~FakeShortcutsPortal();
  FakeShortcutsPortal(const FakeShortcutsPortal&) = delete;
  FakeShortcutsPortal& operator=(const FakeShortcutsPortal&) = delete;

  // The private bus's address; empty when serving the environment's.
  const std::string& bus() const { return m_bus; }

  // The next record holding `key` or "error", skipping others, or nothing once `timeout`
  // passed. `pump`, when given, runs between reads (the caller's main loop, say).
  std::optional<nlohmann::json> wait_for(std::string_view key, std::chrono::milliseconds timeout,
                                         const std::function<void()>& pump = {});

  // "activate <id>"; the answer comes as a record.
  bool activate(std::string_view id);
  // One "activate" line per id in a single write, so the portal reads them as one chunk and
  // sends the presses back to back.
  bool activate_back_to_back(const std::vector<std::string>& ids);

 private:
  FakeShortcutsPortal() = default;
  std::optional<std::string> read_line(std::chrono::milliseconds timeout,
                                       const std::function<void()>& pump);

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_pending;
  std::string m_bus;
};

}  // namespace lumenwick::test

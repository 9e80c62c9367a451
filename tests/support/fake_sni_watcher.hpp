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

namespace lumenwick::test {

// Whether the watcher reports a tray host registered with it.
enum class TrayHostShown { Yes, No };

// fake_sni_watcher.py as a child process: a tray host that sees indicators register, reads
// their menus and clicks their items. Runs with apt's /usr/bin/python3, which has python3-dbus.
class FakeSniWatcher {
 public:
  // With `private_bus` the script starts a bus of its own (see bus()); otherwise it serves the
  // session bus of the environment. Returns once the watcher's name is owned.
  static std::expected<std::unique_ptr<FakeSniWatcher>, std::string> start(
      bool private_bus, TrayHostShown host = TrayHostShown::Yes);

  // Closes the script's input, which ends it, and waits for it.
  ~FakeSniWatcher();
  FakeSniWatcher(const FakeSniWatcher&) = delete;
  FakeSniWatcher& operator=(const FakeSniWatcher&) = delete;

  // The private bus's address; empty when serving the environment's.
  const std::string& bus() const { return m_bus; }

  // The next record holding `key` or "error", skipping others, or nothing once `timeout`
  // passed. `pump`,
  // when given, runs between reads (the caller's main loop, say).
  std::optional<nlohmann::json> wait_for(std::string_view key, std::chrono::milliseconds timeout,
                                         const std::function<void()>& pump = {});

  // "click <label>" or "layout"; the answer comes as a record.
  bool send(std::string_view command);

 private:
  FakeSniWatcher() = default;
  std::optional<std::string> read_line(std::chrono::milliseconds timeout,
                                       const std::function<void()>& pump);

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_pending;
  std::string m_bus;
};

}  // namespace lumenwick::test

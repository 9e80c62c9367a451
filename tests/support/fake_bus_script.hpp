#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::test {

// One of the fake bus services in tests/support (fake_bus_service.py) as a child process run
// with apt's /usr/bin/python3, which has python3-dbus: commands go to its standard input a line
// each, its JSON records come back a line each. The base of each service's own class.
class FakeBusScript {
 public:
  // Closes the script's input, which ends it, and waits for it.
  ~FakeBusScript();
  FakeBusScript(const FakeBusScript&) = delete;
  FakeBusScript& operator=(const FakeBusScript&) = delete;

  // The private bus's address; empty when serving the environment's.
  const std::string& bus() const { return m_bus; }

  // The next record holding `key` or "error", skipping others, or nothing once `timeout`
  // passed. `pump`, when given, runs between reads (the caller's main loop, say).
  std::optional<nlohmann::json> wait_for(std::string_view key, std::chrono::milliseconds timeout,
                                         const std::function<void()>& pump = {});

 protected:
  FakeBusScript() = default;

  // Runs tests/support/`script` with `args`; returns once the service's name is owned (and,
  // with "--private-bus" among the args, its bus has started), or what went wrong, naming the
  // service as `what`.
  std::optional<std::string> run(std::string_view script, const std::vector<std::string>& args,
                                 std::string_view what);
  // Writes `lines` as they are, in one write.
  bool write_lines(std::string_view lines);

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds timeout,
                                       const std::function<void()>& pump);

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_pending;
  std::string m_bus;
};

}  // namespace lumenwick::test

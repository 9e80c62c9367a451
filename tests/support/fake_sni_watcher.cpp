/*
 * Starts the Python watcher script with flags for its bus and tray host, and passes it commands
 * one line at a time.
 */
#include "tests/support/fake_sni_watcher.hpp"

#include <vector>

namespace lumenwick::test {

std::expected<std::unique_ptr<FakeSniWatcher>, std::string> FakeSniWatcher::start(
    bool private_bus, TrayHostShown host) {
  std::vector<std::string> args;
  if (private_bus) args.emplace_back("--private-bus");
  if (host == TrayHostShown::No) args.emplace_back("--no-host");
  std::unique_ptr<FakeSniWatcher> started(new FakeSniWatcher());
  if (auto failed = started->run("fake_sni_watcher.py", args, "watcher"))
    return std::unexpected(*failed);
  return started;
}

bool FakeSniWatcher::send(std::string_view command) {
  std::string line(command);
  // The newline ends the command, so callers pass the text without one.
  line += '\n';
  return write_lines(line);
}

}  // namespace lumenwick::test

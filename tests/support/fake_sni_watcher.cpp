#include "tests/support/fake_sni_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace lumenwick::test {
namespace {

std::filesystem::path script_path() {
  return std::filesystem::path(LUMENWICK_SOURCE_DIR) / "tests" / "support" / "fake_sni_watcher.py";
}

}  // namespace

std::expected<std::unique_ptr<FakeSniWatcher>, std::string> FakeSniWatcher::start(
    bool private_bus, TrayHostShown host) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return std::unexpected(std::string("pipe failed"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  const std::string python = "/usr/bin/python3";
  const std::string script = script_path().string();
  std::vector<std::string> args = {python, script};
  if (private_bus) args.emplace_back("--private-bus");
  if (host == TrayHostShown::No) args.emplace_back("--no-host");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  if (spawned != 0) {
    close(to_child[1]);
    close(from_child[0]);
    return std::unexpected("cannot run " + python + ": " + std::strerror(spawned));
  }
  std::unique_ptr<FakeSniWatcher> watcher(new FakeSniWatcher());
  watcher->m_pid = pid;
  watcher->m_in = to_child[1];
  watcher->m_out = from_child[0];
  if (private_bus) {
    auto bus = watcher->wait_for("bus", std::chrono::seconds(10));
    if (!bus) return std::unexpected(std::string("the watcher started no bus"));
    watcher->m_bus = (*bus)["bus"].get<std::string>();
  }
  if (!watcher->wait_for("ready", std::chrono::seconds(10))) {
    return std::unexpected(std::string("the watcher did not take its bus name"));
  }
  return watcher;
}

FakeSniWatcher::~FakeSniWatcher() {
  if (m_in >= 0) close(m_in);
  if (m_pid > 0) {
    // Closing its input ends the script; a hung one is ended by force.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (m_out >= 0) close(m_out);
}

std::optional<std::string> FakeSniWatcher::read_line(std::chrono::milliseconds timeout,
                                                     const std::function<void()>& pump) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const auto end = m_pending.find('\n'); end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    if (pump) pump();
    pollfd ready{m_out, POLLIN, 0};
    if (poll(&ready, 1, pump ? 5 : 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(m_out, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;  // the script ended
    m_pending.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<nlohmann::json> FakeSniWatcher::wait_for(std::string_view key,
                                                       std::chrono::milliseconds timeout,
                                                       const std::function<void()>& pump) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = read_line(left, pump);
    if (!line) return std::nullopt;
    auto record = nlohmann::json::parse(*line, nullptr, false);
    if (record.is_object() && (record.contains(key) || record.contains("error"))) return record;
  }
}

bool FakeSniWatcher::send(std::string_view command) {
  std::string line(command);
  line += '\n';
  return write(m_in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace lumenwick::test

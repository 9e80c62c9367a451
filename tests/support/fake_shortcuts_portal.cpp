#include "tests/support/fake_shortcuts_portal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace lumenwick::test {

std::expected<std::unique_ptr<FakeShortcutsPortal>, std::string> FakeShortcutsPortal::start(
    Options options) {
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
  std::vector<std::string> args = {python, (std::filesystem::path(LUMENWICK_SOURCE_DIR) /
                                            "tests/support/fake_shortcuts_portal.py")
                                               .string()};
  if (options.private_bus) args.emplace_back("--private-bus");
  for (const auto& id : options.decline) args.insert(args.end(), {"--decline", id});
  if (options.cancel) args.emplace_back("--cancel");
  if (options.without_shortcuts) args.emplace_back("--without-shortcuts");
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
  std::unique_ptr<FakeShortcutsPortal> portal(new FakeShortcutsPortal());
  portal->m_pid = pid;
  portal->m_in = to_child[1];
  portal->m_out = from_child[0];
  if (options.private_bus) {
    auto bus = portal->wait_for("bus", std::chrono::seconds(10));
    if (!bus || !bus->contains("bus")) return std::unexpected(std::string("no bus started"));
    portal->m_bus = (*bus)["bus"].get<std::string>();
  }
  if (!portal->wait_for("ready", std::chrono::seconds(10))) {
    return std::unexpected(std::string("the portal did not take its bus name"));
  }
  return portal;
}

FakeShortcutsPortal::~FakeShortcutsPortal() {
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

std::optional<std::string> FakeShortcutsPortal::read_line(std::chrono::milliseconds timeout,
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

std::optional<nlohmann::json> FakeShortcutsPortal::wait_for(std::string_view key,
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

bool FakeShortcutsPortal::activate(std::string_view id) {
  return activate_back_to_back({std::string(id)});
}

bool FakeShortcutsPortal::activate_back_to_back(const std::vector<std::string>& ids) {
  std::string lines;
  for (const auto& id : ids) lines += "activate " + id + "\n";
  return write(m_in, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
}

}  // namespace lumenwick::test

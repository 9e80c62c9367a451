/*
 * Starts a Python script as a child process and talks to it in lines over two pipes, one to its
 * standard input and one from its standard output. A call to run must succeed before lines are
 * written or records awaited. Incoming bytes collect in m_pending, from which read_line cuts lines
 * and wait_for picks the JSON record asked for. The destructor ends the script by closing its
 * input and reaps it.
 */
#include "tests/support/fake_bus_script.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/source_dir.hpp"

extern char** environ;

namespace lumenwick::test {

// Returns nothing on success and a message on failure. Once the child is spawned its pid and pipes
// are stored at once, so a failure after that is cleaned up by the destructor.
std::optional<std::string> FakeBusScript::run(std::string_view script,
                                              const std::vector<std::string>& args,
                                              std::string_view what) {
  // Close-on-exec keeps the child from inheriting the parent's ends. If it held a copy of
  // to_child[1], closing m_in would not bring it end of file and it would not stop.
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return "pipe failed";
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return "pipe failed";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  const std::string python = "/usr/bin/python3";
  std::vector<std::string> words = {python, (source_dir() / "tests" / "support" / script).string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken after the last insert into words, since growing the vector could move the
  // strings they point into.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. With from_child[1] still open here, reading would not
  // report end of file when the script exits.
  close(to_child[0]);
  close(from_child[1]);
  // posix_spawn returns the error number itself, so that value is used and not errno.
  if (spawned != 0) {
    close(to_child[1]);
    close(from_child[0]);
    return "cannot run " + python + ": " + std::strerror(spawned);
  }
  m_pid = pid;
  m_in = to_child[1];
  m_out = from_child[0];
  // The bus address is awaited before "ready" because wait_for drops the records it skips; in the
  // other order the address would be lost.
  if (std::find(args.begin(), args.end(), "--private-bus") != args.end()) {
    auto bus = wait_for("bus", std::chrono::seconds(10));
    if (!bus || !bus->contains("bus")) return "the " + std::string(what) + " started no bus";
    m_bus = (*bus)["bus"].get<std::string>();
  }
  if (!wait_for("ready", std::chrono::seconds(10))) {
    return "the " + std::string(what) + " did not take its bus name";
  }
  return std::nullopt;
}

FakeBusScript::~FakeBusScript() {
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
  // Closed after the wait, so that a script still printing on its way out does not hit a broken
  // pipe.
  if (m_out >= 0) close(m_out);
}

std::optional<std::string> FakeBusScript::read_line(std::chrono::milliseconds timeout,
                                                    const std::function<void()>& pump) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Buffered lines come before the deadline check and any reading. One read may bring several:
    // "a\nb" returns "a" and leaves "b" until its newline arrives.
    if (const auto end = m_pending.find('\n'); end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    if (pump) pump();
    pollfd ready{m_out, POLLIN, 0};
    // The short wait with a pump lets the caller's loop run about every 5 ms; without one, 50 ms
    // is enough.
    if (poll(&ready, 1, pump ? 5 : 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(m_out, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;  // the script ended
    m_pending.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<nlohmann::json> FakeBusScript::wait_for(std::string_view key,
                                                      std::chrono::milliseconds timeout,
                                                      const std::function<void()>& pump) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The time left is worked out anew for each line, so skipped records do not extend the
    // timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = read_line(left, pump);
    if (!line) return std::nullopt;
    auto record = nlohmann::json::parse(*line, nullptr, false);
    if (record.is_object() && (record.contains(key) || record.contains("error"))) return record;
  }
}

bool FakeBusScript::write_lines(std::string_view lines) {
  // The caller supplies the newlines. A failed write (-1) or a partial one differs from the size
  // and gives false.
  return write(m_in, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
}

}  // namespace lumenwick::test

// The body behind every fake program: fake_program <name> <dir> [args...]
// Appends one JSON line describing the call to <dir>/<name>.calls, then behaves as
// <dir>/<name>.behaviour says (output, sleep, exit code or signal).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

bool stdin_at_eof() {
  pollfd p{.fd = 0, .events = POLLIN, .revents = 0};
  if (poll(&p, 1, 0) <= 0) return false;  // nothing to read yet: a live pipe or terminal
  char c;
  return read(0, &c, 1) == 0;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: fake_program <name> <dir> [args...]\n", stderr);
    return 125;
  }
  const std::string name = argv[1];
  const std::string dir = argv[2];

  nlohmann::json call;
  call["argv"] = nlohmann::json::array();
  for (int i = 3; i < argc; ++i) call["argv"].push_back(argv[i]);
  char cwd[4096];
  call["cwd"] = getcwd(cwd, sizeof cwd) ? cwd : "";
  call["env"] = nlohmann::json::object();
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) call["env"][entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  call["stdin_at_eof"] = stdin_at_eof();

  // One O_APPEND write per call, so concurrent calls never interleave their lines.
  const std::string line =
      call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int calls_fd =
      open((dir + "/" + name + ".calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (calls_fd < 0 || !write_all(calls_fd, line)) return 125;
  close(calls_fd);

  nlohmann::json behaviour = nlohmann::json::object();
  if (std::ifstream in(dir + "/" + name + ".behaviour"); in) {
    std::stringstream text;
    text << in.rdbuf();
    behaviour = nlohmann::json::parse(text.str(), nullptr, false);
    if (behaviour.is_discarded()) return 125;
  }

  write_all(1, behaviour.value("stdout", std::string()));
  write_all(2, behaviour.value("stderr", std::string()));

  if (const int child_ms = behaviour.value("child_sleep_ms", 0); child_ms > 0) {
    // A grandchild that keeps our stdout and stderr open after we exit.
    if (fork() == 0) {
      sleep_ms(child_ms);
      _exit(0);
    }
  }
  sleep_ms(behaviour.value("sleep_ms", 0));

  if (const int sig = behaviour.value("signal", 0); sig != 0) {
    std::signal(sig, SIG_DFL);
    raise(sig);
  }
  return behaviour.value("exit_code", 0);
}

#include "core/util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/util/result.hpp"

extern char** environ;

namespace lumenwick::util {

namespace {

using SteadyClock = std::chrono::steady_clock;

SpawnError spawn_error(int error_number) {
  return SpawnError{error_number == ENOENT ? SpawnError::Kind::NotFound : SpawnError::Kind::Other,
                    error_number};
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return m_fd; }
  bool open() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Keeps pipe ends off 0-2: with a closed standard stream a pipe could land there, and the
// child's dup2 calls would then overwrite one another.
int raise_above_stdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

[[nodiscard]] std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe pipe;
  const int read_end = raise_above_stdio(fds[0]);
  const int read_errno = errno;
  const int write_end = raise_above_stdio(fds[1]);
  const int write_errno = errno;
  pipe.read = Fd(read_end);
  pipe.write = Fd(write_end);
  if (read_end < 0) return std::unexpected(read_errno);
  if (write_end < 0) return std::unexpected(write_errno);
  return pipe;
}

class SpawnAttributes {
 public:
  SpawnAttributes() { m_error = posix_spawnattr_init(&m_attr); }
  ~SpawnAttributes() {
    if (m_error == 0) posix_spawnattr_destroy(&m_attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child starts with no signal blocked and SIGPIPE at its default, whatever this thread
  // has; as its own group leader when asked, so a time-out can kill everything it started.
  int configure(bool own_group) {
    if (m_error != 0) return m_error;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
    if (const int e = posix_spawnattr_setsigmask(&m_attr, &none); e != 0) return e;
    if (const int e = posix_spawnattr_setsigdefault(&m_attr, &defaults); e != 0) return e;
    if (own_group) {
      if (const int e = posix_spawnattr_setpgroup(&m_attr, 0); e != 0) return e;
    }
    return posix_spawnattr_setflags(&m_attr, flags);
  }

  const posix_spawnattr_t* get() const { return &m_attr; }

 private:
  posix_spawnattr_t m_attr;
  int m_error = 0;
};

class FileActions {
 public:
  FileActions() { m_error = posix_spawn_file_actions_init(&m_actions); }
  ~FileActions() {
    if (m_error == 0) posix_spawn_file_actions_destroy(&m_actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  int error() const { return m_error; }
  void open_null_stdin() {
    if (m_error == 0)
      m_error =
          posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  void dup2(int fd, int target) {
    if (m_error == 0) m_error = posix_spawn_file_actions_adddup2(&m_actions, fd, target);
  }
  // In the child only; chdir here would move every thread of ours.
  void chdir(const std::filesystem::path& dir) {
    if (m_error == 0) m_error = posix_spawn_file_actions_addchdir_np(&m_actions, dir.c_str());
  }

  const posix_spawn_file_actions_t* get() const { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions;
  int m_error = 0;
};

// argv or envp for posix_spawnp: pointers into `words`, null-terminated.
std::vector<char*> c_array(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& env_set) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (!env_set.contains(name)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : env_set) env.push_back(name + "=" + value);
  return env;
}

[[nodiscard]] std::expected<pid_t, SpawnError> spawn(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const FileActions& actions, bool own_group,
                                                     char** envp) {
  if (actions.error() != 0) return std::unexpected(spawn_error(actions.error()));
  SpawnAttributes attributes;
  if (const int e = attributes.configure(own_group); e != 0) return std::unexpected(spawn_error(e));

  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = c_array(words);

  pid_t pid = -1;
  if (const int e =
          posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp);
      e != 0)
    return std::unexpected(spawn_error(e));
  return pid;
}

// Whether the child has ended, without reaping it: while it stays unreaped its process group id
// cannot be reused, so a later kill of the group cannot hit a stranger.
[[nodiscard]] std::expected<bool, int> has_exited(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

[[nodiscard]] std::expected<ExitStatus, int> reap(pid_t pid) {
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return ExitStatus::from_wait_status(wait_status);
}

int poll_timeout_ms(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
}

// Reads both pipes until each reaches end of file or the deadline passes. Polling both at once
// is what keeps a child that fills one pipe while we wait on the other from blocking forever.
// Returns false on time-out.
bool drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err,
           SteadyClock::time_point deadline) {
  std::array<char, 64 * 1024> buffer;
  while (out_fd.open() || err_fd.open()) {
    const int timeout = poll_timeout_ms(deadline);
    if (timeout == 0) return false;
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    std::array<std::pair<Fd*, std::string*>, 2> streams{};
    for (auto [fd, sink] : {std::pair{&out_fd, &out}, std::pair{&err_fd, &err}}) {
      if (!fd->open()) continue;
      fds[count] = pollfd{.fd = fd->get(), .events = POLLIN, .revents = 0};
      streams[count] = {fd, sink};
      ++count;
    }
    const int ready = poll(fds.data(), count, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      auto [fd, sink] = streams[i];
      const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
      if (n > 0) {
        sink->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd->reset();
      }
    }
  }
  return true;
}

// The output is complete; the child may still be finishing. Returns false on time-out.
[[nodiscard]] std::expected<bool, int> await_exit(pid_t pid, SteadyClock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const auto exited = has_exited(pid);
    if (!exited || *exited) return exited;
    const auto now = SteadyClock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

ExitStatus ExitStatus::from_wait_status(int wait_status) {
  if (WIFSIGNALED(wait_status))
    return ExitStatus{.code = std::nullopt, .signal = WTERMSIG(wait_status)};
  if (WIFEXITED(wait_status))
    return ExitStatus{.code = WEXITSTATUS(wait_status), .signal = std::nullopt};
  return ExitStatus{.code = wait_status, .signal = std::nullopt};
}

std::string ExitStatus::text() const {
  if (code) return "exit status: " + std::to_string(*code);
  std::string out = "signal: " + std::to_string(signal.value_or(0));
  if (const char* name = signal ? sigabbrev_np(*signal) : nullptr)
    out += std::string(" (SIG") + name + ")";
  return out;
}

std::string SpawnError::text() const { return std::system_category().message(error_number); }

std::expected<RunResult, SpawnError> run_program(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const RunOptions& options) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(spawn_error(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(spawn_error(err_pipe.error()));

  FileActions actions;
  actions.open_null_stdin();
  actions.dup2(out_pipe->write.get(), STDOUT_FILENO);
  actions.dup2(err_pipe->write.get(), STDERR_FILENO);
  if (options.cwd) actions.chdir(*options.cwd);

  std::vector<std::string> env = child_environment(options.env_set);
  std::vector<char*> envp = c_array(env);
  const auto deadline = SteadyClock::now() + options.time_limit;
  LW_TRY_ASSIGN(const auto pid, spawn(program, args, actions, true, envp.data()));
  // Only the child may hold the write ends, or we would never see end of file.
  out_pipe->write.reset();
  err_pipe->write.reset();

  RunResult result;
  bool finished = drain(out_pipe->read, err_pipe->read, result.out, result.err, deadline);
  if (finished) {
    const auto exited = await_exit(pid, deadline);
    if (!exited) {
      // Someone else reaped our child (SIGCHLD ignored, or a wait for any child).
      return std::unexpected(spawn_error(exited.error()));
    }
    finished = *exited;
  }
  if (!finished) {
    // The leader is not reaped yet, so the group id is still ours. Kill it directly too, in case
    // it left its group.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    result.timed_out = true;
  }
  const auto status = reap(pid);
  if (!status) return std::unexpected(spawn_error(status.error()));
  result.status = *status;
  return result;
}

std::expected<pid_t, SpawnError> start_detached(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::optional<std::filesystem::path>& cwd) {
  FileActions actions;
  if (cwd) actions.chdir(*cwd);
  const auto pid = spawn(program, args, actions, false, environ);
  if (!pid) return pid;
  try {
    // Only the zombie is collected; nobody waits for the status.
    std::thread([child = *pid] { (void)reap(child); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs, it only stays a zombie once it ends.
  }
  return pid;
}

std::expected<std::optional<ExitStatus>, SpawnError> start_and_watch(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& cwd, std::chrono::milliseconds settle) {
  FileActions actions;
  if (cwd) actions.chdir(*cwd);
  LW_TRY_ASSIGN(const auto pid, spawn(program, args, actions, false, environ));
  auto ended = std::make_shared<std::promise<std::optional<ExitStatus>>>();
  std::future<std::optional<ExitStatus>> status = ended->get_future();
  try {
    std::thread([child = pid, ended] {
      const auto reaped = reap(child);
      ended->set_value(reaped ? std::optional<ExitStatus>(*reaped) : std::nullopt);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to watch it: it runs, as far as anyone can tell.
    return std::optional<ExitStatus>{};
  }
  if (status.wait_for(settle) != std::future_status::ready) return std::optional<ExitStatus>{};
  return status.get();
}

}  // namespace lumenwick::util

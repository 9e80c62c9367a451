#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumenwick::util {

// How a child ended: exactly one of the two is set.
struct ExitStatus {
  std::optional<int> code;    // a normal exit
  std::optional<int> signal;  // ended by this signal

  static ExitStatus from_wait_status(int wait_status);

  bool success() const { return code == 0; }
  // "exit status: 3", or "signal: 15 (SIGTERM)" ("signal: 34" for a signal without a name).
  std::string text() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The program could not be started at all.
struct SpawnError {
  enum class Kind { NotFound, Other };

  Kind kind;
  int error_number;  // errno

  // The system's text for the error number, e.g. "Permission denied".
  std::string text() const;
};

struct RunOptions {
  std::optional<std::filesystem::path> cwd;  // inherited when absent
  // Set in the child's environment only, over what it inherits. The program itself is still
  // looked up on our own PATH.
  std::map<std::string, std::string> env_set;
  // Every run is bounded: a program that hangs must not hold its caller forever.
  std::chrono::milliseconds time_limit = std::chrono::seconds(10);
};

struct RunResult {
  ExitStatus status;
  // The limit passed before the child had exited and closed its output (a grandchild holding
  // the pipes counts); its whole process group was killed. Callers treat this as a failure.
  bool timed_out = false;
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
};

// Runs `program` (looked up on PATH unless it holds a "/") with `args`, no shell, standard input
// at end of file and both output streams captured, and waits for it within the time limit.
[[nodiscard]] std::expected<RunResult, SpawnError> run_program(const std::string& program,
                                                               const std::vector<std::string>& args,
                                                               const RunOptions& options = {});

// Starts `program` with our environment and standard streams and returns its process id without
// waiting. A background thread reaps it when it ends, so it never lingers as a zombie.
// Starts `program` as start_detached does and waits up to `settle` for it to end: its status when
// it ended within that time, none while it still runs (then it is reaped later, as a detached
// one). For launchers that hand over to another program and exit, whose status says whether
// the hand-over worked.
[[nodiscard]] std::expected<std::optional<ExitStatus>, SpawnError> start_and_watch(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& cwd, std::chrono::milliseconds settle);

[[nodiscard]] std::expected<pid_t, SpawnError> start_detached(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace lumenwick::util

// The PATH fixture must record calls byte-exactly and behave as told; later tests of the
// program runner trust it.
#include "tests/support/fake_programs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. spawn() reads the current environment through it,
// so a PATH changed by the fixture reaches the child.
extern char** environ;

namespace {

using lumenwick::test::FakePrograms;
using lumenwick::test::TempDir;

// wait_status is the raw waitpid() value, to be read with WIFEXITED and its relatives, and it
// means something only when spawn_errno is 0.
struct Spawned {
  int spawn_errno = 0;
  int wait_status = 0;
  std::string err;
};

// Runs a program the way the runner will: posix_spawnp, argv vector, stdin from /dev/null.
Spawned spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::vector<std::string>& extra_env) {
  int err_pipe[2];
  EXPECT_EQ(pipe(err_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the child in the order they were added: stderr becomes the pipe's write
  // end, then the unused read end is closed.
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  // An empty cwd leaves the child in the caller's directory.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings' own storage, so words must not grow or change after this
  // loop; env_words below follows the same rule.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words = extra_env;
  for (char** e = environ; *e; ++e) env_words.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);

  Spawned out;
  pid_t pid = 0;
  out.spawn_errno =
      posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before reading, or read() would never report
  // end of file.
  close(err_pipe[1]);
  if (out.spawn_errno == 0) {
    char buf[4096];
    // Draining the pipe comes before waitpid(): a child that filled the pipe would block while the
    // parent waited for it to exit.
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) out.err.append(buf, n);
    waitpid(pid, &out.wait_status, 0);
  }
  close(err_pipe[0]);
  return out;
}

TEST(FakePrograms, RecordsCallsAndBehaves) {
  // Copied into a string because the pointer from getenv() may not survive a change of PATH.
  const std::string path_before = std::getenv("PATH");
  {
    FakePrograms fakes;
    TempDir work;
    fakes.install("notify-send", {.stderr_text = "no daemon\n", .exit_code = 3});
    fakes.install("xdg-open");

    // An option terminator, a space, an empty word, a newline, a non-ASCII letter and a command
    // substitution: each is altered or lost if the sh wrapper splits or expands its arguments.
    const std::vector<std::string> args{"--", "-t", "a b", "", "x\ny", "ü", "$(id)"};
    const auto run = spawn("notify-send", args, work.path().string(), {"LW_CHILD_ONLY=yes"});
    ASSERT_EQ(run.spawn_errno, 0);
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(WEXITSTATUS(run.wait_status), 3);
    EXPECT_EQ(run.err, "no daemon\n");

    const auto calls = fakes.calls("notify-send");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, args);
    EXPECT_EQ(calls[0].cwd, work.path().string());
    EXPECT_EQ(calls[0].env.at("LW_CHILD_ONLY"), "yes");
    EXPECT_TRUE(calls[0].stdin_at_eof);
    // The extra variable went into the child's envp alone, so this process must not have it.
    EXPECT_EQ(std::getenv("LW_CHILD_ONLY"), nullptr);
    EXPECT_TRUE(fakes.calls("xdg-open").empty());

    // "which" exists on the host; once PATH is only the fixture's directory it must not be found.
    fakes.isolate_path();
    // posix_spawnp() searches the PATH of the calling process, which isolate_path() has just
    // changed.
    EXPECT_EQ(spawn("which", {"sh"}, "", {}).spawn_errno, ENOENT);
    EXPECT_EQ(spawn("xdg-open", {"x"}, "", {}).spawn_errno, 0);
  }
  // The fixture's scope has ended, so its destructor has already put PATH back.
  EXPECT_EQ(std::getenv("PATH"), path_before);
}

TEST(FakePrograms, RaisesItsSignal) {
  FakePrograms fakes;
  // The wrapper execs the binary, so the pid waited for is the one the signal kills. A shell left
  // in between would exit with 128 + 15 = 143 and WIFSIGNALED would be false.
  fakes.install("gsettings", {.signal = SIGTERM});
  const auto run = spawn("gsettings", {}, "", {});
  ASSERT_TRUE(WIFSIGNALED(run.wait_status));
  EXPECT_EQ(WTERMSIG(run.wait_status), SIGTERM);
}

}  // namespace

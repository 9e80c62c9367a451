/*
 * Starts real fake programs through run_program, start_and_watch and start_detached, then compares
 * what each call returned with what the fakes recorded about their arguments, directory and
 * environment. Expected endings are kept in tables that hold an exit code or a signal. The time
 * limit and detached tests also look into /proc, because a leftover or unreaped process does not
 * show in a return value.
 */
#include "core/util/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fake_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::util {
namespace {

using namespace std::chrono_literals;
using test::FakePrograms;
using test::TempDir;
using SteadyClock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string. The /proc scan relies on this: a process
// that ends between the listing and the read simply does not match.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Processes, zombies excepted, whose command line contains `needle`. Every fake's command line
// names its fixture directory, grandchildren included.
std::vector<std::string> live_processes_mentioning(const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = entry.path().filename();
    // Only all-digit names are processes; entries such as "self" or "meminfo" are passed over.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file(entry.path() / "cmdline").find(needle) == std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The line reads "pid (name) state ...", and the name may itself hold blanks or parentheses.
    // Searching from the right finds the real end: in "42 (a) b) S 1" the last ')' is followed by
    // a blank and then the state S, hence the offset of two.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // gone meanwhile
    const char state = stat[close + 2];
    if (state != 'Z' && state != 'X') found.push_back(pid + " " + state);
  }
  return found;
}

// Polls a condition that a real process brings about, for at most `limit`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a limit of zero,
  // and once more after the last sleep.
  while (!condition()) {
    if (SteadyClock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string pattern(char first, std::size_t size) {
  std::string out(size, '\0');
  // The text repeats every 23 characters, 'a' to 'w' or 'A' to 'W'. As 23 does not divide a power
  // of two, a lost or doubled block shifts what follows: 4096 % 23 is 2, so a missing 4096-byte
  // block would show.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(first + i % 23);
  return out;
}

TEST(ProcessRun, PassesExactArgvCwdAndChildOnlyEnvironment) {
  FakePrograms fakes;
  fakes.install("probe");
  TempDir work;
  const char* home_before = std::getenv("HOME");
  // A shell would split, expand or drop several of these: the blank, the empty string, $HOME, the
  // quotes, ';', '|' and '*'. They must arrive unchanged, as must the options and the non-ASCII
  // bytes.
  const std::vector<std::string> args = {"plain", "two words", "",   "$HOME",       "'q' \"d\"",
                                         "a;b|c", "--",        "-x", "caf\xc3\xa9", "*"};

  const auto result =
      run_program("probe", args,
                  RunOptions{.cwd = work.path(),
                             .env_set = {{"LUMENWICK_PROBE", "child only"}, {"HOME", "/x"}}});

  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->status, (ExitStatus{.code = 0, .signal = std::nullopt}));
  EXPECT_FALSE(result->timed_out);
  const auto calls = fakes.calls("probe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, args);
  // The temporary path may lead through a symlink, so it is resolved before it is compared with
  // the directory the child saw.
  EXPECT_EQ(calls[0].cwd, std::filesystem::canonical(work.path()).string());
  EXPECT_TRUE(calls[0].stdin_at_eof);
  EXPECT_EQ(calls[0].env.at("LUMENWICK_PROBE"), "child only");
  EXPECT_EQ(calls[0].env.at("HOME"), "/x");
  EXPECT_EQ(calls[0].env.at("PATH"), std::getenv("PATH"));  // the rest is inherited
  EXPECT_EQ(std::getenv("LUMENWICK_PROBE"), nullptr);
  // Two char pointers are compared by address here, so this checks that the parent's own HOME
  // entry was not replaced.
  EXPECT_EQ(std::getenv("HOME"), home_before);
}

TEST(ProcessRun, InheritsWorkingDirectoryByDefault) {
  FakePrograms fakes;
  fakes.install("probe");
  ASSERT_TRUE(run_program("probe", {}).has_value());
  const auto calls = fakes.calls("probe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cwd, std::filesystem::current_path().string());
  EXPECT_TRUE(calls[0].argv.empty());
}

// Each row sets either the code or the signal of its status, never both. The text is what
// status.text() must give for it.
struct OutcomeCase {
  const char* name;
  FakePrograms::Behaviour behaviour;
  ExitStatus status;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ProcessRunOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ProcessRunOutcome, CapturesStreamsAndStatus) {
  const OutcomeCase& c = GetParam();
  FakePrograms fakes;
  fakes.install("fake", c.behaviour);
  const auto result = run_program("fake", {});
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->status, c.status);
  EXPECT_EQ(result->status.text(), c.text);
  // A child ended by a signal has no code, and an empty optional is not equal to 0, so both signal
  // rows expect success() to be false.
  EXPECT_EQ(result->status.success(), c.status.code == 0);
  EXPECT_EQ(result->out, c.behaviour.stdout_text);
  EXPECT_EQ(result->err, c.behaviour.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessRunOutcome,
    ::testing::Values(
        OutcomeCase{
            "success", {.stdout_text = "out\n", .stderr_text = "err\n"}, {0, {}}, "exit status: 0"},
        OutcomeCase{"exit3", {.stderr_text = "bad\n", .exit_code = 3}, {3, {}}, "exit status: 3"},
        OutcomeCase{"sigterm",
                    {.stdout_text = "partial", .signal = SIGTERM},
                    {{}, SIGTERM},
                    "signal: 15 (SIGTERM)"},
        OutcomeCase{"sigkill", {.signal = SIGKILL}, {{}, SIGKILL}, "signal: 9 (SIGKILL)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessExitStatus, TextWithoutSignalName) {
  // A real-time signal has no name to add, so the text stops after the number. Where SIGRTMIN is
  // 34 this expects "signal: 36".
  EXPECT_EQ((ExitStatus{.code = std::nullopt, .signal = SIGRTMIN + 2}).text(),
            "signal: " + std::to_string(SIGRTMIN + 2));
  EXPECT_EQ((ExitStatus{.code = 255, .signal = std::nullopt}).text(), "exit status: 255");
}

// A mebibyte is far more than a pipe holds by default on Linux. If one stream were read to its end
// before the other, the child would block writing to the unread one and neither side would go on.
TEST(ProcessRun, MebibyteOnEachStreamDoesNotStall) {
  FakePrograms fakes;
  const std::string out = pattern('a', 1 << 20);
  const std::string err = pattern('A', 1 << 20);
  fakes.install("loud", {.stdout_text = out, .stderr_text = err});
  const auto result = run_program("loud", {}, RunOptions{.time_limit = 20s});
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_FALSE(result->timed_out);
  // Compared as a bool so that a failure prints the size and not a mebibyte of text.
  EXPECT_TRUE(result->out == out) << result->out.size();
  EXPECT_TRUE(result->err == err) << result->err.size();
}

struct TimeLimitCase {
  const char* name;
  FakePrograms::Behaviour behaviour;
  ExitStatus status;
};

void PrintTo(const TimeLimitCase& c, std::ostream* os) { *os << c.name; }

class ProcessRunTimeLimit : public ::testing::TestWithParam<TimeLimitCase> {};

// The limit covers the wait for the pipes to close as well as the child itself. In the
// "grandchild_holds_pipes" row the child has already exited with 0, yet the run counts as timed
// out because a grandchild still holds the pipes; the status stays the child's own.
TEST_P(ProcessRunTimeLimit, KillsTheWholeGroup) {
  const TimeLimitCase& c = GetParam();
  FakePrograms fakes;
  fakes.install("stuck", c.behaviour);

  const auto start = SteadyClock::now();
  // The limit leaves a loaded or sanitized run time to start the child and let it exit by
  // itself; the 10 s sleeps are what the kill must cut short.
  const auto result = run_program("stuck", {}, RunOptions{.time_limit = 3s});
  const auto elapsed = SteadyClock::now() - start;

  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_TRUE(result->timed_out);
  EXPECT_GE(elapsed, 3s);
  // Below the 10 s sleeps, so a run that merely waited for the sleepers would fail here.
  EXPECT_LT(elapsed, 9s);
  EXPECT_EQ(result->status, c.status);
  EXPECT_EQ(result->out, c.behaviour.stdout_text);  // what came before the limit is kept
  const std::string dir = fakes.dir().string();
  // Kept outside the lambda so that the failure message can show the last poll. The message is
  // built only when the check fails, and then the list is not empty, so front() is valid.
  std::vector<std::string> left;
  EXPECT_TRUE(eventually(
      [&] {
        left = live_processes_mentioning(dir);
        return left.empty();
      },
      1000ms))
      << left.size() << " left, first: " << left.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessRunTimeLimit,
    ::testing::Values(
        // The child exits at once, but a grandchild keeps both pipes open.
        TimeLimitCase{
            "grandchild_holds_pipes", {.stdout_text = "early", .child_sleep_ms = 10000}, {0, {}}},
        TimeLimitCase{"slow_child", {.stdout_text = "early", .sleep_ms = 10000}, {{}, SIGKILL}},
        TimeLimitCase{"slow_child_and_grandchild",
                      {.sleep_ms = 10000, .child_sleep_ms = 10000},
                      {{}, SIGKILL}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessSpawnError, NotFoundAndPermissionDenied) {
  FakePrograms fakes;
  fakes.isolate_path();
  // The script itself is valid; with mode 0644 only the missing execute bit stands in the way.
  std::ofstream(fakes.dir() / "plain-file") << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(chmod((fakes.dir() / "plain-file").c_str(), 0644), 0);

  struct Case {
    std::string program;
    SpawnError::Kind kind;
    int error_number;
    std::string text;
  };
  // Each failure is tried as a bare name and as a full path, and both forms must report the same
  // kind and errno.
  const Case cases[] = {
      {"lumenwick-no-such-program", SpawnError::Kind::NotFound, ENOENT,
       "No such file or directory"},
      {(fakes.dir() / "absent").string(), SpawnError::Kind::NotFound, ENOENT,
       "No such file or directory"},
      {"plain-file", SpawnError::Kind::Other, EACCES, "Permission denied"},
      {(fakes.dir() / "plain-file").string(), SpawnError::Kind::Other, EACCES, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto run = run_program(c.program, {"x"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, c.kind);
    EXPECT_EQ(run.error().error_number, c.error_number);
    EXPECT_EQ(run.error().text(), c.text);

    // A detached start must report a failed launch to its caller too, although it does not wait
    // for the program to end.
    const auto detached = start_detached(c.program, {"x"});
    ASSERT_FALSE(detached.has_value());
    EXPECT_EQ(detached.error().kind, c.kind);
  }
}

// A launcher that hands over and ends says how; one still running has started.
TEST(ProcessWatched, TellsAQuickEndingAndLetsARunningOneGo) {
  FakePrograms fakes;
  fakes.install("opens", {});
  fakes.install("finds-nothing", {.exit_code = 4});
  fakes.install("stays", {.sleep_ms = 3000});
  struct Case {
    const char* program;
    std::optional<int> code;  // none: still running when the watch ended
  };
  for (const Case& c : {Case{"opens", 0}, Case{"finds-nothing", 4}, Case{"stays", std::nullopt}}) {
    SCOPED_TRACE(c.program);
    // Programs expected to end get 10 s, which costs nothing when they end early. The one that
    // sleeps 3000 ms is watched for 200 ms, so it is surely still running when the watch ends.
    const auto watched = start_and_watch(c.program, {"https://example.test/"}, std::nullopt,
                                         c.code ? 10'000ms : 200ms);
    ASSERT_TRUE(watched.has_value()) << watched.error().text();
    // There are two layers: the outer result says whether the program started, the inner optional
    // whether it ended during the watch.
    ASSERT_EQ(watched->has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ((*watched)->code, c.code);
    }
  }
  const auto missing = start_and_watch("no-such-launcher", {}, std::nullopt, 200ms);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, SpawnError::Kind::NotFound);
}

TEST(ProcessDetached, InheritsEnvironmentAndLeavesNoZombie) {
  FakePrograms fakes;
  fakes.install("viewer", {.sleep_ms = 100});
  TempDir work;

  const auto pid = start_detached("viewer", {"https://example.test/a?b=c"}, work.path());
  ASSERT_TRUE(pid.has_value()) << pid.error().text();
  // Without a reaper the ended child would stay in /proc as a zombie of ours.
  const auto proc = std::filesystem::path("/proc") / std::to_string(*pid);
  // An entry in /proc outlives the process until it has been reaped, so its disappearance shows
  // both the ending after 100 ms and the reaping.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(proc); }, 3000ms))
      << read_file(proc / "stat");

  // Read after the wait above, when the child has had time to write its record.
  const auto calls = fakes.calls("viewer");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"https://example.test/a?b=c"});
  EXPECT_EQ(calls[0].cwd, std::filesystem::canonical(work.path()).string());
  EXPECT_EQ(calls[0].env.at("PATH"), std::getenv("PATH"));
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(calls[0].env.at("HOME"), home);
  }
}

}  // namespace
}  // namespace lumenwick::util

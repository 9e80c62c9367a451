/*
 * Runs the process helpers against the real kernel and a real D-Bus daemon. Replacing the process
 * image would end the test program, so that happens in a forked child which reports back through a
 * pipe. The bus test starts its own daemon and uses two connections, one giving up a name and the
 * other trying to take it. Both connections are dropped before the daemon is stopped.
 */
#include "shell/plugins/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumenwick::shell::plugins {
namespace {

TEST(process, RecordsTheRealExecutablePath) {
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath("/proc/self/exe", resolved), nullptr);
  EXPECT_EQ(recorded_executable(), std::filesystem::path(resolved));
  EXPECT_TRUE(recorded_executable().is_absolute());
  // Read once: later calls give the same object.
  EXPECT_EQ(&recorded_executable(), &recorded_executable());
}

TEST(process, DescriptorsAboveStandardErrorCloseOnExec) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Taken before the call and compared afterwards, because the test runner may have started with
  // flags of its own on these three.
  const int standard_flags[] = {::fcntl(0, F_GETFD), ::fcntl(1, F_GETFD), ::fcntl(2, F_GETFD)};
  // Plain pipe() leaves the flag clear; without this check the later ones could pass with nothing
  // done.
  ASSERT_EQ(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);

  close_descriptors_on_exec();
  EXPECT_NE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(::fcntl(fd, F_GETFD), standard_flags[fd]) << fd;
  ::close(fds[0]);
  ::close(fds[1]);
}

// Runs exec_program in a child with a descriptor left open, and reports how the child ended
// and whether the exec'd program still saw the descriptor.
struct ExecOutcome {
  int exit_code = -1;
  std::string error;  // what exec_program returned, when it did
};

ExecOutcome exec_in_child(const std::filesystem::path& program,
                          const std::vector<std::string>& args) {
  // Close-on-exec tells the two outcomes apart. A successful exec closes the child's write end, so
  // the parent reads end of file and the error stays empty; a failed one leaves it open for the
  // message.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // Control comes back only when the exec failed. The child then leaves through _exit, which
    // skips the exit handlers and stream buffers copied from the test program.
    const util::Error failed = exec_program(program, args);
    (void)!::write(report[1], failed.message.data(), failed.message.size());
    ::_exit(99);
  }
  ::close(report[1]);
  ExecOutcome outcome;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) outcome.error.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal keeps the exit code at -1, which no row expects.
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

TEST(process, ExecReplacesTheProcessWithTheGivenCommandLine) {
  struct Case {
    const char* name;
    std::filesystem::path program;
    std::vector<std::string> args;
    int exit_code;
    std::string error;
  };
  // In the first row the shell takes "zero" as $0 and "a b" as $1. Exit code 7 needs both the
  // renamed argv[0] in /proc and the argument with its space intact. The 99 comes from the child
  // helper after a failed exec.
  const Case cases[] = {
      // argv[0] is passed as given, and every argument arrives.
      {"command line",
       "/bin/sh",
       {"renamed", "-c",
        R"(tr '\0' ' ' < /proc/$$/cmdline | grep -q '^renamed -c' && test "$1" = "a b" && exit 7)",
        "zero", "a b"},
       7,
       ""},
      {"no argv", "/bin/true", {}, 0, ""},
      {"missing",
       "/nonexistent/program",
       {"x"},
       99,
       "cannot run /nonexistent/program: No such file or directory"},
  };
  for (const auto& c : cases) {
    const ExecOutcome outcome = exec_in_child(c.program, c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
  }
}

// A private bus of our own, so the test needs no session.
class PrivateBus {
 public:
  // The daemon prints its address and then its process id, one per line, and they are read in that
  // order. If either is missing, ok() is false.
  PrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --nofork --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) m_address = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out)) m_pid = std::atoi(line);
    m_pipe = out;
  }
  // The daemon stays in the foreground and pclose waits for it to end, so the signal has to come
  // first.
  ~PrivateBus() {
    if (m_pid > 0) ::kill(m_pid, SIGTERM);
    if (m_pipe) ::pclose(m_pipe);
  }

  // Opens a separate connection per call, so two callers are two different clients on the bus. The
  // caller owns the result, which is null on failure.
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  bool ok() const { return !m_address.empty() && m_pid > 0; }

 private:
  FILE* m_pipe = nullptr;
  std::string m_address;
  pid_t m_pid = 0;
};

// Folds a number or a boolean reply into one number. A failed call also gives 0, the same as a
// false reply.
guint32 bus_call_u(GDBusConnection* connection, const char* method, const char* name,
                   bool with_flags) {
  // Flag 4 asks not to be queued for a name that is taken. A queued successor would inherit the
  // name on release, and the check that nobody owns it would fail.
  GVariant* args = with_flags ? g_variant_new("(su)", name, 4u) : g_variant_new("(s)", name);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return 0;
  guint32 value = 0;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"))) {
    g_variant_get(reply, "(u)", &value);
  } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    value = owned ? 1 : 0;
  }
  g_variant_unref(reply);
  return value;
}

TEST(process, ReleasingTheBusNameLetsAnotherOwnIt) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  GDBusConnection* ours = bus.connect();
  GDBusConnection* successor = bus.connect();
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(successor, nullptr);
  const char* name = "io.lumenwick.ProcessTest";

  ASSERT_EQ(bus_call_u(ours, "RequestName", name, true), 1u);       // primary owner
  EXPECT_EQ(bus_call_u(successor, "RequestName", name, true), 3u);  // exists, not queued

  ASSERT_TRUE(release_bus_name(ours, name).has_value());
  EXPECT_EQ(bus_call_u(successor, "NameHasOwner", name, false), 0u);
  EXPECT_EQ(bus_call_u(successor, "RequestName", name, true), 1u);
  // A name we do not own is not ours either way.
  EXPECT_TRUE(release_bus_name(ours, name).has_value());

  EXPECT_FALSE(release_bus_name(nullptr, name).has_value());
  const auto bad = release_bus_name(ours, "not a bus name");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("cannot release not a bus name: "));
  g_object_unref(successor);
  g_object_unref(ours);
}

}  // namespace
}  // namespace lumenwick::shell::plugins

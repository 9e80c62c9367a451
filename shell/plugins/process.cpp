/*
 * Ends the program at a page's request or starts it anew in the same process. A restart keeps a
 * fixed order: check the recorded executable, tell the run-event callback, release the bus name,
 * flush the logs and stdio, mark descriptors close-on-exec, then exec. Past the check there is no
 * way back, so a failed exec ends the process. The plugin's constructor records the executable's
 * path, and the restart uses that same path.
 */
#include "shell/plugins/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/logging.hpp"
#include "shell/plugins/args.hpp"

namespace lumenwick::shell::plugins {
namespace {

auto log() { return logging::get("shell::plugin"); }

std::filesystem::path read_executable() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) != nullptr) return resolved;
  // The error_code overload does not throw; on failure the path comes back empty, which restart
  // refuses.
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace

const std::filesystem::path& recorded_executable() {
  static const std::filesystem::path path = read_executable();
  return path;
}

util::Result<void> release_bus_name(GDBusConnection* connection, const std::string& name) {
  if (connection == nullptr) return std::unexpected(util::Error{"no bus connection"});
  GError* error = nullptr;
  // Waits at most 5000 ms. The "(u)" type turns a reply of another shape into an error, so the
  // g_variant_get below can rely on it.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ReleaseName", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::string text = error ? error->message : "no reply";
    if (error) g_error_free(error);
    return std::unexpected(util::Error{"cannot release " + name + ": " + text});
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // 1 released, 2 not such a name, 3 not its owner: in every case the name is not ours now.
  if (result < 1 || result > 3) {
    return std::unexpected(
        util::Error{"cannot release " + name + ": answer " + std::to_string(result)});
  }
  return {};
}

void close_descriptors_on_exec() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // "." and ".." are not numbers and are skipped; the folder's own descriptor is closed below.
    if (*end != '\0' || end == entry->d_name || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(folder);
}

util::Error exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // execv wants writable char pointers. They point into these strings, so copy must not change
  // once argv is being filled.
  std::vector<std::string> copy = args;
  if (copy.empty()) copy.push_back(program.string());
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return util::Error{"cannot run " + program.string() + ": " + std::strerror(errno)};
}

namespace {

class ProcessPlugin final : public Plugin {
 public:
  explicit ProcessPlugin(RunEventHandler on_run_event) : m_on_run_event(std::move(on_run_event)) {
    // Records the path at construction, before a later update can rename a file over it.
    recorded_executable();
  }

  std::string_view name() const override { return "process"; }

  bool invoke(std::string_view command, ipc::Invoke& call) override {
    if (command == "exit") {
      int code = 0;
      const auto args = call.arguments();
      // A missing code means 0; one that Integer refuses rejects the call, and the program goes
      // on.
      if (const auto* found = args.find("code")) {
        auto given = Integer::read(*found);
        if (!given)
          return call.responder.reject(args.invalid("code", given.error().message).message), true;
        code = *given;
      }
      call.responder.resolve(nullptr);
      call.app.exit(code);
      return true;
    }
    if (command == "restart") {
      restart(call);
      return true;
    }
    return false;
  }

 private:
  void restart(ipc::Invoke& call) {
    App& app = call.app;
    const auto& program = recorded_executable();
    // Checked before anything is stopped: a restart that cannot run leaves the program as it was.
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      call.responder.reject("cannot restart: " + program.string() + " is not executable");
      return;
    }
    // exec runs no destructors or exit handlers, so these two events are the callback's chance to
    // finish its work.
    if (m_on_run_event) {
      m_on_run_event(app, {RunEvent::Kind::ExitRequested, 0});
      m_on_run_event(app, {RunEvent::Kind::Exit, 0});
    }
    GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(app.gtk()));
    if (auto released = release_bus_name(connection, app.options().application_id); !released) {
      // The name still goes when our connection closes at the exec; the successor may then
      // race it and hand over to nobody, which is no worse than no restart.
      log()->warn("{}", released.error().message);
    }
    log()->info("restarting {}", program.string());
    logging::flush();
    // Buffered stdio output lives in memory that exec replaces.
    std::fflush(nullptr);
    close_descriptors_on_exec();
    const util::Error failed = exec_program(program, app.options().args);
    log()->error("{}", failed.message);
    // The callback has already been told of the exit, so the process ends with 1 rather than carry
    // on half stopped.
    end_process(1);
  }

  RunEventHandler m_on_run_event;
};

}  // namespace

std::unique_ptr<Plugin> make_process(RunEventHandler on_run_event) {
  return std::make_unique<ProcessPlugin>(std::move(on_run_event));
}

}  // namespace lumenwick::shell::plugins

#pragma once

// The process facility: exit with a code, or restart the program in place.

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/util/result.hpp"
#include "shell/app.hpp"
#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell::plugins {

// The real path of our executable, read once, on the first call: after an update renames a
// new file over it, /proc/self/exe names the old inode "… (deleted)". Call it early at start.
const std::filesystem::path& recorded_executable();

// Gives up `name` on `connection` and waits for the bus's answer, so a program started right
// after can own it instead of handing over to us.
util::Result<void> release_bus_name(GDBusConnection* connection, const std::string& name);

// Marks every descriptor above standard error close-on-exec: an exec'd successor must not
// inherit our sockets and files.
void close_descriptors_on_exec();

// Replaces the process with `program` and `args` (argv[0] included). Returns only on failure.
util::Error exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

// "process": `exit {code}` requests the exit; `restart` gives the run-event callback the exit
// request, flushes, releases the application's bus name and execs the recorded executable
// with the original command line.
std::unique_ptr<Plugin> make_process(RunEventHandler on_run_event);

}  // namespace lumenwick::shell::plugins

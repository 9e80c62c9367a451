#pragma once

#include <spdlog/logger.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

// The process's logging: standard output and one size-capped file, one logger per target. A
// target is the module path of the code that logs ("lumenwick_desktop_lib", "shell::manager").
namespace lumenwick::shell::logging {

struct LogOptions {
  // Absent: standard output only.
  std::optional<std::filesystem::path> file;
  // When the file would grow past this, it is truncated: no older file is kept.
  std::size_t max_file_bytes = 10'000'000;
};

// Sets up the sinks once; later calls are ignored. A file that cannot be opened leaves
// standard output alone and logs a warning there, so the program runs on.
void init(const LogOptions& options);

// The size-capped sink over `file` that init() sets up. Records carry personal data, so the
// file is made 0600 and an existing one is tightened to that, at every open.
util::Result<std::shared_ptr<spdlog::sinks::sink>> make_file_sink(const std::filesystem::path& file,
                                                                  std::size_t max_bytes);

// The logger of a target, made on first use with the target's level: Warn for the noisy
// toolkit and library targets, Info for everything else. Safe from any thread.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The level a target logs at.
spdlog::level::level_enum level_for(std::string_view target);

// <XDG_DATA_HOME>/<identifier>/logs/lumenwick.log
std::filesystem::path default_log_file(std::string_view identifier);

// Routes GLib's structured log (GTK, GIO, WebKit's UI side) to the "gtk" target.
void route_glib_log();

// Routes the core library's log lines (util::log_line) to the loggers of their targets.
void route_core_log();

// Writes out everything buffered; used right before the process ends.
void flush();

// Outside text (what a page sends, names a caller chose) as a record may carry it: control
// characters escaped ("\n" becomes "\\n"), ill-formed UTF-8 bytes as "\xff", and cut after
// kOutsideBytes bytes with "…". So no record spans two lines or floods the size-capped file.
// Every place that logs outside text passes it through here.
inline constexpr std::size_t kOutsideBytes = 512;
std::string outside(std::string_view text);

// Logs one record under `target` without keeping a logger for it: for targets that outside
// text names, which must not grow the table of loggers. The target's level applies.
void log_as(std::string_view target, spdlog::level::level_enum level, std::string_view text);

}  // namespace lumenwick::shell::logging

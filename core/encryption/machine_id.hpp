#pragma once

#include <filesystem>
#include <string>

#include "core/util/result.hpp"

namespace lumenwick::encryption {

// Where the machine id is read from; tests point these at files of their own.
struct MachineIdSource {
  std::filesystem::path primary = "/var/lib/dbus/machine-id";
  std::filesystem::path fallback = "/etc/machine-id";
};

// The primary file's text or, when it cannot be read or is not UTF-8, the fallback's, trimmed of
// Unicode white space at both ends. A file that was read is used even when empty. When both fail
// the error is that of the fallback, e.g. "/etc/machine-id: No such file or directory".
util::Result<std::string> read_machine_id(const MachineIdSource& source = {});

// The whole file as bytes; the error names the path and the system's reason.
util::Result<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace lumenwick::encryption

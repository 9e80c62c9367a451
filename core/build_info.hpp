#pragma once

#include <string_view>

namespace lumenwick {

// The application's version as the build system gives it, e.g. "0.9.12".
std::string_view version();

// The version of the linked SQLite library (our SQLCipher build).
std::string_view sqlite_version();

}  // namespace lumenwick

/*
 * Reports the compiled-in application version and the linked SQLite library's version.
 */
#include "core/build_info.hpp"

#include <sqlite3.h>

namespace lumenwick {

std::string_view version() { return LUMENWICK_VERSION; }

std::string_view sqlite_version() { return sqlite3_libversion(); }

}  // namespace lumenwick

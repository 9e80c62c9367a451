# The one list of external libraries. Every look-up is REQUIRED: a missing library must stop
# the configure step, never silently drop a feature.
#
# SQLite is deliberately absent: the encrypted build comes from cmake/SQLCipher.cmake, and the
# system libsqlite3 must never be linked into our binaries.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SPDLOG REQUIRED IMPORTED_TARGET spdlog)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Howard Hinnant's date/tz, header-only against the system zone database.
find_path(DATE_INCLUDE_DIR date/tz.h REQUIRED)
# The zone look-up itself (locate_zone, get_info) is compiled into Debian's libdate-tz.
find_library(DATE_TZ_LIBRARY date-tz REQUIRED)
add_library(lumenwick_date INTERFACE)
target_include_directories(lumenwick_date SYSTEM INTERFACE "${DATE_INCLUDE_DIR}")
target_link_libraries(lumenwick_date INTERFACE "${DATE_TZ_LIBRARY}")
target_compile_definitions(lumenwick_date INTERFACE USE_OS_TZDB=1)

# Standalone Asio, header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(lumenwick_asio INTERFACE)
target_include_directories(lumenwick_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(lumenwick_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(lumenwick_asio INTERFACE Threads::Threads)

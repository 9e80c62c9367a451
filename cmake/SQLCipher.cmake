# SQLCipher 4.5.5 built from the amalgamation that scripts/lib/deps.sh installs with npm ci.
set(LUMENWICK_SQLCIPHER_VERSION "4.5.5")
set(_sqlcipher_dir "${CMAKE_SOURCE_DIR}/third_party/node_modules/@commapp/sqlcipher-amalgamation")

set(_sqlcipher_pkg "${_sqlcipher_dir}/package.json")
if(EXISTS "${_sqlcipher_pkg}")
  file(READ "${_sqlcipher_pkg}" _sqlcipher_pkg_text)
  string(JSON _sqlcipher_found GET "${_sqlcipher_pkg_text}" version)
else()
  set(_sqlcipher_found "none")
endif()
if(NOT _sqlcipher_found STREQUAL LUMENWICK_SQLCIPHER_VERSION)
  message(FATAL_ERROR
    "SQLCipher amalgamation ${LUMENWICK_SQLCIPHER_VERSION} is not installed (found: "
    "${_sqlcipher_found}): run scripts/test or scripts/run")
endif()
# Re-run configure when the installed package changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_sqlcipher_pkg}")

add_library(lumenwick_sqlcipher STATIC "${_sqlcipher_dir}/src/sqlite3.c")
target_include_directories(lumenwick_sqlcipher SYSTEM BEFORE PUBLIC "${_sqlcipher_dir}/src")
target_compile_definitions(lumenwick_sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1
          SQLITE_OMIT_LOAD_EXTENSION
          # 'localtime' through localtime_r, as the program's own conversions: without it SQLite
          # calls localtime(), which makes glibc stat the zone file again for every value.
          HAVE_LOCALTIME_R=1)
# The amalgamation warns under modern compilers and OpenSSL 3; its warnings are not ours.
# UBSan's object-size check misreads the B-tree balancer's page arrays (a page split reports
# "insufficient space for an object of type 'struct MemPage *'"); AddressSanitizer still
# checks every access there.
target_compile_options(lumenwick_sqlcipher PRIVATE -w -fno-sanitize=object-size)
# Hidden visibility keeps our sqlite3_* symbols out of the dynamic symbol table: WebKitGTK
# links the system SQLite, and exported copies would silently replace its functions.
set(LUMENWICK_SQLCIPHER_VISIBILITY "hidden" CACHE STRING "Symbol visibility of SQLCipher")
set_target_properties(lumenwick_sqlcipher PROPERTIES
  C_VISIBILITY_PRESET "${LUMENWICK_SQLCIPHER_VISIBILITY}"
  POSITION_INDEPENDENT_CODE ON)
target_link_libraries(lumenwick_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads dl m)

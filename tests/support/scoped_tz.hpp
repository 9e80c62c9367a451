#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace lumenwick::test {

// Pins libc's local zone (and so SQLite's 'localtime') to a named zone for one scope, then
// puts TZ back as it was. libc reads TZ only in tzset(), hence the calls on both ends. Set it
// up before the test starts threads: setenv is not thread-safe.
class ScopedTz {
 public:
  explicit ScopedTz(const std::string& zone) {
    // An unknown zone silently means UTC, which would let a test pass for the wrong reason.
    const std::filesystem::path file = std::filesystem::path("/usr/share/zoneinfo") / zone;
    if (!std::filesystem::is_regular_file(file))
      throw std::runtime_error("time zone file missing: " + file.string());
    if (const char* old = std::getenv("TZ")) m_old = old;
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;
  ~ScopedTz() {
    if (m_old)
      setenv("TZ", m_old->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> m_old;
};

// A zone as a test's name may spell it: "America/New_York" as "America_New_York".
inline std::string zone_test_name(std::string zone) {
  for (char& c : zone)
    if (c == '/') c = '_';
  return zone;
}

}  // namespace lumenwick::test

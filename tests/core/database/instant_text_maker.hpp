#pragma once

// Generated instant texts for the tests that compare a ranged read with the whole-table
// statement it replaced: every form SQLite's date() reads as an instant, and some it does not.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "core/util/time_text.hpp"

namespace lumenwick::test {

// Every form of instant text SQLite reads, and some it does not.
class TextMaker {
 public:
  explicit TextMaker(std::uint32_t seed) : m_random(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

  // The instant `t` written in one of the forms, now and then as no instant at all.
  std::string instant(std::chrono::sys_seconds t) {
    using namespace std::chrono;
    const int form = below(20);
    if (form == 0) return garbage();
    if (form == 1) return util::format_date(util::Date{floor<days>(t)});  // a bare date
    minutes offset{0};
    std::string zone;
    if (form <= 5) {
      // Any offset SQLite reads: up to 14:59 either way.
      offset = minutes(below(2 * 899 + 1) - 899);
      const auto magnitude = offset < minutes(0) ? -offset : offset;
      char text[32];
      std::snprintf(text, sizeof text, "%c%02d:%02d", offset < minutes(0) ? '-' : '+',
                    static_cast<int>(magnitude.count() / 60),
                    static_cast<int>(magnitude.count() % 60));
      zone = text;
    } else {
      const char* utc[] = {"Z", "+00:00", "z", "-00:00", ""};
      zone = utc[below(5)];
    }
    const sys_seconds wall = t + offset;
    const sys_days date = floor<days>(wall);
    hh_mm_ss clock{wall - date};
    int hour = static_cast<int>(clock.hours().count());
    sys_days written_date = date;
    // Hour 24 of the day before, which SQLite reads as midnight.
    if (hour == 0 && below(4) == 0) {
      hour = 24;
      written_date = date - days(1);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s%s%02d:%02d:%02d",
                  util::format_date(util::Date{written_date}).c_str(), below(4) == 0 ? " " : "T",
                  hour, static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    std::string out = text;
    const char* fractions[] = {"", "", ".5", ".123", ".000001", ".999999999"};
    out += fractions[below(6)];
    return out + zone;
  }

  std::string garbage() {
    const char* texts[] = {"",
                           "not a date",
                           "2026-13-40T00:00:00Z",
                           "2026-03-29T25:00:00Z",
                           "2026-03-29T12:00:00+15:00",
                           "20260329T120000Z"};
    return texts[below(6)];
  }

 private:
  std::mt19937 m_random;
};

inline std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace lumenwick::test

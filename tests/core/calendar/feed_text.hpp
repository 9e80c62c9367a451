#pragma once

// The text of small iCalendar feeds, as the feed tests write them.

#include <cstddef>
#include <string>
#include <vector>

namespace lumenwick::test {

inline std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// One VEVENT of the given content lines, separated by "|".
inline std::string vevent(const std::string& lines) {
  std::string out = "BEGIN:VEVENT\r\n";
  std::size_t start = 0;
  while (true) {
    const auto bar = lines.find('|', start);
    out += lines.substr(start, bar - start) + "\r\n";
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out + "END:VEVENT\r\n";
}

}  // namespace lumenwick::test

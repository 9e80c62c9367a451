// How long reading one feed of 5,000 events takes: single events, weekly series with moved
// and excluded instances, and all-day series, as a busy shared calendar holds them. Prints the
// median of several runs beside the goal; the exit code is 0 whatever the figure, non-zero
// only when the feed could not be read.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/ical.hpp"
#include "core/util/time_text.hpp"

#ifndef LUMENWICK_BENCH_BUILD_TYPE
#define LUMENWICK_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

using namespace lumenwick;

constexpr int kEvents = 5000;
constexpr double kGoalSeconds = 1.0;

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A date in late 2024 or 2025 picked by `i`, as "YYYYMMDD".
std::string day(int i) {
  const int month = 1 + i % 12;
  const int year = month > 10 ? 2024 : 2025;
  return std::to_string(year) + two(month) + two(1 + i % 28);
}

std::string feed() {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
  int written = 0;
  for (int i = 0; written < kEvents; ++i) {
    const std::string uid = "e" + std::to_string(i) + "@bench";
    const std::string hour = two(8 + i % 9);
    switch (i % 4) {
      case 0:
      case 1:  // single events, in zones and in UTC
        text += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:Meeting " + std::to_string(i) +
                "\r\nDESCRIPTION:Agenda\\, notes\r\nLOCATION:Room " + std::to_string(i % 30) +
                "\r\n" +
                (i % 2 ? "DTSTART;TZID=Europe/Berlin:" + day(i) + "T" + hour + "0000\r\n"
                       : "DTSTART:" + day(i) + "T" + hour + "0000Z\r\n") +
                "DURATION:PT45M\r\nEND:VEVENT\r\n";
        ++written;
        break;
      case 2: {  // a weekly series with an exclusion and a moved instance
        const std::string start = "20241104T" + hour + "0000";
        text += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:Weekly " + std::to_string(i) +
                "\r\nDTSTART;TZID=America/New_York:" + start +
                "\r\nDTEND;TZID=America/New_York:" + "20241104T" + two(9 + i % 9) +
                "0000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=60\r\n"
                "EXDATE;TZID=America/New_York:20241111T" +
                hour + "0000\r\nEND:VEVENT\r\n";
        text += "BEGIN:VEVENT\r\nUID:" + uid +
                "\r\nSUMMARY:Weekly moved\r\nRECURRENCE-ID;TZID="
                "America/New_York:20241113T" +
                hour +
                "0000\r\nDTSTART;TZID=America/New_York:"
                "20241114T" +
                hour + "0000\r\nEND:VEVENT\r\n";
        written += 2;
        break;
      }
      default:  // an all-day series
        text += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:Rota " + std::to_string(i) +
                "\r\nDTSTART;VALUE=DATE:" + day(i) + "\r\nDTEND;VALUE=DATE:" + day(i + 1) +
                "\r\nRRULE:FREQ=MONTHLY;COUNT=12\r\nEND:VEVENT\r\n";
        ++written;
        break;
    }
  }
  return text + "END:VCALENDAR\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
  const int runs = quick ? 1 : 7;
  const std::string text = feed();
  const util::Uuid source = util::uuid_v4();
  const calendar::ParseEnv env{*util::parse_instant("2025-01-10T12:00:00Z")};
  std::vector<double> seconds;
  std::size_t records = 0;
  for (int run = 0; run < runs; ++run) {
    const auto started = std::chrono::steady_clock::now();
    auto events = calendar::parse_ical_events(text, source, env);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    if (!events) {
      std::fprintf(stderr, "feed did not parse: %s\n", events.error().message.c_str());
      return 1;
    }
    records = events->size();
    seconds.push_back(took.count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf(
      "calendar parse, %d events (%zu KB) -> %zu records, %s build: median %.3f s of %d "
      "(min %.3f, max %.3f); goal < %.1f s: %s\n",
      kEvents, text.size() / 1024, records, LUMENWICK_BENCH_BUILD_TYPE, median, runs,
      seconds.front(), seconds.back(), kGoalSeconds, median < kGoalSeconds ? "met" : "NOT met");
  return 0;
}

// How long reading one feed of 5,000 events takes: single events, weekly series with moved
// and excluded instances, and all-day series, as a busy shared calendar holds them. Prints the
// median of several runs beside the goal; the exit code is 0 whatever the figure, non-zero
// only when the feed could not be read. Then five hostile feeds, each read in a process of its
// own so that its peak memory is its own: how long until it is refused, and how much the peak
// resident size grew, beside their goals.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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

constexpr double kHostileGoalSeconds = 1.0;
constexpr double kHostileGoalMegabytes = 100.0;

std::string vcalendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// 20,000 daily series of about 90 bytes each: millions of instances if nothing stopped them.
std::string daily_series() {
  std::string body;
  for (int i = 0; i < 20'000; ++i) {
    body += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) +
            "\r\nDTSTART:20240101T090000Z\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n";
  }
  return vcalendar(body);
}

// Ten small events whose rules never name a day.
std::string rules_without_days() {
  constexpr const char* kRules[] = {
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",    "FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=4",
      "FREQ=MONTHLY;BYMONTHDAY=-31;BYMONTH=2",  "FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1",
      "FREQ=YEARLY;BYMONTHDAY=31;BYMONTH=2,4",  "FREQ=YEARLY;BYYEARDAY=366;BYMONTH=1",
      "FREQ=MONTHLY;BYMONTHDAY=30;BYMONTH=2",   "FREQ=YEARLY;BYMONTH=9;BYMONTHDAY=31",
      "FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=6,9", "FREQ=YEARLY;BYMONTH=11;BYMONTHDAY=31"};
  std::string body;
  int i = 0;
  for (const char* rule : kRules) {
    body += "BEGIN:VEVENT\r\nUID:n" + std::to_string(i++) +
            "\r\nDTSTART:20250101T090000Z\r\nRRULE:" + rule + "\r\nEND:VEVENT\r\n";
  }
  return vcalendar(body);
}

// 10,000 series from 1970 at a fine frequency whose rules match rarely or never: each walk
// looks at candidate times until a cap ends the feed.
std::string rare_fine_series() {
  constexpr const char* kRules[] = {
      "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;BYHOUR=9;BYMINUTE=0;BYSECOND=0",
      "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30",
      "FREQ=MINUTELY;INTERVAL=2;BYMINUTE=1",
      "FREQ=MINUTELY;INTERVAL=1441;BYHOUR=0;BYMINUTE=0",
      "FREQ=HOURLY;INTERVAL=5;BYDAY=SA;BYHOUR=0;BYMONTHDAY=13",
      "FREQ=SECONDLY;INTERVAL=61;BYHOUR=0;BYMINUTE=0;BYSECOND=0",
      "FREQ=MINUTELY;BYYEARDAY=366;BYMONTH=1"};
  std::string body;
  for (int i = 0; i < 10'000; ++i) {
    body += "BEGIN:VEVENT\r\nUID:r" + std::to_string(i) +
            "\r\nDTSTART:19700101T000000Z\r\nRRULE:" + kRules[i % 7] + "\r\nEND:VEVENT\r\n";
  }
  return vcalendar(body);
}

// One event whose description is a single 10 MB line.
std::string long_line() {
  const std::string text(10'000'000, 'a');  // NOLINT(bugprone-string-constructor): on purpose
  return vcalendar("BEGIN:VEVENT\r\nUID:l\r\nDTSTART:20250110T090000Z\r\nDESCRIPTION:" + text +
                   "\r\nEND:VEVENT\r\n");
}

// 20 MB of tiny properties, each of which costs the reader a record of its own.
std::string tiny_properties() {
  std::string body = "BEGIN:VEVENT\r\nUID:m\r\nDTSTART:20250110T090000Z\r\n";
  while (body.size() < 20'000'000) body += "X-A:1\r\n";
  return vcalendar(body + "END:VEVENT\r\n");
}

long peak_kilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Reads one feed in a child process and prints the time and the peak growth beside the goals.
void hostile(const char* name, std::string (*make)()) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    const std::string text = make();
    const long before = peak_kilobytes();
    const auto started = std::chrono::steady_clock::now();
    const auto events = calendar::parse_ical_events(
        text, util::uuid_v4(), calendar::ParseEnv{*util::parse_instant("2025-01-10T12:00:00Z")});
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double grew = static_cast<double>(peak_kilobytes() - before) / 1024.0;
    const bool met = took < kHostileGoalSeconds && grew < kHostileGoalMegabytes;
    std::printf(
        "hostile feed, %s (%zu KB): %.3f s, peak RSS +%.1f MB; goal < %.0f s and < %.0f MB: "
        "%s; %s\n",
        name, text.size() / 1024, took, grew, kHostileGoalSeconds, kHostileGoalMegabytes,
        met ? "met" : "NOT met",
        events ? (std::to_string(events->size()) + " records").c_str()
               : events.error().message.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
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
  hostile("20,000 daily series", daily_series);
  hostile("10 rules that name no day", rules_without_days);
  hostile("10,000 rare fine-grained series from 1970", rare_fine_series);
  hostile("one 10 MB line", long_line);
  hostile("20 MB of tiny properties", tiny_properties);
  return 0;
}

// Reading feeds into events with now = 2025-01-10T12:00:00Z: times by form and zone, the
// fallbacks of a single event, the window, cancellation, and series expansion with exclusions
// and replaced instances.
#include "core/calendar/ical.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::calendar {
namespace {

const util::Uuid kSource = *util::parse_uuid("6f1c1d2e-0000-4000-8000-00000000abcd");

util::Instant at(const char* text) { return *util::parse_instant(text); }
const util::Instant kNow = at("2025-01-10T12:00:00Z");

std::string iso(util::Instant t) { return util::format_instant(t, util::Suffix::Z); }

std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// One VEVENT of the given content lines, separated by "|".
std::string vevent(const std::string& lines) {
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

std::vector<models::ExternalEvent> parse_ok(const std::string& text, util::Instant now = kNow) {
  auto events = parse_ical_events(text, kSource, ParseEnv{now});
  EXPECT_TRUE(events.has_value()) << events.error().message;
  return events ? *events : std::vector<models::ExternalEvent>{};
}

// "uid start end" per record, all-day marked "*".
std::vector<std::string> summary(const std::vector<models::ExternalEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    out.push_back(e.uid + " " + iso(e.start_time) + " " + iso(e.end_time) +
                  (e.all_day ? " *" : ""));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(ICalParse, ReadsStartTimesByFormAndZone) {
  const struct {
    const char* dtstart;
    const char* expected;  // empty: the event is dropped
  } cases[] = {
      {"DTSTART:20250110T090000Z", "2025-01-10T09:00:00Z"},
      {"DTSTART:20250110T090000", "2025-01-10T09:00:00Z"},  // floating: wall time as UTC
      {"DTSTART;TZID=Europe/Berlin:20250706T100000", "2025-07-06T08:00:00Z"},
      {"DTSTART;TZID=Europe/Berlin:20250110T100000", "2025-01-10T09:00:00Z"},
      {"DTSTART;TZID=PST:20250110T090000", "2025-01-10T17:00:00Z"},
      {"DTSTART;TZID=IST:20250110T090000", "2025-01-10T03:30:00Z"},
      {"DTSTART;TZID=AEST:20250110T090000", "2025-01-09T23:00:00Z"},
      // Names the zone database knows never use the fixed table: CET keeps its summer time.
      {"DTSTART;TZID=CET:20250706T090000", "2025-07-06T07:00:00Z"},
      {"DTSTART;TZID=US/Pacific:20250706T090000", "2025-07-06T16:00:00Z"},
      {"DTSTART;TZID=W. Europe Standard Time:20250110T090000", "2025-01-10T09:00:00Z"},
      {"DTSTART;TZID=Europe/Berlin:20250330T023000", ""},                      // skipped hour
      {"DTSTART;TZID=Europe/Berlin:20251026T023000", "2025-10-26T00:30:00Z"},  // the earlier
      {"DTSTART:not-a-time", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dtstart);
    const auto events = parse_ok(calendar(vevent(std::string("UID:x|") + c.dtstart)));
    if (*c.expected == '\0') {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(iso(events[0].start_time), c.expected);
    EXPECT_FALSE(events[0].all_day);
  }
}

TEST(ICalParse, FloatingSingleEventsReadAsUtcWhateverTheLocalZone) {
  test::ScopedTz berlin("Europe/Berlin");
  const auto events = parse_ok(calendar(vevent("UID:x|DTSTART:20250110T090000")));
  EXPECT_EQ(summary(events), Lines{"x 2025-01-10T09:00:00Z 2025-01-10T10:00:00Z"});
}

TEST(ICalParse, EndsComeFromDtendThenDurationThenOneHour) {
  const struct {
    const char* lines;
    const char* expected_end;
  } cases[] = {
      {"DTSTART;VALUE=DATE:20250110", "2025-01-10T01:00:00Z"},
      {"DTSTART:20250110T090000Z|DTEND:20250110T093000Z|DURATION:PT5H", "2025-01-10T09:30:00Z"},
      {"DTSTART:20250110T090000Z|DTEND:20250110T080000Z", "2025-01-10T08:00:00Z"},
      {"DTSTART:20250110T090000Z|DURATION:PT1H30M", "2025-01-10T10:30:00Z"},
      {"DTSTART:20250110T090000Z|DURATION:P1DT2H", "2025-01-11T11:00:00Z"},
      {"DTSTART:20250110T090000Z|DURATION:P2W", "2025-01-24T09:00:00Z"},
      {"DTSTART:20250110T090000Z|DURATION:PT90S", "2025-01-10T09:01:00Z"},
      {"DTSTART:20250110T090000Z|DURATION:PT1M59S", "2025-01-10T09:01:00Z"},
      {"DTSTART:20250110T090000Z|DURATION:PT30S", "2025-01-10T10:00:00Z"},
      {"DTSTART:20250110T090000Z|DURATION:-PT15M", "2025-01-10T10:00:00Z"},
      {"DTSTART:20250110T090000Z|DURATION:PT0S", "2025-01-10T10:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const auto events = parse_ok(calendar(vevent(std::string("UID:x|") + c.lines)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(iso(events[0].end_time), c.expected_end);
  }
  const auto all_day = parse_ok(calendar(vevent("UID:d|DTSTART;VALUE=DATE:20250110")));
  EXPECT_EQ(summary(all_day), Lines{"d 2025-01-10T00:00:00Z 2025-01-10T01:00:00Z *"});
}

TEST(ICalParse, TextFieldsKeepEmptyValuesAndUnescape) {
  const auto events = parse_ok(calendar(
      vevent("UID:plain|DTSTART:20250110T090000Z") +
      vevent("UID:empty|SUMMARY:|DESCRIPTION:|LOCATION:|DTSTART:20250110T090000Z") +
      vevent("UID:full|SUMMARY:Lunch\\, then walk|DESCRIPTION:line one\\nline two|LOCATION:"
             "Caf\xC3\xA9|DTSTART:20250110T090000Z") +
      vevent("SUMMARY:no uid|DTSTART:20250110T090000Z")));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].title, "Untitled Event");
  EXPECT_FALSE(events[0].description.has_value());
  EXPECT_FALSE(events[0].location.has_value());
  EXPECT_EQ(events[1].title, "");
  EXPECT_EQ(events[1].description, "");
  EXPECT_EQ(events[1].location, "");
  EXPECT_EQ(events[2].title, "Lunch, then walk");
  EXPECT_EQ(events[2].description, "line one\nline two");
  EXPECT_EQ(events[2].location, "Caf\xC3\xA9");
  for (const auto& e : events) {
    EXPECT_EQ(e.source_id, kSource);
    const std::string id = util::to_string(e.id);  // random, version 4, RFC variant
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
  EXPECT_NE(events[0].id, events[1].id);
}

TEST(ICalParse, KeepsStartsInsideTheWindowBothEndsIncluded) {
  const auto events = parse_ok(calendar(
      vevent("UID:first|DTSTART:20241211T120000Z") + vevent("UID:before|DTSTART:20241211T115959Z") +
      vevent("UID:last|DTSTART:20260110T120000Z") + vevent("UID:after|DTSTART:20260110T120001Z") +
      vevent("UID:long|DTSTART:20241201T000000Z|"
             "DTEND:20250201T000000Z")));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].uid, "first");
  EXPECT_EQ(events[1].uid, "last");
}

TEST(ICalParse, OnlyTheWholeWordCancelledCancels) {
  const struct {
    const char* status;
    bool kept;
  } cases[] = {{"CANCELLED", false}, {"cancelled", false}, {"Cancelled", false},
               {"CANCELED", true},   {"CONFIRMED", true},  {"TENTATIVE", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto single = parse_ok(
        calendar(vevent(std::string("UID:x|STATUS:") + c.status + "|DTSTART:20250110T090000Z")));
    EXPECT_EQ(single.size(), c.kept ? 1u : 0u);
    const auto series =
        parse_ok(calendar(vevent(std::string("UID:s|STATUS:") + c.status +
                                 "|DTSTART:20250110T090000Z|RRULE:FREQ=DAILY;COUNT=3")));
    EXPECT_EQ(series.size(), c.kept ? 3u : 0u);
  }
}

TEST(ICalParse, RefusesTextThatIsNoCalendar) {
  for (const char* name : {"garbage.ics", "truncated.ics", "no_calendar.ics"}) {
    SCOPED_TRACE(name);
    auto events = parse_ical_events(test::read_text(test::fixtures_dir() / "ical" / name), kSource,
                                    ParseEnv{kNow});
    ASSERT_FALSE(events.has_value());
    EXPECT_TRUE(events.error().message.starts_with("Failed to parse iCal data: "))
        << events.error().message;
  }
  EXPECT_FALSE(parse_ical_events("", kSource, ParseEnv{kNow}).has_value());
  EXPECT_TRUE(parse_ok(test::read_text(test::fixtures_dir() / "ical" / "no_event.ics")).empty());
  EXPECT_TRUE(parse_ok(calendar("")).empty());
}

const std::string kWeeklyA = vevent(
    "UID:a|SUMMARY:Weekly|DTSTART:20250106T090000Z|DTEND:20250106T100000Z|RRULE:FREQ=WEEKLY;"
    "COUNT=4");

TEST(ICalRecurrence, AReplacingInstanceStandsInForTheOneItNames) {
  const auto moved = vevent(
      "UID:a|SUMMARY:Moved|RECURRENCE-ID:20250113T090000Z|DTSTART:20250113T110000Z|"
      "DTEND:20250113T120000Z");
  EXPECT_EQ(summary(parse_ok(calendar(kWeeklyA + moved))),
            (Lines{"a_1736154000 2025-01-06T09:00:00Z 2025-01-06T10:00:00Z",
                   "a_1737363600 2025-01-20T09:00:00Z 2025-01-20T10:00:00Z",
                   "a_1737968400 2025-01-27T09:00:00Z 2025-01-27T10:00:00Z",
                   "a_1736758800 2025-01-13T11:00:00Z 2025-01-13T12:00:00Z"}));
  // The replacement set is built before the series is read, whatever the order.
  EXPECT_EQ(parse_ok(calendar(moved + kWeeklyA)).size(), 4u);

  const auto cancelled =
      vevent("UID:a|STATUS:Cancelled|RECURRENCE-ID:20250113T090000Z|DTSTART:20250113T110000Z");
  EXPECT_EQ(summary(parse_ok(calendar(kWeeklyA + cancelled))),
            (Lines{"a_1736154000 2025-01-06T09:00:00Z 2025-01-06T10:00:00Z",
                   "a_1737363600 2025-01-20T09:00:00Z 2025-01-20T10:00:00Z",
                   "a_1737968400 2025-01-27T09:00:00Z 2025-01-27T10:00:00Z"}));

  // Kept by its own start: moved out of the window it is gone, though R lies inside.
  const auto moved_far = vevent("UID:a|RECURRENCE-ID:20250113T090000Z|DTSTART:20270113T110000Z");
  EXPECT_EQ(parse_ok(calendar(kWeeklyA + moved_far)).size(), 3u);
}

TEST(ICalRecurrence, ExpandsInsideTheWindowCountingFromTheSeriesStart) {
  const auto yearly_ago =
      parse_ok(calendar(vevent("UID:w|DTSTART:20240105T090000Z|RRULE:FREQ=WEEKLY")));
  ASSERT_FALSE(yearly_ago.empty());
  EXPECT_EQ(iso(yearly_ago.front().start_time), "2024-12-13T09:00:00Z");
  EXPECT_EQ(iso(yearly_ago.back().start_time), "2026-01-09T09:00:00Z");
  EXPECT_EQ(yearly_ago.size(), 57u);

  // 500 daily instances from mid-2023 end before the window opens.
  EXPECT_TRUE(
      parse_ok(calendar(vevent("UID:d|DTSTART:20230601T090000Z|RRULE:FREQ=DAILY"))).empty());
  // From 2024-01-01 the 500th falls on 2025-05-14: the window holds the tail.
  const auto tail = parse_ok(calendar(vevent("UID:d|DTSTART:20240101T090000Z|RRULE:FREQ=DAILY")));
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(iso(tail.back().start_time), "2025-05-14T09:00:00Z");
}

TEST(ICalRecurrence, ExcludedDatesDropTheirInstances) {
  const auto daily = [](const std::string& exdate) {
    return calendar(vevent("UID:d|DTSTART:20250108T090000Z|RRULE:FREQ=DAILY;COUNT=4|" + exdate));
  };
  const Lines three_without_tenth{"d_1736326800 2025-01-08T09:00:00Z 2025-01-08T10:00:00Z",
                                  "d_1736413200 2025-01-09T09:00:00Z 2025-01-09T10:00:00Z",
                                  "d_1736586000 2025-01-11T09:00:00Z 2025-01-11T10:00:00Z"};
  EXPECT_EQ(summary(parse_ok(daily("EXDATE:20250110T090000Z"))), three_without_tenth);
  EXPECT_EQ(summary(parse_ok(daily("EXDATE;VALUE=DATE:20250110"))), three_without_tenth);
  EXPECT_EQ(summary(parse_ok(daily("EXDATE;TZID=Europe/Berlin:20250110T100000"))),
            three_without_tenth);
  EXPECT_EQ(parse_ok(daily("EXDATE:20250110T090000Z,20250111T090000Z")).size(), 2u);
  // An exclusion that names no instance exactly excludes nothing.
  EXPECT_EQ(parse_ok(daily("EXDATE:20250110T093000Z")).size(), 4u);

  std::vector<std::string> lines;
  const auto text =
      calendar(vevent("UID:d|DTSTART:20250108T090000Z|EXDATE;VALUE=DATE:20250110|"
                      "EXDATE;TZID=Europe/Berlin:20250111T100000"));
  std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> root(
      icalparser_parse_string(text.c_str()), icalcomponent_free);
  icalcomponent* event = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT);
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
    collect_exdate_lines(lines, p);
  }
  EXPECT_EQ(lines, (Lines{"EXDATE:20250110", "EXDATE;TZID=Europe/Berlin:20250111T100000"}));
}

TEST(ICalRecurrence, ARefusedRuleGivesTheEventOnce) {
  const struct {
    const char* lines;
    Lines expected;
  } cases[] = {
      {"UID:r|DTSTART:20250110T090000Z|DTEND:20250110T093000Z|RRULE:FREQ=SOMETIMES",
       {"r 2025-01-10T09:00:00Z 2025-01-10T09:30:00Z"}},
      // The length comes from DTEND only: DURATION is no part of a series.
      {"UID:r|DTSTART:20250110T090000Z|DURATION:PT5H|RRULE:FREQ=SOMETIMES",
       {"r 2025-01-10T09:00:00Z 2025-01-10T10:00:00Z"}},
      // An unknown zone cannot be expanded; its start reads as UTC.
      {"UID:r|DTSTART;TZID=W. Europe Standard Time:20250110T090000|RRULE:FREQ=DAILY;COUNT=3",
       {"r 2025-01-10T09:00:00Z 2025-01-10T10:00:00Z"}},
      {"UID:r|DTSTART:20250110T090000Z|RRULE:FREQ=DAILY;COUNT=3|EXDATE:garbage",
       {"r 2025-01-10T09:00:00Z 2025-01-10T10:00:00Z"}},
      {"UID:r|DTSTART:20230110T090000Z|RRULE:FREQ=SOMETIMES", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(summary(parse_ok(calendar(vevent(c.lines)))), c.expected);
  }
}

TEST(ICalRecurrence, ARuleWithoutInstancesEndsAtOnce) {
  EXPECT_TRUE(parse_ok(test::read_text(test::fixtures_dir() / "ical" / "no_instance.ics")).empty());
}

TEST(ICalRecurrence, SeriesLengthsAndZonedInstances) {
  // DURATION does not shape instances; DTEND before DTSTART gives a negative length.
  EXPECT_EQ(summary(parse_ok(calendar(
                vevent("UID:x|DTSTART:20250110T090000Z|DURATION:PT3H|RRULE:FREQ=DAILY;COUNT=1")))),
            Lines{"x_1736499600 2025-01-10T09:00:00Z 2025-01-10T10:00:00Z"});
  EXPECT_EQ(summary(parse_ok(calendar(vevent("UID:x|DTSTART:20250110T090000Z|DTEND:"
                                             "20250110T083000Z|RRULE:FREQ=DAILY;COUNT=1")))),
            Lines{"x_1736499600 2025-01-10T09:00:00Z 2025-01-10T08:30:00Z"});
  // Berlin wall clock across the spring change; the skipped 02:30 instance is dropped.
  const auto zoned = parse_ok(calendar(
      vevent("UID:z|DTSTART;TZID=Europe/Berlin:20250329T023000|RRULE:FREQ=DAILY;COUNT=3")));
  EXPECT_EQ(summary(zoned), (Lines{"z_1743211800 2025-03-29T01:30:00Z 2025-03-29T02:30:00Z",
                                   "z_1743381000 2025-03-31T00:30:00Z 2025-03-31T01:30:00Z"}));
}

TEST(ICalRecurrence, FloatingAndAllDaySeriesMatchTheirReplacementsOutsideUtc) {
  test::ScopedTz berlin("Europe/Berlin");
  const std::string floating =
      vevent("UID:f|DTSTART:20250106T090000|RRULE:FREQ=WEEKLY;COUNT=3") +
      vevent("UID:f|RECURRENCE-ID:20250113T090000|DTSTART:20250113T150000") +
      vevent("UID:f|STATUS:CANCELLED|RECURRENCE-ID:20250120T090000|DTSTART:20250120T090000");
  EXPECT_EQ(summary(parse_ok(calendar(floating))),
            (Lines{"f_1736154000 2025-01-06T09:00:00Z 2025-01-06T10:00:00Z",
                   "f_1736758800 2025-01-13T15:00:00Z 2025-01-13T16:00:00Z"}));
  const std::string all_day =
      vevent(
          "UID:h|DTSTART;VALUE=DATE:20250106|DTEND;VALUE=DATE:20250107|RRULE:FREQ=WEEKLY;COUNT=3") +
      vevent("UID:h|RECURRENCE-ID;VALUE=DATE:20250113|DTSTART;VALUE=DATE:20250114") +
      vevent(
          "UID:h|STATUS:CANCELLED|RECURRENCE-ID;VALUE=DATE:20250120|DTSTART;VALUE=DATE:20250120");
  EXPECT_EQ(summary(parse_ok(calendar(all_day))),
            (Lines{"h_1736121600 2025-01-06T00:00:00Z 2025-01-07T00:00:00Z *",
                   "h_1736726400 2025-01-14T00:00:00Z 2025-01-14T01:00:00Z *"}));
}

TEST(ICalRecurrence, EventsSharingAUidAreAllKept) {
  const auto events = parse_ok(calendar(vevent("UID:twin|SUMMARY:One|DTSTART:20250110T090000Z") +
                                        vevent("UID:twin|SUMMARY:Two|DTSTART:20250111T090000Z")));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].uid, "twin");
  EXPECT_EQ(events[1].uid, "twin");
}

}  // namespace
}  // namespace lumenwick::calendar

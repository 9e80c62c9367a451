// Reading feeds into events with now = 2025-01-10T12:00:00Z: times by form and zone, the
// fallbacks of a single event, the window, cancellation, series expansion with exclusions,
// replaced instances and ends, floating times in the device's zone, zones named the Windows way
// or by the feed's VTIMEZONE, and the whole-feed caps.
#include "core/calendar/ical.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/time_text.hpp"
#include "tests/core/calendar/feed_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::calendar {
namespace {

const util::Uuid kSource = *util::parse_uuid("6f1c1d2e-0000-4000-8000-00000000abcd");

util::Instant at(const char* text) { return *util::parse_instant(text); }
const util::Instant kNow = at("2025-01-10T12:00:00Z");

std::string iso(util::Instant t) { return util::format_instant(t, util::Suffix::Z); }

using test::calendar;
using test::vevent;

const date::time_zone* zone(const std::string& name) { return date::locate_zone(name); }

std::vector<models::ExternalEvent> parse_ok(const std::string& text, util::Instant now = kNow,
                                            const date::time_zone* local = nullptr) {
  auto events = parse_ical_events(text, kSource, ParseEnv{now, local});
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
      // Windows names through ICU; an unknown name reads as UTC.
      {"DTSTART;TZID=W. Europe Standard Time:20250110T090000", "2025-01-10T08:00:00Z"},
      {"DTSTART;TZID=Eastern Standard Time:20250706T090000", "2025-07-06T13:00:00Z"},
      {"DTSTART;TZID=Nowhere/Land:20250110T090000", "2025-01-10T09:00:00Z"},
      // A skipped hour is read on the offset from before the change: 02:30 CET is 03:30 CEST.
      {"DTSTART;TZID=Europe/Berlin:20250330T023000", "2025-03-30T01:30:00Z"},
      {"DTSTART;TZID=Europe/Berlin:20251026T023000", "2025-10-26T00:30:00Z"},  // the earlier
      {"DTSTART:not-a-time", ""},
      // Years an instant cannot hold are no time at all.
      {"DTSTART:29250310T090000", ""},
      {"DTSTART;VALUE=DATE:16000101", ""},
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

// A floating time is the device's wall clock; with no device zone, UTC's.
TEST(ICalParse, FloatingTimesAreTheDevicesWallClock) {
  const struct {
    const char* zone;
    const char* winter;  // 2025-01-10 09:00 there
    const char* summer;  // 2025-07-10 09:00 there
  } cases[] = {
      {"America/New_York", "2025-01-10T14:00:00Z", "2025-07-10T13:00:00Z"},
      {"America/Los_Angeles", "2025-01-10T17:00:00Z", "2025-07-10T16:00:00Z"},
      {"Europe/Berlin", "2025-01-10T08:00:00Z", "2025-07-10T07:00:00Z"},
      {"Asia/Tokyo", "2025-01-10T00:00:00Z", "2025-07-10T00:00:00Z"},
      {"Asia/Kolkata", "2025-01-10T03:30:00Z", "2025-07-10T03:30:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const auto events =
        parse_ok(calendar(vevent("UID:w|DTSTART:20250110T090000|DTEND:20250110T093000") +
                          vevent("UID:s|DTSTART:20250710T090000")),
                 kNow, zone(c.zone));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(iso(events[0].start_time), c.winter);
    EXPECT_EQ(events[0].end_time - events[0].start_time, std::chrono::minutes(30));
    EXPECT_EQ(iso(events[1].start_time), c.summer);
  }
  EXPECT_EQ(summary(parse_ok(calendar(vevent("UID:x|DTSTART:20250110T090000")))),
            Lines{"x 2025-01-10T09:00:00Z 2025-01-10T10:00:00Z"});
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
      {"UID:r|DTSTART:20250110T090000Z|DURATION:PT5H|RRULE:FREQ=SOMETIMES",
       {"r 2025-01-10T09:00:00Z 2025-01-10T14:00:00Z"}},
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
  // DURATION shapes instances as DTEND does; DTEND before DTSTART gives a negative length.
  EXPECT_EQ(summary(parse_ok(calendar(
                vevent("UID:x|DTSTART:20250110T090000Z|DURATION:PT3H|RRULE:FREQ=DAILY;COUNT=1")))),
            Lines{"x_1736499600 2025-01-10T09:00:00Z 2025-01-10T12:00:00Z"});
  EXPECT_EQ(summary(parse_ok(calendar(vevent("UID:x|DTSTART:20250110T090000Z|DTEND:"
                                             "20250110T083000Z|RRULE:FREQ=DAILY;COUNT=1")))),
            Lines{"x_1736499600 2025-01-10T09:00:00Z 2025-01-10T08:30:00Z"});
  // Berlin wall clock across the spring change; the skipped 02:30 is no instance, and COUNT
  // counts only the instances that exist.
  const auto zoned = parse_ok(calendar(
      vevent("UID:z|DTSTART;TZID=Europe/Berlin:20250329T023000|RRULE:FREQ=DAILY;COUNT=3")));
  EXPECT_EQ(summary(zoned), (Lines{"z_1743211800 2025-03-29T01:30:00Z 2025-03-29T02:30:00Z",
                                   "z_1743381000 2025-03-31T00:30:00Z 2025-03-31T01:30:00Z",
                                   "z_1743467400 2025-04-01T00:30:00Z 2025-04-01T01:30:00Z"}));
}

// Floating series are walked on the device's wall clock, and their floating RECURRENCE-IDs
// read on it too, so a moved or cancelled instance replaces exactly the one it names. Date
// series stay on their dates wherever the device is.
TEST(ICalRecurrence, FloatingAndAllDaySeriesMatchTheirReplacementsInEveryZone) {
  const std::string floating =
      vevent("UID:f|DTSTART:20250106T090000|RRULE:FREQ=WEEKLY;COUNT=3") +
      vevent("UID:f|RECURRENCE-ID:20250113T090000|DTSTART:20250113T150000") +
      vevent("UID:f|STATUS:CANCELLED|RECURRENCE-ID:20250120T090000|DTSTART:20250120T090000");
  const std::string all_day =
      vevent(
          "UID:h|DTSTART;VALUE=DATE:20250106|DTEND;VALUE=DATE:20250107|RRULE:FREQ=WEEKLY;COUNT=3") +
      vevent("UID:h|RECURRENCE-ID;VALUE=DATE:20250113|DTSTART;VALUE=DATE:20250114") +
      vevent(
          "UID:h|STATUS:CANCELLED|RECURRENCE-ID;VALUE=DATE:20250120|DTSTART;VALUE=DATE:20250120");
  const struct {
    const char* zone;
    Lines floating;
  } cases[] = {
      {"Europe/Berlin",
       {"f_1736150400 2025-01-06T08:00:00Z 2025-01-06T09:00:00Z",
        "f_1736755200 2025-01-13T14:00:00Z 2025-01-13T15:00:00Z"}},
      {"America/New_York",
       {"f_1736172000 2025-01-06T14:00:00Z 2025-01-06T15:00:00Z",
        "f_1736776800 2025-01-13T20:00:00Z 2025-01-13T21:00:00Z"}},
      {"Asia/Tokyo",
       {"f_1736121600 2025-01-06T00:00:00Z 2025-01-06T01:00:00Z",
        "f_1736726400 2025-01-13T06:00:00Z 2025-01-13T07:00:00Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(summary(parse_ok(calendar(floating), kNow, zone(c.zone))), c.floating);
    EXPECT_EQ(summary(parse_ok(calendar(all_day), kNow, zone(c.zone))),
              (Lines{"h_1736121600 2025-01-06T00:00:00Z 2025-01-07T00:00:00Z *",
                     "h_1736726400 2025-01-14T00:00:00Z 2025-01-14T01:00:00Z *"}));
  }
}

// 09:00 on the wall clock of `zone`, on a March day of 2025, as an instant.
util::Instant nine_on(const char* zone_name, int day) {
  const date::local_seconds wall{date::local_days{date::year{2025} / 3 / day}.time_since_epoch() +
                                 std::chrono::hours(9)};
  return util::Instant{zone(zone_name)->to_sys(wall).time_since_epoch()};
}

std::string utc_text(util::Instant t) {
  std::string text = util::format_instant(t, util::Suffix::Z);  // 2025-03-31T07:00:00Z
  std::string out;
  for (const char c : text) {
    if (c != '-' && c != ':') out += c;
  }
  return out;
}

// A weekly series on 09:00 wall clock from 3 to 31 March 2025, across the clock changes of
// America (9 March) and Europe (30 March): UNTIL written in UTC at the exact instant of the
// last start keeps that start (RFC 5545: the end is inclusive); a minute earlier loses it;
// COUNT gives the same five. Zoned and floating series alike, east and west of UTC and in a
// half-hour zone.
TEST(ICalRecurrence, AUtcUntilEndsTheSeriesAtItsLastStartInEveryZone) {
  const util::Instant now = *util::parse_instant("2025-03-10T12:00:00Z");
  for (const char* zone_name :
       {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone_name);
    const util::Instant last = nine_on(zone_name, 31);
    std::vector<std::string> starts;
    for (const int day : {3, 10, 17, 24, 31}) starts.push_back(iso(nine_on(zone_name, day)));
    const struct {
      std::string ending;
      std::size_t count;
    } endings[] = {
        {"UNTIL=" + utc_text(last), 5},
        {"UNTIL=" + utc_text(last - std::chrono::minutes(1)), 4},
        {"COUNT=5", 5},
    };
    for (const std::string& start : {std::string("DTSTART;TZID=") + zone_name + ":20250303T090000",
                                     std::string("DTSTART:20250303T090000")}) {
      for (const auto& e : endings) {
        SCOPED_TRACE(start + " " + e.ending);
        const auto events =
            parse_ok(calendar(vevent("UID:u|" + start + "|RRULE:FREQ=WEEKLY;" + e.ending)), now,
                     zone(zone_name));
        ASSERT_EQ(events.size(), e.count);
        for (std::size_t i = 0; i < events.size(); ++i)
          EXPECT_EQ(iso(events[i].start_time), starts[i]);
      }
    }
  }
}

// A date series ends on a date: a DATE UNTIL, or a UTC one by its UTC date (dates are stored
// at 00:00 UTC), the same wherever the device is.
TEST(ICalRecurrence, ADateSeriesEndsOnItsUntilDate) {
  const util::Instant now = *util::parse_instant("2025-03-10T12:00:00Z");
  const struct {
    const char* ending;
    std::size_t count;
  } endings[] = {{"UNTIL=20250317", 3},
                 {"UNTIL=20250316", 2},
                 {"UNTIL=20250317T000000Z", 3},
                 {"UNTIL=20250317T235959Z", 3},
                 {"UNTIL=20250316T235959Z", 2}};
  for (const char* zone_name : {"America/Los_Angeles", "Europe/Berlin", "Asia/Tokyo"}) {
    for (const auto& e : endings) {
      SCOPED_TRACE(std::string(zone_name) + " " + e.ending);
      const auto events = parse_ok(
          calendar(vevent(std::string("UID:d|DTSTART;VALUE=DATE:20250303|RRULE:FREQ=WEEKLY;") +
                          e.ending)),
          now, zone(zone_name));
      ASSERT_EQ(events.size(), e.count);
      EXPECT_EQ(iso(events.back().start_time),
                e.count == 3 ? "2025-03-17T00:00:00Z" : "2025-03-10T00:00:00Z");
      EXPECT_TRUE(events.back().all_day);
    }
  }
  // An end far past what an instant holds ends nothing early: the series runs to the window's
  // end.
  EXPECT_EQ(parse_ok(calendar(vevent("UID:f|DTSTART:20250303T090000Z|RRULE:FREQ=WEEKLY;"
                                     "UNTIL=99991231T000000Z")),
                     now)
                .size(),
            54u);
  // A DATE UNTIL on a timed series takes in the whole of that day.
  EXPECT_EQ(parse_ok(calendar(vevent("UID:t|DTSTART;TZID=Europe/Berlin:20250303T230000|"
                                     "RRULE:FREQ=WEEKLY;UNTIL=20250317")),
                     now)
                .size(),
            3u);
}

// A US Eastern VTIMEZONE under a name no zone database knows.
const std::string kOfficeZone =
    "BEGIN:VTIMEZONE\r\nTZID:Office Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:20071104T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
    "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:20070311T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n"
    "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// A weekly 09:00 series across America's spring change (9 March 2025) in a zone named the
// Windows way, and in one the feed defines itself: every instance, at 14:00 UTC before the
// change and 13:00 after. The feed's own definition wins over a name the database knows, and a
// name nobody knows expands at the fixed offset of its fallback.
TEST(ICalRecurrence, SeriesInWindowsNamedAndFeedDefinedZonesExpandAcrossAClockChange) {
  const util::Instant now = *util::parse_instant("2025-03-10T12:00:00Z");
  const Lines eastern{"z_1740751200 2025-02-28T14:00:00Z 2025-02-28T15:00:00Z",
                      "z_1741356000 2025-03-07T14:00:00Z 2025-03-07T15:00:00Z",
                      "z_1741957200 2025-03-14T13:00:00Z 2025-03-14T14:00:00Z",
                      "z_1742562000 2025-03-21T13:00:00Z 2025-03-21T14:00:00Z"};
  const auto series = [](const std::string& tzid) {
    return vevent("UID:z|DTSTART;TZID=" + tzid + ":20250228T090000|DTEND;TZID=" + tzid +
                  ":20250228T100000|RRULE:FREQ=WEEKLY;COUNT=4");
  };
  EXPECT_EQ(summary(parse_ok(calendar(series("Eastern Standard Time")), now)), eastern);
  EXPECT_EQ(summary(parse_ok(calendar(kOfficeZone + series("Office Time")), now)), eastern);
  // Exclusions and replacements name instances in the same zone.
  EXPECT_EQ(summary(parse_ok(
                calendar(kOfficeZone +
                         vevent("UID:z|DTSTART;TZID=Office Time:20250228T090000|RRULE:FREQ=WEEKLY;"
                                "COUNT=4|EXDATE;TZID=Office Time:20250314T090000") +
                         vevent("UID:z|RECURRENCE-ID;TZID=Eastern Standard Time:20250321T090000|"
                                "DTSTART:20250321T150000Z")),
                now)),
            (Lines{"z_1740751200 2025-02-28T14:00:00Z 2025-02-28T15:00:00Z",
                   "z_1741356000 2025-03-07T14:00:00Z 2025-03-07T15:00:00Z",
                   "z_1742562000 2025-03-21T15:00:00Z 2025-03-21T16:00:00Z"}));
  const std::string berlin_named_eastern =
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin" +
      kOfficeZone.substr(kOfficeZone.find("\r\nBEGIN:STANDARD"));
  EXPECT_EQ(summary(parse_ok(calendar(berlin_named_eastern + series("Europe/Berlin")), now)),
            eastern);
  EXPECT_EQ(summary(parse_ok(calendar(series("Nowhere/Land")), now)),
            (Lines{"z_1740733200 2025-02-28T09:00:00Z 2025-02-28T10:00:00Z",
                   "z_1741338000 2025-03-07T09:00:00Z 2025-03-07T10:00:00Z",
                   "z_1741942800 2025-03-14T09:00:00Z 2025-03-14T10:00:00Z",
                   "z_1742547600 2025-03-21T09:00:00Z 2025-03-21T10:00:00Z"}));
}

TEST(ICalRecurrence, EventsSharingAUidAreAllKept) {
  const auto events = parse_ok(calendar(vevent("UID:twin|SUMMARY:One|DTSTART:20250110T090000Z") +
                                        vevent("UID:twin|SUMMARY:Two|DTSTART:20250111T090000Z")));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].uid, "twin");
  EXPECT_EQ(events[1].uid, "twin");
}

// Each whole-feed cap ends the parse with an error that names it.
TEST(ICalCaps, AFeedPastACapFailsNamingIt) {
  std::string many_series;  // 260 daily series of some 396 instances each in the window
  for (int i = 0; i < 260; ++i)
    many_series +=
        vevent("UID:d" + std::to_string(i) + "|DTSTART:20241211T120000Z|RRULE:FREQ=DAILY");
  // The first 10,001 instances all excluded, in lines of 400 values (the reader takes 500).
  std::string excluded_seconds;
  for (int i = 0; i <= 10'000; ++i) {
    excluded_seconds += (i % 400 == 0 ? (i ? "|EXDATE:" : "EXDATE:") : ",") +
                        utc_text(kNow + std::chrono::seconds(i));
  }
  std::string long_line = "DESCRIPTION:";
  long_line.append(kMaxLineBytes, 'a');
  std::string folded_line = "DESCRIPTION:";
  for (std::size_t n = 0; n <= kMaxLineBytes; n += 70)
    folded_line += std::string(70, 'a') + "\r\n ";
  std::string many_lines;  // a few MB of tiny properties cost the reader several hundred MB
  for (int i = 0; i < 400'000; ++i) many_lines += "X-A:1|";
  const struct {
    const char* name;
    std::string feed;
    std::string error;
  } cases[] = {
      {"events", calendar(many_series),
       "Calendar feed has more than 100,000 events between 30 days ago and a year ahead"},
      {"steps",
       calendar(vevent("UID:s|DTSTART:" + utc_text(kNow) + "|RRULE:FREQ=SECONDLY;COUNT=20000|" +
                       excluded_seconds)),
       "Calendar feed has a repeating event whose rule takes more than 10,000 steps to expand"},
      {"line", calendar(vevent("UID:l|DTSTART:20250110T090000Z|" + long_line)),
       "Calendar feed has a line longer than 1 MiB"},
      {"folded line", calendar(vevent("UID:l|DTSTART:20250110T090000Z|" + folded_line + "a")),
       "Calendar feed has a line longer than 1 MiB"},
      {"memory", calendar(vevent("UID:m|DTSTART:20250110T090000Z|" + many_lines + "X-B:1")),
       "Calendar feed needs more than 96 MiB to read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = parse_ical_events(c.feed, kSource, ParseEnv{kNow});
    ASSERT_FALSE(events.has_value());
    EXPECT_EQ(events.error().message, c.error);
  }
  // Just under the caps, the same feeds read.
  many_series.resize(many_series.size() / 2);
  many_series.resize(many_series.rfind("END:VEVENT\r\n") + 12);
  EXPECT_GT(parse_ok(calendar(many_series)).size(), 50'000u);
  long_line.resize(kMaxLineBytes);
  EXPECT_EQ(parse_ok(calendar(vevent("UID:l|DTSTART:20250110T090000Z|" + long_line))).size(), 1u);
}

// A rule whose day parts contradict each other ends at once with its start as its one
// instance, however it is written, and a rare one still finds its days.
TEST(ICalCaps, RulesThatNameNoDayYieldOnlyTheirStart) {
  const auto only_the_start = [](const std::string& rule) {
    const auto events = parse_ok(calendar(vevent("UID:n|DTSTART:20250110T090000Z|RRULE:" + rule)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].start_time, *util::parse_instant("2025-01-10T09:00:00Z"));
  };
  for (const char* rule :
       {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", "FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=4,6,9,11",
        "FREQ=MONTHLY;BYMONTHDAY=-31;BYMONTH=2", "FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1",
        "FREQ=YEARLY;BYYEARDAY=366;BYMONTH=1",
        // The next 29th of February is in 2028, past the window.
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29"}) {
    SCOPED_TRACE(rule);
    only_the_start(rule);
  }
  // The last day and the fifth Friday of a month come round.
  EXPECT_EQ(parse_ok(calendar(vevent("UID:n|DTSTART:20250110T090000Z|RRULE:FREQ=MONTHLY;"
                                     "BYMONTHDAY=-1;COUNT=3")))
                .size(),
            3u);
  EXPECT_EQ(parse_ok(calendar(vevent("UID:n|DTSTART:20250110T090000Z|RRULE:FREQ=MONTHLY;"
                                     "BYDAY=5FR;COUNT=2")))
                .size(),
            2u);
}

}  // namespace
}  // namespace lumenwick::calendar

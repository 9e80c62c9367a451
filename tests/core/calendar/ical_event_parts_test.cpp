// What an event's own parts do to its series, with now = 2026-03-01T12:00:00Z: a start written
// into a skipped hour, RDATE, DURATION, RECURRENCE-ID;RANGE=THISANDFUTURE and zone names with a
// registry prefix. Each table runs in zones west and east of UTC, one without clock changes and
// Lord Howe's half-hour change; the instants are worked out by hand from the zones' rules:
//   America/New_York  EST -5, EDT -4 from 2026-03-08 02:00 to 2026-11-01 02:00
//   Europe/Berlin     CET +1, CEST +2 from 2026-03-29 02:00 to 2026-10-25 03:00
//   Asia/Tokyo        +9 all year
//   Australia/Lord_Howe  +11 until 2026-04-05 02:00, +10:30 until 2026-10-04 02:00 (to 02:30)
#include <date/tz.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/calendar/ical.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::calendar {
namespace {

const util::Uuid kSource = *util::parse_uuid("6f1c1d2e-0000-4000-8000-00000000abce");
const util::Instant kNow = *util::parse_instant("2026-03-01T12:00:00Z");

using Lines = std::vector<std::string>;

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

std::vector<models::ExternalEvent> parse_ok(const std::string& text, const char* zone_name) {
  const date::time_zone* local = zone_name ? date::locate_zone(zone_name) : nullptr;
  auto events = parse_ical_events(text, kSource, ParseEnv{kNow, local});
  EXPECT_TRUE(events.has_value()) << events.error().message;
  return events ? *events : std::vector<models::ExternalEvent>{};
}

// "uid start end" per record: an instance's uid as the UID, "@" and the instant its suffix
// names; all-day marked "*", the title added when asked.
enum class WithTitle { No, Yes };
Lines summary(const std::vector<models::ExternalEvent>& events, WithTitle titled = WithTitle::No) {
  Lines out;
  for (const auto& e : events) {
    std::string uid = e.uid;
    if (const auto bar = uid.rfind('_'); bar != std::string::npos) {
      const util::Instant named{std::chrono::seconds(std::stoll(uid.substr(bar + 1)))};
      uid = uid.substr(0, bar) + "@" + iso(named);
    }
    out.push_back(uid + " " + iso(e.start_time) + " " + iso(e.end_time) + (e.all_day ? " *" : "") +
                  (titled == WithTitle::Yes ? " " + e.title : ""));
  }
  return out;
}

// "u@start start start+1h" for instances of an hour that nothing moved.
Lines hours(const Lines& starts) {
  Lines out;
  for (const std::string& start : starts) {
    const util::Instant t = *util::parse_instant(start);
    out.push_back("u@" + start + " " + start + " " + iso(t + std::chrono::hours(1)));
  }
  return out;
}

const char* const kZones[] = {"America/New_York", "Europe/Berlin", "Asia/Tokyo",
                              "Australia/Lord_Howe"};

// A start written into the hour the clock skips is read on the offset from before the change
// (RFC 5545: New York's 02:30 on the day of the change is 03:30 EDT); the series keeps it as
// its first instance, the later ones at 02:30 as it exists on their days. EXDATE and
// RECURRENCE-ID name that first instance the same way. Zoned and floating starts alike.
TEST(ICalEventParts, AStartInASkippedHourIsReadPastTheChange) {
  const struct {
    const char* zone;
    const char* local;  // on the day of the spring change, in its gap (Tokyo has none)
    Lines starts;       // weekly, COUNT=3
  } cases[] = {
      {"America/New_York",
       "20260308T023000",
       {"2026-03-08T07:30:00Z", "2026-03-15T06:30:00Z", "2026-03-22T06:30:00Z"}},
      {"Europe/Berlin",
       "20260329T023000",
       {"2026-03-29T01:30:00Z", "2026-04-05T00:30:00Z", "2026-04-12T00:30:00Z"}},
      {"Asia/Tokyo",
       "20260308T023000",
       {"2026-03-07T17:30:00Z", "2026-03-14T17:30:00Z", "2026-03-21T17:30:00Z"}},
      {"Australia/Lord_Howe",
       "20261004T021500",
       {"2026-10-03T15:45:00Z", "2026-10-10T15:15:00Z", "2026-10-17T15:15:00Z"}},
  };
  for (const auto& c : cases) {
    const std::string zone = c.zone;
    for (const std::string& start :
         {"DTSTART;TZID=" + zone + ":" + c.local, std::string("DTSTART:") + c.local}) {
      SCOPED_TRACE(start);
      const std::string on_clock = start.starts_with("DTSTART;") ? ";TZID=" + zone : "";
      EXPECT_EQ(summary(parse_ok(calendar(vevent("UID:u|" + start + "|RRULE:FREQ=WEEKLY;COUNT=3")),
                                 c.zone)),
                hours(c.starts));
      const auto single = parse_ok(calendar(vevent("UID:u|" + start)), c.zone);
      ASSERT_EQ(single.size(), 1u);
      EXPECT_EQ(iso(single[0].start_time), c.starts[0]);
      EXPECT_EQ(summary(parse_ok(calendar(vevent("UID:u|" + start + "|RRULE:FREQ=WEEKLY;COUNT=3|" +
                                                 "EXDATE" + on_clock + ":" + c.local)),
                                 c.zone)),
                hours({c.starts[1], c.starts[2]}));
      const auto moved = parse_ok(calendar(vevent("UID:u|" + start + "|RRULE:FREQ=WEEKLY;COUNT=3") +
                                           vevent("UID:u|RECURRENCE-ID" + on_clock + ":" + c.local +
                                                  "|DTSTART:20260601T120000Z")),
                                  c.zone);
      ASSERT_EQ(moved.size(), 3u);
      EXPECT_EQ(summary({moved[2]}),
                Lines{"u@" + c.starts[0] + " 2026-06-01T12:00:00Z 2026-06-01T13:00:00Z"});
    }
  }
}

// A zone the feed defines itself (US Eastern rules) reads its skipped hour the same way.
TEST(ICalEventParts, AFeedDefinedZoneReadsItsSkippedHourPastTheChange) {
  const std::string office =
      "BEGIN:VTIMEZONE\r\nTZID:Office Time\r\n"
      "BEGIN:STANDARD\r\nDTSTART:20071104T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
      "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
      "BEGIN:DAYLIGHT\r\nDTSTART:20070311T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n"
      "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  EXPECT_EQ(summary(parse_ok(calendar(office + vevent("UID:u|DTSTART;TZID=Office Time:"
                                                      "20260308T023000|RRULE:FREQ=WEEKLY;COUNT=2")),
                             nullptr)),
            hours({"2026-03-08T07:30:00Z", "2026-03-15T06:30:00Z"}));
}

TEST(ICalEventParts, RdatesAddTheirInstances) {
  const struct {
    const char* lines;
    Lines expected;
  } cases[] = {
      // COUNT bounds the rule alone.
      {"DTSTART:20260302T090000Z|RRULE:FREQ=WEEKLY;COUNT=2|RDATE:20260304T150000Z,20260316T090000Z",
       hours({"2026-03-02T09:00:00Z", "2026-03-04T15:00:00Z", "2026-03-09T09:00:00Z",
              "2026-03-16T09:00:00Z"})},
      // One instance for a start both name; EXDATE takes an RDATE away too.
      {"DTSTART:20260302T090000Z|RRULE:FREQ=WEEKLY;COUNT=2|RDATE:20260309T090000Z",
       hours({"2026-03-02T09:00:00Z", "2026-03-09T09:00:00Z"})},
      {"DTSTART:20260302T090000Z|RRULE:FREQ=WEEKLY;COUNT=2|RDATE:20260304T150000Z|"
       "EXDATE:20260304T150000Z",
       hours({"2026-03-02T09:00:00Z", "2026-03-09T09:00:00Z"})},
      // Without a rule: the start and the RDATEs, with DTEND's length.
      {"DTSTART:20260302T090000Z|DTEND:20260302T093000Z|RDATE:20260303T090000Z",
       {"u@2026-03-02T09:00:00Z 2026-03-02T09:00:00Z 2026-03-02T09:30:00Z",
        "u@2026-03-03T09:00:00Z 2026-03-03T09:00:00Z 2026-03-03T09:30:00Z"}},
      {"DTSTART;TZID=Europe/Berlin:20260302T100000|RRULE:FREQ=DAILY;COUNT=1|"
       "RDATE;TZID=Europe/Berlin:20260401T100000",
       hours({"2026-03-02T09:00:00Z", "2026-04-01T08:00:00Z"})},
      // A period gives its instance its own length.
      {"DTSTART:20260302T090000Z|RRULE:FREQ=DAILY;COUNT=1|"
       "RDATE;VALUE=PERIOD:20260305T100000Z/20260305T103000Z,20260306T100000Z/PT2H",
       {"u@2026-03-02T09:00:00Z 2026-03-02T09:00:00Z 2026-03-02T10:00:00Z",
        "u@2026-03-05T10:00:00Z 2026-03-05T10:00:00Z 2026-03-05T10:30:00Z",
        "u@2026-03-06T10:00:00Z 2026-03-06T10:00:00Z 2026-03-06T12:00:00Z"}},
      // A date adds a date to a date series, and that day at the start's time to a timed one.
      {"DTSTART;VALUE=DATE:20260302|DTEND;VALUE=DATE:20260303|RRULE:FREQ=WEEKLY;COUNT=1|"
       "RDATE;VALUE=DATE:20260305",
       {"u@2026-03-02T00:00:00Z 2026-03-02T00:00:00Z 2026-03-03T00:00:00Z *",
        "u@2026-03-05T00:00:00Z 2026-03-05T00:00:00Z 2026-03-06T00:00:00Z *"}},
      {"DTSTART:20260302T090000Z|RRULE:FREQ=DAILY;COUNT=1|RDATE;VALUE=DATE:20260305",
       hours({"2026-03-02T09:00:00Z", "2026-03-05T09:00:00Z"})},
      // The 500 instances a series may have are counted from its start, RDATEs among them:
      // daily from 2023-06-01 they end before the window, and the RDATE in it is the 501st.
      {"DTSTART:20230601T090000Z|RRULE:FREQ=DAILY|RDATE:20260310T090000Z", {}},
      // Values that do not read add nothing; past the window, nothing shows.
      {"DTSTART:20260302T090000Z|RRULE:FREQ=DAILY;COUNT=1|RDATE:garbage,20270310T090000Z",
       hours({"2026-03-02T09:00:00Z"})},
  };
  for (const auto& c : cases) {
    for (const char* zone : kZones) {
      SCOPED_TRACE(std::string(c.lines) + " in " + zone);
      EXPECT_EQ(summary(parse_ok(calendar(vevent(std::string("UID:u|") + c.lines)), zone)),
                c.expected);
    }
  }

  // The 500th of 500 daily instances from 2025-03-01 is on 2026-07-13; one RDATE among the
  // first of them makes the 500th fall a day earlier.
  const std::string daily = "UID:u|DTSTART:20250301T090000Z|RRULE:FREQ=DAILY;COUNT=500";
  const auto full = parse_ok(calendar(vevent(daily)), nullptr);
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(iso(full.back().start_time), "2026-07-13T09:00:00Z");
  const auto shared = parse_ok(calendar(vevent(daily + "|RDATE:20250301T120000Z")), nullptr);
  ASSERT_FALSE(shared.empty());
  EXPECT_EQ(iso(shared.back().start_time), "2026-07-12T09:00:00Z");

  // Floating RDATEs are on the device's wall clock, one in the skipped hour past the change.
  const struct {
    const char* zone;
    Lines starts;  // 03-02 09:00, 03-08 02:30, 03-10 09:00 there
  } floating[] = {
      {"America/New_York",
       {"2026-03-02T14:00:00Z", "2026-03-08T07:30:00Z", "2026-03-10T13:00:00Z"}},
      {"Europe/Berlin", {"2026-03-02T08:00:00Z", "2026-03-08T01:30:00Z", "2026-03-10T08:00:00Z"}},
      {"Asia/Tokyo", {"2026-03-02T00:00:00Z", "2026-03-07T17:30:00Z", "2026-03-10T00:00:00Z"}},
      {"Australia/Lord_Howe",
       {"2026-03-01T22:00:00Z", "2026-03-07T15:30:00Z", "2026-03-09T22:00:00Z"}},
  };
  for (const auto& c : floating) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(summary(parse_ok(calendar(vevent("UID:u|DTSTART:20260302T090000|RRULE:FREQ=DAILY;"
                                               "COUNT=1|RDATE:20260308T023000,20260310T090000")),
                               c.zone)),
              hours(c.starts));
  }
}

TEST(ICalEventParts, DurationGivesEveryInstanceItsLength) {
  const struct {
    const char* lines;
    Lines expected;
  } cases[] = {
      {"DTSTART:20260302T090000Z|DURATION:PT30M|RRULE:FREQ=DAILY;COUNT=2",
       {"u@2026-03-02T09:00:00Z 2026-03-02T09:00:00Z 2026-03-02T09:30:00Z",
        "u@2026-03-03T09:00:00Z 2026-03-03T09:00:00Z 2026-03-03T09:30:00Z"}},
      {"DTSTART;VALUE=DATE:20260302|DURATION:P1D|RRULE:FREQ=WEEKLY;COUNT=2",
       {"u@2026-03-02T00:00:00Z 2026-03-02T00:00:00Z 2026-03-03T00:00:00Z *",
        "u@2026-03-09T00:00:00Z 2026-03-09T00:00:00Z 2026-03-10T00:00:00Z *"}},
      {"DTSTART:20260302T090000Z|DURATION:PT20M|RDATE:20260303T090000Z",
       {"u@2026-03-02T09:00:00Z 2026-03-02T09:00:00Z 2026-03-02T09:20:00Z",
        "u@2026-03-03T09:00:00Z 2026-03-03T09:00:00Z 2026-03-03T09:20:00Z"}},
      // DTEND wins; an unusable DURATION or none keeps the hour, all-day events too.
      {"DTSTART:20260302T090000Z|DTEND:20260302T091500Z|DURATION:PT2H|RRULE:FREQ=DAILY;COUNT=1",
       {"u@2026-03-02T09:00:00Z 2026-03-02T09:00:00Z 2026-03-02T09:15:00Z"}},
      {"DTSTART:20260302T090000Z|DURATION:PT30S|RRULE:FREQ=DAILY;COUNT=1",
       hours({"2026-03-02T09:00:00Z"})},
      {"DTSTART:20260302T090000Z|DURATION:-PT15M|RRULE:FREQ=DAILY;COUNT=1",
       hours({"2026-03-02T09:00:00Z"})},
      {"DTSTART;VALUE=DATE:20260302|RRULE:FREQ=DAILY;COUNT=1",
       {"u@2026-03-02T00:00:00Z 2026-03-02T00:00:00Z 2026-03-02T01:00:00Z *"}},
      // A rule that cannot be read still gives the event once, DURATION long.
      {"DTSTART:20260302T090000Z|DURATION:PT45M|RRULE:FREQ=SOMETIMES",
       {"u 2026-03-02T09:00:00Z 2026-03-02T09:45:00Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(summary(parse_ok(calendar(vevent(std::string("UID:u|") + c.lines)), nullptr)),
              c.expected);
  }

  // A DURATION's days are days on the series' clock, 23 or 25 hours across a change, and its
  // hours come on top: P1DT1H from noon ends at 13:00 the next day there.
  const struct {
    const char* zone;
    const char* local;  // noon the day before a change
    Lines expected;     // daily, COUNT=2
  } across[] = {
      {"America/New_York",
       "20260307T120000",
       {"u@2026-03-07T17:00:00Z 2026-03-07T17:00:00Z 2026-03-08T17:00:00Z",
        "u@2026-03-08T16:00:00Z 2026-03-08T16:00:00Z 2026-03-09T17:00:00Z"}},
      {"America/New_York",
       "20261031T120000",
       {"u@2026-10-31T16:00:00Z 2026-10-31T16:00:00Z 2026-11-01T18:00:00Z",
        "u@2026-11-01T17:00:00Z 2026-11-01T17:00:00Z 2026-11-02T18:00:00Z"}},
      {"Europe/Berlin",
       "20260328T120000",
       {"u@2026-03-28T11:00:00Z 2026-03-28T11:00:00Z 2026-03-29T11:00:00Z",
        "u@2026-03-29T10:00:00Z 2026-03-29T10:00:00Z 2026-03-30T11:00:00Z"}},
      {"Europe/Berlin",
       "20261024T120000",
       {"u@2026-10-24T10:00:00Z 2026-10-24T10:00:00Z 2026-10-25T12:00:00Z",
        "u@2026-10-25T11:00:00Z 2026-10-25T11:00:00Z 2026-10-26T12:00:00Z"}},
      {"Asia/Tokyo",
       "20260307T120000",
       {"u@2026-03-07T03:00:00Z 2026-03-07T03:00:00Z 2026-03-08T04:00:00Z",
        "u@2026-03-08T03:00:00Z 2026-03-08T03:00:00Z 2026-03-09T04:00:00Z"}},
      {"Australia/Lord_Howe",
       "20260404T120000",
       {"u@2026-04-04T01:00:00Z 2026-04-04T01:00:00Z 2026-04-05T02:30:00Z",
        "u@2026-04-05T01:30:00Z 2026-04-05T01:30:00Z 2026-04-06T02:30:00Z"}},
      {"Australia/Lord_Howe",
       "20261003T120000",
       {"u@2026-10-03T01:30:00Z 2026-10-03T01:30:00Z 2026-10-04T02:00:00Z",
        "u@2026-10-04T01:00:00Z 2026-10-04T01:00:00Z 2026-10-05T02:00:00Z"}},
  };
  for (const auto& c : across) {
    for (const std::string& start : {std::string("DTSTART;TZID=") + c.zone + ":" + c.local,
                                     std::string("DTSTART:") + c.local}) {
      SCOPED_TRACE(start + " in " + c.zone);
      EXPECT_EQ(summary(parse_ok(calendar(vevent("UID:u|" + start +
                                                 "|DURATION:P1DT1H|RRULE:FREQ=DAILY;COUNT=2")),
                                 c.zone)),
                c.expected);
    }
  }
}

// RANGE=THISANDFUTURE changes the instance it names and every later one: moved by the same
// time, with the changed length and text. Later instances that have their own RECURRENCE-ID
// stay as that gives them; a cancellation ends the series there.
TEST(ICalEventParts, ThisAndFutureChangesEveryLaterInstance) {
  const std::string series = vevent(
      "UID:u|SUMMARY:Sync|DTSTART:20260302T090000Z|DTEND:20260302T100000Z|RRULE:FREQ=WEEKLY;"
      "COUNT=5");
  const std::string later = vevent(
      "UID:u|SUMMARY:Later|RECURRENCE-ID;RANGE=THISANDFUTURE:20260316T090000Z|"
      "DTSTART:20260316T110000Z|DTEND:20260316T113000Z");
  const std::string one = vevent(
      "UID:u|SUMMARY:One|RECURRENCE-ID:20260330T090000Z|DTSTART:20260330T080000Z|"
      "DTEND:20260330T090000Z");
  const Lines expected{"u@2026-03-02T09:00:00Z 2026-03-02T09:00:00Z 2026-03-02T10:00:00Z Sync",
                       "u@2026-03-09T09:00:00Z 2026-03-09T09:00:00Z 2026-03-09T10:00:00Z Sync",
                       "u@2026-03-23T09:00:00Z 2026-03-23T11:00:00Z 2026-03-23T11:30:00Z Later",
                       "u@2026-03-16T09:00:00Z 2026-03-16T11:00:00Z 2026-03-16T11:30:00Z Later",
                       "u@2026-03-30T09:00:00Z 2026-03-30T08:00:00Z 2026-03-30T09:00:00Z One"};
  EXPECT_EQ(summary(parse_ok(calendar(series + later + one), nullptr), WithTitle::Yes), expected);
  EXPECT_EQ(summary(parse_ok(calendar(one + later + series), nullptr), WithTitle::Yes).size(), 5u);
  EXPECT_EQ(summary(parse_ok(calendar(series + vevent("UID:u|STATUS:CANCELLED|RECURRENCE-ID;RANGE="
                                                      "THISANDFUTURE:20260316T090000Z|"
                                                      "DTSTART:20260316T090000Z")),
                             nullptr)),
            hours({"2026-03-02T09:00:00Z", "2026-03-09T09:00:00Z"}));

  // A weekly Saturday 09:00 moved to Sunday 09:00 on the weekend of a change: every later one
  // is on Sunday at 09:00 there, a day later on the wall clock, not 23 or 25 hours.
  const struct {
    const char* zone;
    const char* first;  // the series' first Saturday; COUNT=4
    const char* named;  // the Saturday the change names
    const char* moved;  // the Sunday it moves to
    Lines expected;
  } cases[] = {
      {"America/New_York",
       "20260228",
       "20260307",
       "20260308",
       {"u@2026-02-28T14:00:00Z 2026-02-28T14:00:00Z 2026-02-28T15:00:00Z",
        "u@2026-03-14T13:00:00Z 2026-03-15T13:00:00Z 2026-03-15T14:00:00Z",
        "u@2026-03-21T13:00:00Z 2026-03-22T13:00:00Z 2026-03-22T14:00:00Z",
        "u@2026-03-07T14:00:00Z 2026-03-08T13:00:00Z 2026-03-08T14:00:00Z"}},
      {"Europe/Berlin",
       "20260314",
       "20260328",
       "20260329",
       {"u@2026-03-14T08:00:00Z 2026-03-14T08:00:00Z 2026-03-14T09:00:00Z",
        "u@2026-03-21T08:00:00Z 2026-03-21T08:00:00Z 2026-03-21T09:00:00Z",
        "u@2026-04-04T07:00:00Z 2026-04-05T07:00:00Z 2026-04-05T08:00:00Z",
        "u@2026-03-28T08:00:00Z 2026-03-29T07:00:00Z 2026-03-29T08:00:00Z"}},
      {"Asia/Tokyo",
       "20260228",
       "20260307",
       "20260308",
       {"u@2026-02-28T00:00:00Z 2026-02-28T00:00:00Z 2026-02-28T01:00:00Z",
        "u@2026-03-14T00:00:00Z 2026-03-15T00:00:00Z 2026-03-15T01:00:00Z",
        "u@2026-03-21T00:00:00Z 2026-03-22T00:00:00Z 2026-03-22T01:00:00Z",
        "u@2026-03-07T00:00:00Z 2026-03-08T00:00:00Z 2026-03-08T01:00:00Z"}},
      {"Australia/Lord_Howe",
       "20260919",
       "20261003",
       "20261004",
       {"u@2026-09-18T22:30:00Z 2026-09-18T22:30:00Z 2026-09-18T23:30:00Z",
        "u@2026-09-25T22:30:00Z 2026-09-25T22:30:00Z 2026-09-25T23:30:00Z",
        "u@2026-10-09T22:00:00Z 2026-10-10T22:00:00Z 2026-10-10T23:00:00Z",
        "u@2026-10-02T22:30:00Z 2026-10-03T22:00:00Z 2026-10-03T23:00:00Z"}},
  };
  for (const auto& c : cases) {
    for (const std::string& on : {std::string(";TZID=") + c.zone, std::string()}) {
      SCOPED_TRACE(std::string(c.zone) + (on.empty() ? " floating" : " zoned"));
      const std::string first = c.first;
      const std::string moved = c.moved;
      const std::string feed =
          calendar(vevent("UID:u|DTSTART" + on + ":" + first + "T090000|DTEND" + on + ":" + first +
                          "T100000|RRULE:FREQ=WEEKLY;COUNT=4") +
                   vevent("UID:u|RECURRENCE-ID" + on + ";RANGE=THISANDFUTURE:" + c.named +
                          "T090000|DTSTART" + on + ":" + moved + "T090000|DTEND" + on + ":" +
                          moved + "T100000"));
      EXPECT_EQ(summary(parse_ok(feed, c.zone)), c.expected);
    }
  }
}

// A TZID with a registry prefix and no VTIMEZONE is the zone its tail names.
TEST(ICalEventParts, ZoneNamesWithARegistryPrefixAreTheirZones) {
  const struct {
    const char* tzid;
    const char* local;
    const char* expected;
  } cases[] = {
      {"/freeassociation.sourceforge.net/Europe/Berlin", "20260710T100000", "2026-07-10T08:00:00Z"},
      {"/freeassociation.sourceforge.net/Tzfile/Europe/Berlin", "20260210T100000",
       "2026-02-10T09:00:00Z"},
      {"/mozilla.org/20070129_1/America/New_York", "20260710T090000", "2026-07-10T13:00:00Z"},
      {"/Europe/Stockholm", "20260215T090000", "2026-02-15T08:00:00Z"},
      {"/citadel.org/20250101_1/Asia/Tokyo", "20260215T090000", "2026-02-15T00:00:00Z"},
      {"/example.com/Australia/Lord_Howe", "20260215T090000", "2026-02-14T22:00:00Z"},
      {"/example.com/Australia/Lord_Howe", "20260715T090000", "2026-07-14T22:30:00Z"},
      {"/example.com/Nowhere/Land", "20260215T090000", "2026-02-15T09:00:00Z"},  // as UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tzid);
    const auto events = parse_ok(
        calendar(vevent(std::string("UID:u|DTSTART;TZID=") + c.tzid + ":" + c.local)), nullptr);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(iso(events[0].start_time), c.expected);
  }
  // Instances follow the zone's changes; exclusions in the same name find theirs.
  EXPECT_EQ(summary(parse_ok(
                calendar(vevent("UID:u|DTSTART;TZID=/mozilla.org/20070129_1/America/New_York:"
                                "20260301T090000|RRULE:FREQ=WEEKLY;COUNT=4|EXDATE;TZID=/mozilla."
                                "org/20070129_1/America/New_York:20260315T090000")),
                nullptr)),
            hours({"2026-03-01T14:00:00Z", "2026-03-08T13:00:00Z", "2026-03-22T13:00:00Z"}));
}

// The line about a name nobody knows gives the name whole, safe to print and bounded.
TEST(ICalEventParts, AnUnknownZoneIsLoggedByItsWholeName) {
  const std::string known_prefix = "/example.com/20260101_1/Nowhere/" + std::string(80, 'x');
  testing::internal::CaptureStderr();
  (void)parse_ok(calendar(vevent("UID:u|DTSTART;TZID=" + known_prefix + ":20260215T090000")),
                 nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Calendar] Unknown time zone '" + known_prefix + "': read at UTC+0:00\n");

  // A C1 control (the reader itself blanks C0 controls and bytes that are no UTF-8).
  const std::string long_name = "Z\xC2\x85" + std::string(3000, 'y');
  testing::internal::CaptureStderr();
  (void)parse_ok(calendar(vevent("UID:u|DTSTART;TZID=\"" + long_name + "\":20260215T090000")),
                 nullptr);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("[Calendar] Unknown time zone 'Z?yyy")) << line;
  EXPECT_NE(line.find("yyy...': read at UTC+0:00\n"), std::string::npos) << line;
  EXPECT_LT(line.size(), 600u);
}

}  // namespace
}  // namespace lumenwick::calendar

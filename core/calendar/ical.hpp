#pragma once

// Turns an iCalendar feed into the events of one source: single events, and recurring ones
// expanded into one record per instance, from 30 days back to 365 days ahead of "now".
// VTIMEZONE definitions are never consulted: a TZID is looked up by name.

#include <libical/ical.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/calendar.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::calendar {

inline constexpr std::chrono::seconds kWindowBack{2'592'000};    // 30 days
inline constexpr std::chrono::seconds kWindowAhead{31'536'000};  // 365 days
inline constexpr int kMaxInstances = 500;                        // per series, from its start

struct ParseEnv {
  util::Instant now{};  // read once from the clock by the caller
};

// The four forms a DTSTART or DTEND value takes.
enum class TimeForm { Date, Floating, Utc, Zoned };

struct TimeValue {
  TimeForm form = TimeForm::Floating;
  std::chrono::local_seconds local{};  // the wall-clock reading as written
  std::string tzid;                    // Zoned only
};

struct EventTime {
  util::Instant instant{};
  bool all_day = false;
};

// A DTSTART or DTEND property in its form, or none when its value fits no form.
std::optional<TimeValue> read_time_value(icalproperty* property);

// A date is midnight UTC, a floating time its wall time as UTC, a zoned one goes through
// tzid_to_utc; none when that gives none.
std::optional<EventTime> parse_datetime(icalproperty* property);

// An IANA zone by exact name (a skipped local time gives none, a repeated one the earlier
// instant), else the fixed offset of a common abbreviation, else UTC.
std::optional<util::Instant> tzid_to_utc(std::chrono::local_seconds local, std::string_view tzid);

// The instant the event's RECURRENCE-ID names, or none.
std::optional<util::Instant> recurrence_id_utc(icalcomponent* event);

// The event read without its recurrence and without the window; none without UID or a
// readable DTSTART.
std::optional<models::ExternalEvent> parse_event(icalcomponent* event, const util::Uuid& source_id);

// Appends the EXDATE line of `property` ("EXDATE;TZID=zone:values" or "EXDATE:values"); an
// empty value adds nothing.
void collect_exdate_lines(std::vector<std::string>& lines, icalproperty* property);

// The feed's events in document order, each series' instances in time order. Fails only
// when the text is no iCalendar data: "Failed to parse iCal data: ...".
[[nodiscard]] util::Result<std::vector<models::ExternalEvent>> parse_ical_events(
    std::string_view text, const util::Uuid& source_id, const ParseEnv& env);

}  // namespace lumenwick::calendar

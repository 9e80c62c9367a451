#pragma once

// Turns an iCalendar feed into the events of one source: single events, and recurring ones
// expanded into one record per instance, from 30 days back to 365 days ahead of "now".
//
// How times are read: a date is that date, stored as 00:00 UTC of it (an all-day event is a
// date wherever it is shown); a floating time (no zone, no "Z") is the device's wall clock; a
// TZID is looked up in the feed's own VTIMEZONE, then in the zone database (by name, then as a
// Windows or legacy name through ICU, then by the zone name after a registry prefix such as
// "/mozilla.org/20070129_1/"), then in a table of fixed offsets, else read as UTC. A time
// written into the hour a zone skips is read on the offset from before the change.
//
// A series is its rule's instances (or its start alone) with its RDATE ones, less its EXDATE
// ones; each lasts what DTEND or DURATION gives it, else an hour. A RECURRENCE-ID with
// RANGE=THISANDFUTURE changes the instance it names and every later one.

#include <libical/ical.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/calendar.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace date {
class time_zone;
}

namespace lumenwick::calendar {

inline constexpr std::chrono::seconds kWindowBack{2'592'000};    // 30 days
inline constexpr std::chrono::seconds kWindowAhead{31'536'000};  // 365 days
inline constexpr int kMaxInstances = 500;                        // per series, from its start

// Whole-feed caps: reaching one ends the parse with an error that names it, so a feed's sync
// fails cleanly and what an earlier sync stored stays.
inline constexpr std::size_t kMaxFeedEvents = 100'000;  // records one feed yields
inline constexpr int kMaxRuleSteps = 10'000;            // expander steps for one series
// (and the candidate times a rule's walk may try, per series and per feed: recurrence.hpp)
inline constexpr std::size_t kMaxLineBytes = 1 << 20;      // one unfolded content line
inline constexpr std::size_t kMaxWorkingBytes = 96 << 20;  // parse tree plus records, estimated

struct ParseEnv {
  util::Instant now{};  // read once from the clock by the caller
  // The zone floating times are read in; none reads them as UTC.
  const date::time_zone* local_zone = nullptr;
};

// The device's zone as libc has it (TZ, else /etc/localtime), from the zone database; none
// when the database has no such zone (libc then uses UTC too).
const date::time_zone* device_zone();

// A local date-time in a zone named by TZID without the feed's VTIMEZONE: the zone database
// (a skipped local time on the offset from before the change, a repeated one the earlier
// instant), then ICU's Windows and legacy names, then a zone name after a registry prefix,
// then the fixed offset of a common abbreviation, else UTC.
std::optional<util::Instant> tzid_to_utc(std::chrono::local_seconds local, std::string_view tzid);

// Appends the EXDATE line of `property` ("EXDATE;TZID=zone:values" or "EXDATE:values"); an
// empty value adds nothing.
void collect_exdate_lines(std::vector<std::string>& lines, icalproperty* property);

// The feed's events in document order, each series' instances in time order. Fails when the
// text is no iCalendar data ("Failed to parse iCal data: ...") or reaches a cap above.
util::Result<std::vector<models::ExternalEvent>> parse_ical_events(std::string_view text,
                                                                   const util::Uuid& source_id,
                                                                   const ParseEnv& env);

}  // namespace lumenwick::calendar

#pragma once

// Reading the parsed tree of a feed: its properties and their values, its single events as
// records, and the whole-feed caps those records and the text are held to.

#include <libical/ical.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/ical_zones.hpp"
#include "core/models/calendar.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::calendar::ical {

// ---- Properties ---------------------------------------------------------------------------------

std::optional<std::string> value_text(icalproperty* property);
std::optional<std::string> parameter(icalproperty* property, const char* name);

inline icalproperty* first(icalcomponent* event, icalproperty_kind kind) {
  return icalcomponent_get_first_property(event, kind);
}

// An RRULE or EXDATE the reader could not read (it drops the property and leaves a note) is
// an expansion refusal, not an absent property.
bool reader_refused(icalcomponent* event, std::string_view property_name);

// A text property unescaped; an empty SUMMARY, DESCRIPTION or LOCATION is empty text, not
// none.
std::optional<std::string> text_property(icalcomponent* event, icalproperty_kind kind,
                                         std::string_view name);

bool cancelled(icalcomponent* event);

// ---- Values -------------------------------------------------------------------------------------

// The years a reading may name: an instant holds 1678 to 2261, and nothing outside these
// years comes near a window.
constexpr int kFirstYear = 1700;
constexpr int kLastYear = 2250;

// "YYYYMMDD", checked as a calendar date in the years above.
std::optional<std::chrono::local_seconds> read_date(std::string_view text);
// "YYYYMMDDTHHMMSS".
std::optional<std::chrono::local_seconds> read_date_time(std::string_view text);

// A DURATION value: its weeks and days, which a series counts as calendar days on its own
// clock, and its hours, minutes and seconds in whole minutes.
struct DurationValue {
  std::int64_t days = 0;
  std::int64_t minutes = 0;
  std::int64_t total_minutes = 0;  // a day as 1,440 minutes, saturated
};

// None when the value is unusable or not positive.
std::optional<DurationValue> read_duration(std::string_view text);

// An instant plus a span, none when the sum leaves the representable range.
std::optional<util::Instant> add_checked(util::Instant start, std::int64_t amount_seconds);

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

// The clock a value's wall-clock reading is on; dates are on UTC, as they are stored.
const Frame& frame_of(const TimeValue& value, Zones& zones);

// A date is midnight UTC of it, a floating time the device's wall clock, a zoned one its zone's.
std::optional<EventTime> parse_datetime(icalproperty* property, Zones& zones);

// The instant the event's RECURRENCE-ID names, read as the instances it replaces are.
std::optional<util::Instant> recurrence_id_utc(icalcomponent* event, Zones& zones);

// ---- Records ------------------------------------------------------------------------------------

// The import window around "now".
struct Window {
  util::Instant first;
  util::Instant last;
  bool contains(util::Instant t) const { return t >= first && t <= last; }
};

// A series' UID with an instance's start: how a replaced instance is known.
std::string pair_key(std::string_view uid, std::int64_t second);

models::ExternalEvent make_record(const util::Uuid& source_id, std::string uid, std::string title,
                                  const std::optional<std::string>& description,
                                  const std::optional<std::string>& location, util::Instant start,
                                  util::Instant end, bool all_day);

// The event read without its recurrence and without the window; none without UID or a
// readable DTSTART.
std::optional<models::ExternalEvent> parse_event(icalcomponent* event, const util::Uuid& source_id,
                                                 Zones& zones);

// ---- Caps ---------------------------------------------------------------------------------------

// The cap texts, each naming its cap.
util::Error too_many_steps();
util::Error too_many_series_candidates();
util::Error too_many_feed_candidates();
util::Error too_long_line();
util::Error too_much_memory();

// The records kept so far, within the feed's caps on count and memory.
class Sink {
 public:
  explicit Sink(std::size_t tree_bytes) : m_bytes(tree_bytes) {}

  util::Result<void> add(models::ExternalEvent record);

  std::vector<models::ExternalEvent> take() { return std::move(m_records); }

 private:
  std::vector<models::ExternalEvent> m_records;
  std::size_t m_bytes;
};

// What reading the text will take, known before the reader sees it: the longest unfolded
// line, and an estimate of the reader's tree.
struct TextShape {
  std::size_t longest_line = 0;
  std::size_t tree_bytes = 0;
};

TextShape shape_of(std::string_view text);

}  // namespace lumenwick::calendar::ical

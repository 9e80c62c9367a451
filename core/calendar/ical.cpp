#include "core/calendar/ical.hpp"

#include <date/tz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/calendar/recurrence.hpp"
#include "core/encryption/sodium_support.hpp"
#include "core/util/text.hpp"

namespace lumenwick::calendar {

namespace {

using std::chrono::days;
using std::chrono::local_seconds;
using std::chrono::seconds;

struct FreeBuffer {
  void operator()(char* text) const { icalmemory_free_buffer(text); }
};
using OwnedText = std::unique_ptr<char, FreeBuffer>;

struct FreeComponent {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};

std::optional<std::string> value_text(icalproperty* property) {
  if (property == nullptr) return std::nullopt;
  OwnedText text(icalproperty_get_value_as_string_r(property));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

std::optional<std::string> parameter(icalproperty* property, const char* name) {
  if (property == nullptr) return std::nullopt;
  OwnedText text(icalproperty_get_parameter_as_string_r(property, name));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

icalproperty* first(icalcomponent* event, icalproperty_kind kind) {
  return icalcomponent_get_first_property(event, kind);
}

// The reader drops a property whose value is empty and leaves an error note in its place;
// an empty SUMMARY, DESCRIPTION or LOCATION is still present, as empty text.
bool dropped_as_empty(icalcomponent* event, std::string_view name) {
  const std::string note = "No value for " + std::string(name) + " property";
  for (icalproperty* p = first(event, ICAL_XLICERROR_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
    if (const auto text = value_text(p); text && text->starts_with(note)) return true;
  }
  return false;
}

// An RRULE or EXDATE the reader could not read (it drops the property and leaves a note) is
// an expansion refusal, not an absent property.
bool reader_refused(icalcomponent* event, std::string_view property_name) {
  const std::string note = " in " + std::string(property_name) + " property";
  for (icalproperty* p = first(event, ICAL_XLICERROR_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
    if (const auto text = value_text(p); text && text->find(note) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> text_property(icalcomponent* event, icalproperty_kind kind,
                                         std::string_view name) {
  if (icalproperty* p = first(event, kind)) {
    if (const char* text = icalproperty_get_value_as_string(p); text != nullptr) {
      // TEXT values come back escaped here; the typed getters unescape.
      switch (kind) {
        case ICAL_SUMMARY_PROPERTY:
          return std::string(icalproperty_get_summary(p) ? icalproperty_get_summary(p) : "");
        case ICAL_DESCRIPTION_PROPERTY:
          return std::string(icalproperty_get_description(p) ? icalproperty_get_description(p)
                                                             : "");
        case ICAL_LOCATION_PROPERTY:
          return std::string(icalproperty_get_location(p) ? icalproperty_get_location(p) : "");
        case ICAL_UID_PROPERTY:
          return std::string(icalproperty_get_uid(p) ? icalproperty_get_uid(p) : "");
        default:
          return std::string(text);
      }
    }
    return std::string();
  }
  if (dropped_as_empty(event, name)) return std::string();
  return std::nullopt;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The years a reading may name: an instant holds 1678 to 2261, and nothing outside these
// years comes near a window.
constexpr int kFirstYear = 1700;
constexpr int kLastYear = 2250;

// "YYYYMMDD", checked as a calendar date in the years above.
std::optional<local_seconds> read_date(std::string_view text) {
  if (text.size() != 8 || !all_digits(text)) return std::nullopt;
  if (const int year = number(text.substr(0, 4)); year < kFirstYear || year > kLastYear)
    return std::nullopt;
  const std::chrono::year_month_day date{
      std::chrono::year{number(text.substr(0, 4))},
      std::chrono::month{static_cast<unsigned>(number(text.substr(4, 2)))},
      std::chrono::day{static_cast<unsigned>(number(text.substr(6, 2)))}};
  if (!date.ok()) return std::nullopt;
  return local_seconds{std::chrono::local_days{date}.time_since_epoch()};
}

// "YYYYMMDDTHHMMSS".
std::optional<local_seconds> read_date_time(std::string_view text) {
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  const auto date = read_date(text.substr(0, 8));
  const std::string_view clock = text.substr(9);
  if (!date || !all_digits(clock)) return std::nullopt;
  const int h = number(clock.substr(0, 2));
  const int m = number(clock.substr(2, 2));
  const int s = number(clock.substr(4, 2));
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  return *date + std::chrono::hours(h) + std::chrono::minutes(m) + seconds(s);
}

util::Instant as_utc(local_seconds local) {
  return util::Instant{
      std::chrono::duration_cast<util::Instant::duration>(local.time_since_epoch())};
}

local_seconds as_wall(util::Instant instant) {
  return local_seconds{std::chrono::floor<seconds>(instant.time_since_epoch())};
}

std::int64_t epoch_seconds(util::Instant instant) {
  return std::chrono::floor<seconds>(instant.time_since_epoch()).count();
}

// Names the zone database lacks that feeds still use, with fixed offsets (no DST rule). The
// rows that are zone names apply only to a system without them.
struct FixedOffset {
  std::string_view name;
  int minutes;
};
constexpr FixedOffset kFixedOffsets[] = {
    {"EST", -300},
    {"CST", -360},
    {"MST", -420},
    {"PST", -480},
    {"GMT", 0},
    {"UTC", 0},
    {"CET", 60},
    {"EET", 120},
    {"JST", 540},
    {"IST", 330},
    {"SAST", 120},
    {"AEST", 600},
    {"AWST", 480},
    {"US/Eastern", -300},
    {"US/Central", -360},
    {"US/Mountain", -420},
    {"US/Pacific", -480},
    {"America/New_York", -300},
    {"America/Chicago", -360},
    {"America/Denver", -420},
    {"America/Los_Angeles", -480},
    {"Europe/London", 0},
    {"Europe/Paris", 60},
    {"Europe/Berlin", 60},
    {"Europe/Helsinki", 120},
    {"Africa/Johannesburg", 120},
    {"Asia/Dubai", 240},
    {"Asia/Kolkata", 330},
    {"Asia/Shanghai", 480},
    {"Asia/Hong_Kong", 480},
    {"Asia/Singapore", 480},
    {"Asia/Tokyo", 540},
    {"Australia/Perth", 480},
    {"Australia/Sydney", 600},
};

icaltimetype wall_clock_time(local_seconds local, bool is_date) {
  const auto day_point = std::chrono::floor<days>(local);
  const std::chrono::year_month_day date{day_point};
  const std::chrono::hh_mm_ss clock{local - day_point};
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  if (!is_date) {
    t.hour = static_cast<int>(clock.hours().count());
    t.minute = static_cast<int>(clock.minutes().count());
    t.second = static_cast<int>(clock.seconds().count());
  }
  t.is_date = is_date ? 1 : 0;
  return t;
}

local_seconds from_wall_clock(const icaltimetype& t) {
  const std::chrono::year_month_day date{std::chrono::year{t.year},
                                         std::chrono::month{static_cast<unsigned>(t.month)},
                                         std::chrono::day{static_cast<unsigned>(t.day)}};
  local_seconds out{std::chrono::local_days{date}.time_since_epoch()};
  if (!t.is_date)
    out += std::chrono::hours(t.hour) + std::chrono::minutes(t.minute) + seconds(t.second);
  return out;
}

const date::time_zone* find_zone(std::string_view tzid) {
  if (tzid.empty() || tzid.size() > 256) return nullptr;
  try {
    return date::locate_zone(tzid);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A Windows zone name ("W. Europe Standard Time") as the zone database names it.
const date::time_zone* windows_zone(std::string_view tzid) {
  if (tzid.empty() || tzid.size() > 256) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                       tzid.data(), static_cast<int32_t>(tzid.size()))),
                                   nullptr, id, status);
  if (U_FAILURE(status) || id.isEmpty()) return nullptr;
  std::string name;
  id.toUTF8String(name);
  return find_zone(name);
}

std::optional<int> fixed_offset_minutes(std::string_view tzid) {
  for (const auto& row : kFixedOffsets) {
    if (row.name == tzid) return row.minutes;
  }
  return std::nullopt;
}

// The clock a wall-clock reading is taken on.
class Frame {
 public:
  static Frame utc() { return Frame{}; }
  static Frame of(const date::time_zone* zone) {
    Frame f;
    f.m_zone = zone;
    return f;
  }
  static Frame of(icaltimezone* feed) {
    Frame f;
    f.m_feed = feed;
    return f;
  }
  static Frame fixed(int minutes) {
    Frame f;
    f.m_fixed = seconds(std::int64_t{minutes} * 60);
    return f;
  }

  // The instant of a reading: none for a skipped one, the earlier of a repeated one.
  std::optional<util::Instant> to_utc(local_seconds local) const {
    if (m_zone != nullptr) {
      const date::local_info info = m_zone->get_info(date::local_seconds{local.time_since_epoch()});
      if (info.result == date::local_info::nonexistent) return std::nullopt;
      return as_utc(local) - info.first.offset;
    }
    if (m_feed != nullptr) {
      if (!feed_range(local)) return std::nullopt;
      // The offsets a day before and after cover every change; keep the earliest reading
      // that names this wall clock.
      std::optional<util::Instant> best;
      for (const auto probe : {as_utc(local) - days(1), as_utc(local) + days(1)}) {
        const seconds offset = feed_offset(probe);
        const util::Instant candidate = as_utc(local) - offset;
        if (feed_offset(candidate) != offset) continue;
        if (!best || candidate < *best) best = candidate;
      }
      return best;
    }
    return as_utc(local) - m_fixed;
  }

  // A reading written in a feed (DTSTART, DTEND, RDATE, EXDATE, RECURRENCE-ID), as RFC 5545
  // reads it: a skipped one on the offset from before the gap, so it lands as far past the
  // change as it was written into the gap; a repeated one the earlier. Only a rule's own
  // instances in a gap do not exist (to_utc).
  std::optional<util::Instant> read(local_seconds local) const {
    if (m_zone != nullptr) {
      const date::local_info info = m_zone->get_info(date::local_seconds{local.time_since_epoch()});
      return as_utc(local) - info.first.offset;
    }
    if (m_feed != nullptr) {
      if (const auto instant = to_utc(local)) return instant;
      if (!feed_range(local)) return std::nullopt;
      return as_utc(local) - feed_offset(as_utc(local) - days(1));
    }
    return as_utc(local) - m_fixed;
  }

  // The wall clock at an instant.
  local_seconds to_wall(util::Instant instant) const {
    if (m_zone != nullptr) {
      const auto info = m_zone->get_info(
          date::sys_seconds{std::chrono::floor<seconds>(instant.time_since_epoch())});
      return as_wall(instant) + info.offset;
    }
    if (m_feed != nullptr) return as_wall(instant) + feed_offset(instant);
    return as_wall(instant) + m_fixed;
  }

 private:
  // A feed's zone is expanded by the reader from its first rule up to the year asked for;
  // readings far from any window need no exact answer.
  static bool feed_range(local_seconds local) {
    const auto year = std::chrono::year_month_day{std::chrono::floor<days>(local)}.year();
    return year >= std::chrono::year{1900} && year <= std::chrono::year{2200};
  }

  seconds feed_offset(util::Instant instant) const {
    icaltimetype t = wall_clock_time(as_wall(instant), false);
    t.zone = icaltimezone_get_utc_timezone();
    int daylight = 0;
    return seconds(icaltimezone_get_utc_offset_of_utc_time(m_feed, &t, &daylight));
  }

  const date::time_zone* m_zone = nullptr;
  icaltimezone* m_feed = nullptr;
  seconds m_fixed{0};
};

// A VTIMEZONE is used only when it reads like one: yearly rules and a bounded number of parts,
// so that the reader's expansion of it stays small.
bool usable_vtimezone(icalcomponent* vtimezone) {
  int parts = 0;
  for (icalcomponent* c = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    if (++parts > 64) return false;
    const icalcomponent_kind kind = icalcomponent_isa(c);
    if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
    if (icalcomponent_count_properties(c, ICAL_RDATE_PROPERTY) > 64) return false;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
      if (icalproperty_get_rrule(p).freq != ICAL_YEARLY_RECURRENCE) return false;
    }
  }
  return parts > 0;
}

// The longest zone name a log line repeats whole; longer ones end in "...".
constexpr std::size_t kLoggedNameBytes = 512;

// A name from a feed as a log line may hold it: control characters and ill-formed UTF-8 as
// "?", and bounded.
std::string printable(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const util::Utf8Step step = util::decode_utf8(text, pos);
    if (pos + step.length > kLoggedNameBytes) {
      out += "...";
      break;
    }
    const char32_t c = step.code_point;
    if (!step.valid || c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      out += '?';
    } else {
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

// A zone named with a registry prefix ("/mozilla.org/20070129_1/America/New_York",
// "/Europe/Stockholm"): the longest tail after a "/" that the zone database knows.
const date::time_zone* prefixed_zone(std::string_view tzid) {
  if (tzid.size() > 256) return nullptr;
  for (std::size_t slash = tzid.find('/'); slash != std::string_view::npos;
       slash = tzid.find('/', slash + 1)) {
    if (const date::time_zone* zone = find_zone(tzid.substr(slash + 1))) return zone;
  }
  return nullptr;
}

// A TZID by its name alone: the zone database, a Windows name, a registry prefix before a
// zone database name; none for a name none of them knows.
const date::time_zone* named_zone(std::string_view tzid) {
  if (const date::time_zone* zone = find_zone(tzid)) return zone;
  if (const date::time_zone* zone = windows_zone(tzid)) return zone;
  return prefixed_zone(tzid);
}

// Resolves each TZID once per feed.
class Zones {
 public:
  Zones(std::vector<icalcomponent*> calendars, const date::time_zone* local)
      : m_calendars(std::move(calendars)), m_local(local ? Frame::of(local) : Frame::utc()) {}

  const Frame& local() const { return m_local; }

  const Frame& frame(const std::string& tzid) {
    if (const auto found = m_frames.find(tzid); found != m_frames.end()) return found->second;
    return m_frames.emplace(tzid, resolve(tzid)).first->second;
  }

 private:
  Frame resolve(const std::string& tzid) {
    for (icalcomponent* calendar : m_calendars) {
      for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT);
           c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
        const char* text = id ? icalproperty_get_tzid(id) : nullptr;
        if (text == nullptr || tzid != text || !usable_vtimezone(c)) continue;
        if (icaltimezone* zone = icalcomponent_get_timezone(calendar, text)) return Frame::of(zone);
      }
    }
    if (const date::time_zone* zone = named_zone(tzid)) return Frame::of(zone);
    const int minutes = fixed_offset_minutes(tzid).value_or(0);
    if (++m_logged <= 10) {
      std::cerr << "[Calendar] Unknown time zone '" << printable(tzid) << "': read at UTC"
                << (minutes < 0 ? "-" : "+") << std::abs(minutes) / 60 << ":"
                << (std::abs(minutes) % 60 < 10 ? "0" : "") << std::abs(minutes) % 60 << std::endl;
    }
    return Frame::fixed(minutes);
  }

  std::vector<icalcomponent*> m_calendars;
  Frame m_local;
  std::unordered_map<std::string, Frame> m_frames;
  int m_logged = 0;
};

bool cancelled(icalcomponent* event) {
  const auto status = value_text(first(event, ICAL_STATUS_PROPERTY));
  return status && util::ascii_iequals(*status, "CANCELLED");
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return b > INT64_MAX - a ? INT64_MAX : a + b;
}

std::int64_t saturating_times(std::int64_t value, std::int64_t factor) {
  return value > INT64_MAX / factor ? INT64_MAX : value * factor;
}

// A DURATION value: its weeks and days, which a series counts as calendar days on its own
// clock, and its hours, minutes and seconds in whole minutes.
struct DurationValue {
  std::int64_t days = 0;
  std::int64_t minutes = 0;
  std::int64_t total_minutes = 0;  // a day as 1,440 minutes, saturated
};

// None when the value is unusable or not positive.
std::optional<DurationValue> read_duration(std::string_view text) {
  text = util::trim_white_space(text);
  if (!text.starts_with('P')) return std::nullopt;
  DurationValue out;
  std::int64_t collected = 0;  // 0 also when the digits overflowed
  bool overflow = false;
  bool time_part = false;
  for (const char c : text.substr(1)) {
    if (c >= '0' && c <= '9') {
      const std::int64_t digit = c - '0';
      if (overflow || collected > (INT64_MAX - digit) / 10) {
        overflow = true;
      } else {
        collected = collected * 10 + digit;
      }
      continue;
    }
    const std::int64_t value = overflow ? 0 : collected;
    if (c == 'T') {
      time_part = true;
    } else if (!time_part && c == 'W') {
      out.days = saturating_add(out.days, saturating_times(value, 7));
    } else if (!time_part && c == 'D') {
      out.days = saturating_add(out.days, value);
    } else if (time_part && c == 'H') {
      out.minutes = saturating_add(out.minutes, saturating_times(value, 60));
    } else if (time_part && c == 'M') {
      out.minutes = saturating_add(out.minutes, value);
    } else if (time_part && c == 'S') {
      out.minutes = saturating_add(out.minutes, value / 60);
    }
    // Any other character just drops what was collected.
    collected = 0;
    overflow = false;
  }
  out.total_minutes = saturating_add(saturating_times(out.days, 1'440), out.minutes);
  if (out.total_minutes <= 0) return std::nullopt;
  return out;
}

// Minutes of a DURATION value, or none when it is unusable or not positive.
std::optional<std::int64_t> duration_minutes(std::string_view text) {
  const auto duration = read_duration(text);
  if (!duration) return std::nullopt;
  return duration->total_minutes;
}

// An instant plus a span, none when the sum leaves the representable range.
std::optional<util::Instant> add_checked(util::Instant start, std::int64_t amount_seconds) {
  constexpr std::int64_t kLimit = 9'000'000'000;  // seconds an Instant holds on either side
  const std::int64_t base = epoch_seconds(start);
  if (amount_seconds > kLimit || amount_seconds < -kLimit) return std::nullopt;
  const std::int64_t sum = base + amount_seconds;
  if (sum > kLimit || sum < -kLimit) return std::nullopt;
  return start + seconds(amount_seconds);
}

struct Window {
  util::Instant first;
  util::Instant last;
  bool contains(util::Instant t) const { return t >= first && t <= last; }
};

std::string pair_key(std::string_view uid, std::int64_t second) {
  std::string key(uid);
  key += '\0';
  key += std::to_string(second);
  return key;
}

// A version 4 id from the secure random source without libuuid's per-call system calls: a
// large feed makes tens of thousands of records.
util::Uuid random_event_id() {
  util::Uuid::Bytes bytes{};
  encryption::random_fill(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return util::Uuid(bytes);
}

models::ExternalEvent make_record(const util::Uuid& source_id, std::string uid, std::string title,
                                  const std::optional<std::string>& description,
                                  const std::optional<std::string>& location, util::Instant start,
                                  util::Instant end, bool all_day) {
  models::ExternalEvent event;
  event.id = random_event_id();
  event.source_id = source_id;
  event.uid = std::move(uid);
  event.title = std::move(title);
  event.description = description;
  event.location = location;
  event.start_time = start;
  event.end_time = end;
  event.all_day = all_day;
  return event;
}

// The four forms a DTSTART or DTEND value takes.
enum class TimeForm { Date, Floating, Utc, Zoned };

struct TimeValue {
  TimeForm form = TimeForm::Floating;
  local_seconds local{};  // the wall-clock reading as written
  std::string tzid;       // Zoned only
};

struct EventTime {
  util::Instant instant{};
  bool all_day = false;
};

// A DTSTART or DTEND property in its form, or none when its value fits no form.
std::optional<TimeValue> read_time_value(icalproperty* property) {
  const auto text = value_text(property);
  if (!text) return std::nullopt;
  const std::string_view value = *text;
  TimeValue out;
  if (const auto date = read_date(value)) {
    out.form = TimeForm::Date;
    out.local = *date;
    return out;
  }
  if (value.ends_with('Z')) {
    const auto local = read_date_time(value.substr(0, value.size() - 1));
    if (!local) return std::nullopt;
    out.form = TimeForm::Utc;
    out.local = *local;
    return out;
  }
  const auto local = read_date_time(value);
  if (!local) return std::nullopt;
  out.local = *local;
  if (auto tzid = parameter(property, "TZID")) {
    out.form = TimeForm::Zoned;
    out.tzid = std::move(*tzid);
  } else {
    out.form = TimeForm::Floating;
  }
  return out;
}

// The clock a value's wall-clock reading is on; dates are on UTC, as they are stored.
const Frame& frame_of(const TimeValue& value, Zones& zones) {
  static const Frame utc = Frame::utc();
  switch (value.form) {
    case TimeForm::Floating:
      return zones.local();
    case TimeForm::Zoned:
      return zones.frame(value.tzid);
    case TimeForm::Date:
    case TimeForm::Utc:
      break;
  }
  return utc;
}

// A date is midnight UTC of it, a floating time the device's wall clock, a zoned one its zone's.
std::optional<EventTime> parse_datetime(icalproperty* property, Zones& zones) {
  const auto value = read_time_value(property);
  if (!value) return std::nullopt;
  const auto instant = frame_of(*value, zones).read(value->local);
  if (!instant) return std::nullopt;
  return EventTime{*instant, value->form == TimeForm::Date};
}

// The instant the event's RECURRENCE-ID names, read as the instances it replaces are.
std::optional<util::Instant> recurrence_id_utc(icalcomponent* event, Zones& zones) {
  icalproperty* property = first(event, ICAL_RECURRENCEID_PROPERTY);
  const auto text = value_text(property);
  if (!text) return std::nullopt;
  const std::string_view value = util::trim_white_space(*text);
  if (value.size() == 8) {
    const auto date = read_date(value);
    if (!date) return std::nullopt;
    return as_utc(*date);
  }
  if (value.ends_with('Z')) {
    const auto local = read_date_time(value.substr(0, value.size() - 1));
    if (!local) return std::nullopt;
    return as_utc(*local);
  }
  const auto local = read_date_time(value);
  if (!local) return std::nullopt;
  if (const auto tzid = parameter(property, "TZID")) return zones.frame(*tzid).read(*local);
  return zones.local().read(*local);
}

// The event read without its recurrence and without the window; none without UID or a
// readable DTSTART.
std::optional<models::ExternalEvent> parse_event(icalcomponent* event, const util::Uuid& source_id,
                                                 Zones& zones) {
  const auto uid = text_property(event, ICAL_UID_PROPERTY, "UID");
  if (!uid) return std::nullopt;
  const auto start = parse_datetime(first(event, ICAL_DTSTART_PROPERTY), zones);
  if (!start) return std::nullopt;
  std::optional<util::Instant> end;
  if (const auto dtend = parse_datetime(first(event, ICAL_DTEND_PROPERTY), zones)) {
    end = dtend->instant;
  } else if (const auto duration = value_text(first(event, ICAL_DURATION_PROPERTY));
             duration && duration_minutes(*duration)) {
    const std::int64_t minutes = *duration_minutes(*duration);
    if (minutes > INT64_MAX / 60) return std::nullopt;
    end = add_checked(start->instant, minutes * 60);
    if (!end) return std::nullopt;  // past what a time can hold
  } else {
    end = start->instant + std::chrono::hours(1);
  }
  return make_record(
      source_id, *uid,
      text_property(event, ICAL_SUMMARY_PROPERTY, "SUMMARY").value_or("Untitled Event"),
      text_property(event, ICAL_DESCRIPTION_PROPERTY, "DESCRIPTION"),
      text_property(event, ICAL_LOCATION_PROPERTY, "LOCATION"), start->instant, *end,
      start->all_day);
}

// What an EXDATE value excludes: an exact instant, or every instance on a wall-clock date.
struct Exclusions {
  std::unordered_set<std::int64_t> instants;
  std::unordered_set<std::int64_t> dates;  // days since 1970 of the series' wall clock
};

// None when a value does not read. A value without zone or "Z" is on the series' own clock.
std::optional<Exclusions> read_exclusions(const std::vector<std::string>& lines, Zones& zones,
                                          const Frame& series) {
  Exclusions out;
  for (const std::string& line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string_view head = std::string_view(line).substr(0, colon);
    std::string_view values = std::string_view(line).substr(colon + 1);
    const Frame* frame = &series;
    if (const auto tz = head.find(";TZID="); tz != std::string_view::npos) {
      frame = &zones.frame(std::string(head.substr(tz + 6)));
    }
    while (true) {
      const auto comma = values.find(',');
      const std::string_view value = util::trim_white_space(values.substr(0, comma));
      if (value.size() == 8) {
        const auto date = read_date(value);
        if (!date) return std::nullopt;
        out.dates.insert(std::chrono::floor<days>(date->time_since_epoch()).count());
      } else if (value.ends_with('Z')) {
        const auto local = read_date_time(value.substr(0, value.size() - 1));
        if (!local) return std::nullopt;
        out.instants.insert(epoch_seconds(as_utc(*local)));
      } else {
        const auto local = read_date_time(value);
        if (!local) return std::nullopt;
        if (const auto instant = frame->read(*local)) out.instants.insert(epoch_seconds(*instant));
      }
      if (comma == std::string_view::npos) break;
      values.remove_prefix(comma + 1);
    }
  }
  return out;
}

util::Error cap_error(std::string_view what) {
  return util::Error{"Calendar feed " + std::string(what)};
}

// The cap texts, each naming its cap.
util::Error too_many_events() {
  return cap_error("has more than 100,000 events between 30 days ago and a year ahead");
}
util::Error too_many_steps() {
  return cap_error("has a repeating event whose rule takes more than 10,000 steps to expand");
}
util::Error too_many_series_candidates() {
  return cap_error("has a repeating event whose rule tries more than 1,000,000 times");
}
util::Error too_many_feed_candidates() {
  return cap_error("has repeating events whose rules try more than 10,000,000 times in all");
}
util::Error too_long_line() { return cap_error("has a line longer than 1 MiB"); }
util::Error too_much_memory() { return cap_error("needs more than 96 MiB to read"); }

std::size_t record_bytes(const models::ExternalEvent& e) {
  return sizeof(models::ExternalEvent) + e.uid.capacity() + e.title.capacity() +
         (e.description ? e.description->capacity() : 0) +
         (e.location ? e.location->capacity() : 0);
}

// The records kept so far, within the feed's caps on count and memory.
class Sink {
 public:
  explicit Sink(std::size_t tree_bytes) : m_bytes(tree_bytes) {}

  [[nodiscard]] util::Result<void> add(models::ExternalEvent record) {
    if (m_records.size() >= kMaxFeedEvents) return std::unexpected(too_many_events());
    m_bytes += record_bytes(record);
    if (m_bytes > kMaxWorkingBytes) return std::unexpected(too_much_memory());
    m_records.push_back(std::move(record));
    return {};
  }

  std::vector<models::ExternalEvent> take() { return std::move(m_records); }

 private:
  std::vector<models::ExternalEvent> m_records;
  std::size_t m_bytes;
};

struct Series {
  std::string uid;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  TimeValue start;
  EventTime start_time;
  const Frame* frame = nullptr;  // the clock the series is walked on
  std::int64_t length_seconds = 3600;
  std::optional<DurationValue> duration;  // DURATION without DTEND, in place of length_seconds
};

// The instant of a rule's instance on the series' clock. The series' own start is the one it
// was read as, so a DTSTART written into a skipped hour stays the first instance; any other
// reading the zone skips is no instance.
std::optional<util::Instant> instance_start(const Series& series, local_seconds wall) {
  if (series.start.form == TimeForm::Date) return as_utc(wall);  // dates stay at midnight UTC
  if (wall == series.start.local) return series.start_time.instant;
  return series.frame->to_utc(wall);
}

// The wall clock of a series' instance, as its EXDATE dates and its DURATION days count.
local_seconds series_wall(const Series& series, util::Instant instant) {
  if (series.start.form == TimeForm::Date) return as_wall(instant);
  return series.frame->to_wall(instant);
}

// An instance's end: DTEND's length, exact for every instance; or DURATION's days as calendar
// days on the series' clock (23 or 25 hours across a clock change) and then its exact hours
// and minutes. None past what a time can hold.
std::optional<util::Instant> instance_end(const Series& series, util::Instant start) {
  if (!series.duration) return add_checked(start, series.length_seconds);
  const DurationValue& duration = *series.duration;
  if (duration.total_minutes > INT64_MAX / 60) return std::nullopt;
  if (!add_checked(start, duration.total_minutes * 60)) return std::nullopt;
  util::Instant after_days = start;
  if (duration.days > 0) {
    const local_seconds wall = series_wall(series, start) + days(duration.days);
    if (std::chrono::year_month_day{std::chrono::floor<days>(wall)}.year() >
        std::chrono::year{kLastYear})
      return std::nullopt;
    const auto read = series.start.form == TimeForm::Date ? as_utc(wall) : series.frame->read(wall);
    if (!read) return std::nullopt;
    after_days = *read;
  }
  return add_checked(after_days, duration.minutes * 60);
}

// Where UNTIL ends a series. A UTC end bounds the start instants, wherever the series' clock
// repeats or skips an hour; a date series ends on a date (a UTC end by its UTC date, as dates
// are stored); a date end of a timed series takes in the whole of that day; a floating end is
// read on the series' own wall clock.
class Until {
 public:
  static Until of(const icalrecurrencetype& rule, bool is_date) {
    Until out;
    if (icaltime_is_null_time(rule.until) || rule.until.year > kLastYear) return out;
    if (rule.until.year < kFirstYear) {  // over long before any window
      out.m_kind = Kind::Everything;
      return out;
    }
    const local_seconds reading = from_wall_clock(rule.until);
    if (is_date) {
      out.m_kind = Kind::Wall;
      out.m_wall = std::chrono::floor<days>(reading);
    } else if (rule.until.is_date) {
      out.m_kind = Kind::Wall;
      out.m_wall = reading + days(1) - seconds(1);
    } else if (icaltime_is_utc(rule.until)) {
      out.m_kind = Kind::Instant;
      out.m_instant = as_utc(reading);
    } else {
      out.m_kind = Kind::Wall;
      out.m_wall = reading;
    }
    return out;
  }

  // Whether a start (its wall clock, and its instant unless the zone skips it) lies past it.
  bool past(local_seconds wall, std::optional<util::Instant> instant) const {
    switch (m_kind) {
      case Kind::None:
        return false;
      case Kind::Everything:
        return true;
      case Kind::Instant:
        return instant && *instant > m_instant;
      case Kind::Wall:
        return wall > m_wall;
    }
    return false;
  }

 private:
  enum class Kind { None, Everything, Instant, Wall };
  Kind m_kind = Kind::None;
  util::Instant m_instant{};
  local_seconds m_wall{};
};

util::Error walk_budget_error(WalkStop stop) {
  return stop == WalkStop::SeriesBudget ? too_many_series_candidates() : too_many_feed_candidates();
}

// The instants of the series' instances, at most kMaxInstances counted from the start, up to
// the first past the window; none when the expansion refuses, an error at a cap. COUNT counts
// the instances that exist (not a local time the zone skips), excluded ones included.
util::Result<std::optional<std::vector<util::Instant>>> expand(
    const Series& series, std::string_view rule_text, const std::vector<std::string>& exdate_lines,
    const Window& window, Zones& zones, std::int64_t& feed_candidates) {
  using Out = std::optional<std::vector<util::Instant>>;
  icalerror_clear_errno();
  const icalrecurrencetype rule = icalrecurrencetype_from_string(std::string(rule_text).c_str());
  if (icalerrno != ICAL_NO_ERROR || rule.freq == ICAL_NO_RECURRENCE) {
    icalerror_clear_errno();
    return Out{};
  }
  icalerror_clear_errno();
  const auto exclusions = read_exclusions(exdate_lines, zones, *series.frame);
  if (!exclusions) return Out{};

  const bool is_date = series.start.form == TimeForm::Date;
  auto walk = RuleWalk::make(rule, series.start.local, is_date);
  if (!walk) return Out{};
  const Until until = Until::of(rule, is_date);
  // The walk ends by itself after the window; two days spare cover any zone offset.
  const local_seconds walk_end = as_wall(window.last) + days(2);
  std::vector<util::Instant> instants;
  int counted = 0;
  int existing = 0;
  int steps = 0;
  while (counted < kMaxInstances) {
    const auto next = walk->next(walk_end, feed_candidates);
    if (!next) {
      if (walk->stop() != WalkStop::Done) return std::unexpected(walk_budget_error(walk->stop()));
      break;
    }
    if (++steps > kMaxRuleSteps) return std::unexpected(too_many_steps());
    const local_seconds wall = *next;
    // Dates stay at midnight UTC, as they are stored.
    const std::optional<util::Instant> instant = instance_start(series, wall);
    if (until.past(wall, instant)) break;
    if (!instant) continue;  // a local time the zone skips is no instance
    if (rule.count > 0 && ++existing > rule.count) break;
    if (exclusions->instants.contains(epoch_seconds(*instant))) continue;
    if (exclusions->dates.contains(std::chrono::floor<days>(wall.time_since_epoch()).count()))
      continue;
    ++counted;
    if (*instant > window.last) break;
    instants.push_back(*instant);
  }
  return Out{std::move(instants)};
}

// A reading a series may still move to: the years a time holds, with room for any zone.
bool within_years(local_seconds wall) {
  const auto year = std::chrono::year_month_day{std::chrono::floor<days>(wall)}.year();
  return year >= std::chrono::year{kFirstYear} && year <= std::chrono::year{kLastYear};
}

// A series' length: DTEND's, else DURATION's, else an hour.
void read_series_length(icalcomponent* event, Series& series, Zones& zones) {
  if (const auto end = parse_datetime(first(event, ICAL_DTEND_PROPERTY), zones)) {
    series.length_seconds = epoch_seconds(end->instant) - epoch_seconds(series.start_time.instant);
  } else if (const auto duration = value_text(first(event, ICAL_DURATION_PROPERTY))) {
    series.duration = read_duration(*duration);
  }
}

// One instance of a series: where its rule or an RDATE puts it, and an RDATE period's own
// length.
struct Instance {
  util::Instant start{};
  std::optional<std::int64_t> length_seconds;
};

// One RDATE date or date-time, on the clocks EXDATE's values are read on: with TZID in that
// zone, with "Z" in UTC, else on the series' clock. A date series takes the value's date; a
// timed series takes a date at the time of day the series starts.
std::optional<util::Instant> read_rdate_time(std::string_view value, const Frame& frame,
                                             const Series& series) {
  value = util::trim_white_space(value);
  const bool is_date = value.size() == 8;
  const bool is_utc = !is_date && value.ends_with('Z');
  const auto local = is_date  ? read_date(value)
                     : is_utc ? read_date_time(value.substr(0, value.size() - 1))
                              : read_date_time(value);
  if (!local) return std::nullopt;
  if (series.start.form == TimeForm::Date) return as_utc(std::chrono::floor<days>(*local));
  if (is_date) {
    const local_seconds day_start = std::chrono::floor<days>(series.start.local);
    return series.frame->read(*local + (series.start.local - day_start));
  }
  if (is_utc) return as_utc(*local);
  return frame.read(*local);
}

// The instances the event's RDATE values add. A period ("start/end" or "start/duration")
// gives a timed instance its own length; a value that does not read adds nothing.
std::vector<Instance> read_rdates(icalcomponent* event, const Series& series, Zones& zones) {
  std::vector<Instance> out;
  for (icalproperty* p = first(event, ICAL_RDATE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
    const auto text = value_text(p);
    if (!text) continue;
    const auto tzid = parameter(p, "TZID");
    const Frame& frame = tzid ? zones.frame(*tzid) : *series.frame;
    std::string_view values = *text;
    while (!values.empty()) {
      const auto comma = values.find(',');
      const std::string_view value = values.substr(0, comma);
      values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
      const auto slash = value.find('/');
      const auto start = read_rdate_time(value.substr(0, slash), frame, series);
      if (!start) continue;
      Instance instance{*start, std::nullopt};
      if (slash != std::string_view::npos && series.start.form != TimeForm::Date) {
        const std::string_view end_text = util::trim_white_space(value.substr(slash + 1));
        if (end_text.starts_with('P')) {
          if (const auto d = read_duration(end_text); d && d->total_minutes <= INT64_MAX / 60)
            instance.length_seconds = d->total_minutes * 60;
        } else if (const auto end = read_rdate_time(end_text, frame, series)) {
          instance.length_seconds = epoch_seconds(*end) - epoch_seconds(*start);
        }
      }
      out.push_back(instance);
    }
  }
  return out;
}

bool excluded(const Exclusions& exclusions, const Series& series, util::Instant instant) {
  return exclusions.instants.contains(epoch_seconds(instant)) ||
         exclusions.dates.contains(
             std::chrono::floor<days>(series_wall(series, instant).time_since_epoch()).count());
}

// The recurrence set: the rule's instances (the start alone without a rule) and the RDATE ones,
// less what EXDATE takes away, each once, in time order, up to the window's end and at most
// kMaxInstances from the start. COUNT has bounded the rule's alone.
std::vector<Instance> recurrence_set(const std::vector<util::Instant>& rule_instants,
                                     const std::vector<Instance>& extra,
                                     const Exclusions& exclusions, const Series& series,
                                     const Window& window) {
  std::vector<Instance> out;
  out.reserve(rule_instants.size() + extra.size());
  for (const util::Instant instant : rule_instants) {
    if (!excluded(exclusions, series, instant)) out.push_back(Instance{instant, std::nullopt});
  }
  for (const Instance& instance : extra) {
    if (instance.start <= window.last && !excluded(exclusions, series, instance.start))
      out.push_back(instance);
  }
  // A start both name is one instance, the rule's.
  std::ranges::stable_sort(out, {}, &Instance::start);
  const auto duplicates = std::ranges::unique(out, {}, &Instance::start);
  out.erase(duplicates.begin(), duplicates.end());
  if (out.size() > static_cast<std::size_t>(kMaxInstances)) out.resize(kMaxInstances);
  return out;
}

// A change to one instance of a series and every later one (RECURRENCE-ID;RANGE=THISANDFUTURE):
// the changed instance as the feed gives it, or none when it is cancelled.
struct FutureChange {
  util::Instant from{};  // the instance it names
  std::optional<models::ExternalEvent> changed;
};
using FutureChanges = std::unordered_map<std::string, std::vector<FutureChange>>;  // by UID

// Notes `event` when it changes the instance at `from` and every later one.
void note_future_change(FutureChanges& changes, icalcomponent* event, const std::string& uid,
                        util::Instant from, const util::Uuid& source_id, Zones& zones) {
  const auto range = parameter(first(event, ICAL_RECURRENCEID_PROPERTY), "RANGE");
  if (!range || !util::ascii_iequals(util::trim_white_space(*range), "THISANDFUTURE")) return;
  FutureChange change{from, std::nullopt};
  if (!cancelled(event)) {
    change.changed = parse_event(event, source_id, zones);
    if (!change.changed) return;  // nothing to move the later instances to
  }
  changes[uid].push_back(std::move(change));
}

// The latest change before an instance, of a series' changes in time order.
const FutureChange* change_before(const std::vector<FutureChange>* changes, util::Instant start) {
  if (changes == nullptr) return nullptr;
  const auto after = std::ranges::lower_bound(*changes, start, {}, &FutureChange::from);
  return after == changes->begin() ? nullptr : &*std::prev(after);
}

// The record of one instance, kept by its own start in the window: as the series gives it, or
// as the latest change to an earlier instance and every later one has it, moved by the same
// time on the series' wall clock (a day stays a day across a clock change), with the changed
// instance's length, title, description and location. None when that change cancels it.
std::optional<models::ExternalEvent> instance_record(const Series& series, const Instance& instance,
                                                     const FutureChange* change,
                                                     const Window& window,
                                                     const util::Uuid& source_id) {
  const auto uid = [&] { return series.uid + "_" + std::to_string(epoch_seconds(instance.start)); };
  if (change == nullptr) {
    if (!window.contains(instance.start)) return std::nullopt;
    const auto end = instance.length_seconds ? add_checked(instance.start, *instance.length_seconds)
                                             : instance_end(series, instance.start);
    if (!end) return std::nullopt;
    return make_record(source_id, uid(), series.title, series.description, series.location,
                       instance.start, *end, series.start_time.all_day);
  }
  if (!change->changed) return std::nullopt;
  const models::ExternalEvent& changed = *change->changed;
  const seconds shift = series_wall(series, changed.start_time) - series_wall(series, change->from);
  const local_seconds wall = series_wall(series, instance.start) + shift;
  if (!within_years(wall)) return std::nullopt;
  const auto start = series.start.form == TimeForm::Date ? as_utc(wall) : series.frame->read(wall);
  if (!start || !window.contains(*start)) return std::nullopt;
  const auto end =
      add_checked(*start, epoch_seconds(changed.end_time) - epoch_seconds(changed.start_time));
  if (!end) return std::nullopt;
  return make_record(source_id, uid(), changed.title, changed.description, changed.location, *start,
                     *end, changed.all_day);
}

[[nodiscard]] util::Result<void> expand_series(icalcomponent* event, const util::Uuid& source_id,
                                               const Window& window,
                                               const std::unordered_set<std::string>& replaced,
                                               const FutureChanges& future, Zones& zones,
                                               std::int64_t& feed_candidates, Sink& out) {
  Series series;
  const auto uid = text_property(event, ICAL_UID_PROPERTY, "UID");
  if (!uid) return {};
  series.uid = *uid;
  series.title = text_property(event, ICAL_SUMMARY_PROPERTY, "SUMMARY").value_or("Untitled Event");
  series.description = text_property(event, ICAL_DESCRIPTION_PROPERTY, "DESCRIPTION");
  series.location = text_property(event, ICAL_LOCATION_PROPERTY, "LOCATION");
  icalproperty* dtstart = first(event, ICAL_DTSTART_PROPERTY);
  const auto start_value = read_time_value(dtstart);
  const auto start = parse_datetime(dtstart, zones);
  if (!start_value || !start) return {};
  series.start = *start_value;
  series.start_time = *start;
  series.frame = &frame_of(series.start, zones);
  read_series_length(event, series, zones);

  std::vector<std::string> exdate_lines;
  for (icalproperty* p = first(event, ICAL_EXDATE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
    collect_exdate_lines(exdate_lines, p);
  }
  const auto rule_text = value_text(first(event, ICAL_RRULE_PROPERTY));
  const bool readable_exdates = !reader_refused(event, "EXDATE");
  std::optional<std::vector<util::Instant>> instants;
  if (rule_text && readable_exdates) {
    auto expanded = expand(series, *rule_text, exdate_lines, window, zones, feed_candidates);
    if (!expanded) return std::unexpected(expanded.error());
    instants = std::move(*expanded);
  } else if (!rule_text && !reader_refused(event, "RRULE") && readable_exdates) {
    instants = std::vector<util::Instant>{start->instant};  // RDATE without a rule
  }
  const auto exclusions =
      instants ? read_exclusions(exdate_lines, zones, *series.frame) : std::nullopt;
  if (!instants || !exclusions) {
    // Refused: the event once, as if it did not recur.
    const auto end = instance_end(series, start->instant);
    if (end && window.contains(start->instant)) {
      return out.add(make_record(source_id, series.uid, series.title, series.description,
                                 series.location, start->instant, *end, start->all_day));
    }
    return {};
  }
  const auto changes = future.find(series.uid);
  for (const Instance& instance :
       recurrence_set(*instants, read_rdates(event, series, zones), *exclusions, series, window)) {
    if (replaced.contains(pair_key(series.uid, epoch_seconds(instance.start)))) continue;
    auto record = instance_record(
        series, instance,
        change_before(changes == future.end() ? nullptr : &changes->second, instance.start), window,
        source_id);
    if (!record) continue;
    if (auto added = out.add(std::move(*record)); !added) return added;
  }
  return {};
}

// What reading the text will take, known before the reader sees it: the longest unfolded
// line, and an estimate of the reader's tree. Each content line costs a property record and
// its text; a rule is held in a record of some 3 KB; every value of an EXDATE or RDATE list
// becomes a property of its own.
struct TextShape {
  std::size_t longest_line = 0;
  std::size_t tree_bytes = 0;
};

constexpr std::size_t kTreeBytesPerLine = 320;
constexpr std::size_t kTreeBytesPerRule = 3'300;
constexpr std::size_t kTreeBytesPerByte = 4;

bool named(std::string_view line, std::string_view name) {
  return line.size() > name.size() && util::ascii_iequals(line.substr(0, name.size()), name) &&
         (line[name.size()] == ':' || line[name.size()] == ';');
}

TextShape shape_of(std::string_view text) {
  TextShape shape;
  std::size_t current = 0;
  std::size_t lines = 0;
  std::size_t rules = 0;
  std::size_t list_values = 0;
  bool in_list = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::size_t length = end - pos;
    if (length > 0 && text[pos + length - 1] == '\r') --length;
    const std::string_view line = text.substr(pos, length);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      current += length - 1;
    } else {
      current = length;
      ++lines;
      if (named(line, "RRULE") || named(line, "EXRULE")) ++rules;
      in_list = named(line, "EXDATE") || named(line, "RDATE");
    }
    if (in_list) list_values += static_cast<std::size_t>(std::ranges::count(line, ','));
    shape.longest_line = std::max(shape.longest_line, current);
    pos = end + 1;
  }
  shape.tree_bytes = (lines + list_values) * kTreeBytesPerLine + rules * kTreeBytesPerRule +
                     text.size() * kTreeBytesPerByte;
  return shape;
}

}  // namespace

void collect_exdate_lines(std::vector<std::string>& lines, icalproperty* property) {
  const auto value = value_text(property);
  if (!value || value->empty()) return;
  if (const auto tzid = parameter(property, "TZID")) {
    lines.push_back("EXDATE;TZID=" + *tzid + ":" + *value);
  } else {
    lines.push_back("EXDATE:" + *value);
  }
}

const date::time_zone* device_zone() {
  std::string_view name;
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    name = tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    constexpr std::string_view kZoneFiles = "/usr/share/zoneinfo/";
    if (name.starts_with(kZoneFiles)) name.remove_prefix(kZoneFiles.size());
    if (name.empty()) return nullptr;
    return find_zone(name);
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<util::Instant> tzid_to_utc(local_seconds local, std::string_view tzid) {
  if (const date::time_zone* zone = named_zone(tzid)) return Frame::of(zone).read(local);
  return Frame::fixed(fixed_offset_minutes(tzid).value_or(0)).read(local);
}

[[nodiscard]] util::Result<std::vector<models::ExternalEvent>> parse_ical_events(
    std::string_view text, const util::Uuid& source_id, const ParseEnv& env) {
  // The reader stops at a NUL; what follows one is not part of the calendar.
  text = text.substr(0, text.find('\0'));
  const TextShape shape = shape_of(text);
  if (shape.longest_line > kMaxLineBytes) return std::unexpected(too_long_line());
  if (shape.tree_bytes > kMaxWorkingBytes) return std::unexpected(too_much_memory());

  const std::string owned(text);
  std::unique_ptr<icalcomponent, FreeComponent> root(icalparser_parse_string(owned.c_str()));
  icalerror_clear_errno();
  if (!root) {
    return std::unexpected(util::Error{"Failed to parse iCal data: no calendar data found"});
  }
  std::vector<icalcomponent*> calendars;
  if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
    calendars.push_back(root.get());
  } else {
    for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
      calendars.push_back(c);
    }
  }
  if (calendars.empty()) {
    return std::unexpected(util::Error{"Failed to parse iCal data: no VCALENDAR component found"});
  }
  std::vector<icalcomponent*> events;
  for (icalcomponent* calendar : calendars) {
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         e != nullptr; e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      events.push_back(e);
    }
  }

  const Window window{env.now - kWindowBack, env.now + kWindowAhead};
  Zones zones(calendars, env.local_zone);

  // Pass one: which instances are replaced, cancelled replacements included.
  std::unordered_set<std::string> replaced;
  FutureChanges future;
  for (icalcomponent* event : events) {
    const auto uid = text_property(event, ICAL_UID_PROPERTY, "UID");
    const auto recurrence = recurrence_id_utc(event, zones);
    if (uid && recurrence) {
      replaced.insert(pair_key(*uid, epoch_seconds(*recurrence)));
      note_future_change(future, event, *uid, *recurrence, source_id, zones);
    }
  }
  for (auto& [uid, changes] : future) std::ranges::stable_sort(changes, {}, &FutureChange::from);

  Sink out(shape.tree_bytes);
  std::int64_t feed_candidates = kMaxFeedCandidates;  // what every series' walk may still try
  for (icalcomponent* event : events) {
    if (cancelled(event)) continue;
    util::Result<void> kept;
    if (const auto recurrence = recurrence_id_utc(event, zones)) {
      if (auto record = parse_event(event, source_id, zones)) {
        record->uid += "_" + std::to_string(epoch_seconds(*recurrence));
        if (window.contains(record->start_time)) kept = out.add(std::move(*record));
      }
    } else if (first(event, ICAL_RRULE_PROPERTY) == nullptr && !reader_refused(event, "RRULE") &&
               first(event, ICAL_RDATE_PROPERTY) == nullptr) {
      if (auto record = parse_event(event, source_id, zones)) {
        if (window.contains(record->start_time)) kept = out.add(std::move(*record));
      }
    } else {
      kept = expand_series(event, source_id, window, replaced, future, zones, feed_candidates, out);
    }
    if (!kept) {
      icalerror_clear_errno();
      return std::unexpected(kept.error());
    }
  }
  icalerror_clear_errno();
  return out.take();
}

}  // namespace lumenwick::calendar

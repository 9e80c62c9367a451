/*
 * Turns wall-clock readings into instants and back when the zone is given only by name. A Frame
 * holds one clock; its methods use a zone database zone if it has one, else a feed's VTIMEZONE,
 * else a fixed offset. Zones picks the Frame for a TZID: the feed's own definition comes before
 * the name, and an unknown name ends as a fixed offset with a log line, not as an error.
 * tzid_to_utc follows the same path with no feed to consult, and device_zone finds the zone the
 * machine itself is set to.
 */
#include "core/calendar/ical_zones.hpp"

#include <date/tz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "core/calendar/ical.hpp"
#include "core/util/text.hpp"

namespace lumenwick::calendar {

namespace ical {

using std::chrono::days;
using std::chrono::local_seconds;
using std::chrono::seconds;

namespace {

// Names the zone database lacks that feeds still use, with fixed offsets (no DST rule). The
// rows that are zone names apply only to a system without them.
struct FixedOffset {
  std::string_view name;
  // Minutes east of UTC, so zones to the west are negative.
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

}  // namespace

// Flooring keeps a reading before 1970 on its own day: one second before the epoch is 23:59:59 on
// 31 December 1969, not a negative clock on 1 January. A date keeps the zero clock fields of the
// null time. The zone stays unset, so a caller that needs one sets it, as feed_offset does.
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

// A date reads as its midnight, whatever its clock fields hold. Year, month and day must name a
// real day, since they are not checked here.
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
    // An unknown name makes locate_zone throw, which becomes a null here so that callers can go on
    // to the next way of reading the name.
    return date::locate_zone(tzid);
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

// A Windows zone name ("W. Europe Standard Time") as the zone database names it.
const date::time_zone* windows_zone(std::string_view tzid) {
  if (tzid.empty() || tzid.size() > 256) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                       tzid.data(), static_cast<int32_t>(tzid.size()))),
                                   nullptr, id, status);
  // A name with no Windows mapping leaves the id empty without a failure status, so both are
  // tested.
  if (U_FAILURE(status) || id.isEmpty()) return nullptr;
  std::string name;
  id.toUTF8String(name);
  return find_zone(name);
}

}  // namespace

std::optional<int> fixed_offset_minutes(std::string_view tzid) {
  for (const auto& row : kFixedOffsets) {
    if (row.name == tzid) return row.minutes;
  }
  return std::nullopt;
}

std::optional<util::Instant> Frame::to_utc(local_seconds local) const {
  if (m_zone != nullptr) {
    const date::local_info info = m_zone->get_info(date::local_seconds{local.time_since_epoch()});
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // For a repeated hour, `first` is the offset in force before the change. It is the larger one,
    // so subtracting it gives the earlier instant.
    return as_utc(local) - info.first.offset;
  }
  if (m_feed != nullptr) {
    if (!feed_range(local)) return std::nullopt;
    // The offsets a day before and after cover every change; keep the earliest reading
    // that names this wall clock.
    std::optional<util::Instant> best;
    // An offset counts only if it is still in force at the instant it yields. With -5h before a
    // spring change and -4h after, 02:30 gives 07:30 UTC, where -4h holds, and 06:30 UTC, where
    // -5h holds, so neither passes and the reading is skipped. In autumn 01:30 gives 05:30 and
    // 06:30 UTC, both pass, and 05:30 is kept.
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

std::optional<util::Instant> Frame::read(local_seconds local) const {
  if (m_zone != nullptr) {
    const date::local_info info = m_zone->get_info(date::local_seconds{local.time_since_epoch()});
    // In a gap `first` is the offset before the change: 02:30 at -5h is 07:30 UTC, which the clock
    // then shows as 03:30.
    return as_utc(local) - info.first.offset;
  }
  if (m_feed != nullptr) {
    if (const auto instant = to_utc(local)) return instant;
    // to_utc gives none both for a gap and for a year outside the range. Only the gap gets an
    // answer, from the offset a day earlier.
    if (!feed_range(local)) return std::nullopt;
    return as_utc(local) - feed_offset(as_utc(local) - days(1));
  }
  return as_utc(local) - m_fixed;
}

local_seconds Frame::to_wall(util::Instant instant) const {
  if (m_zone != nullptr) {
    const auto info = m_zone->get_info(
        date::sys_seconds{std::chrono::floor<seconds>(instant.time_since_epoch())});
    return as_wall(instant) + info.offset;
  }
  if (m_feed != nullptr) return as_wall(instant) + feed_offset(instant);
  return as_wall(instant) + m_fixed;
}

bool Frame::feed_range(local_seconds local) {
  const auto year = std::chrono::year_month_day{std::chrono::floor<days>(local)}.year();
  return year >= std::chrono::year{1900} && year <= std::chrono::year{2200};
}

// Seconds east of UTC. The lookup is by UTC time, which names one instant, so no gap or repeat can
// arise here.
seconds Frame::feed_offset(util::Instant instant) const {
  icaltimetype t = wall_clock_time(as_wall(instant), false);
  t.zone = icaltimezone_get_utc_timezone();
  int daylight = 0;
  return seconds(icaltimezone_get_utc_offset_of_utc_time(m_feed, &t, &daylight));
}

namespace {

// A VTIMEZONE is used only when it reads like one: yearly rules and a bounded number of parts,
// so that the reader's expansion of it stays small.
bool usable_vtimezone(icalcomponent* vtimezone) {
  int parts = 0;
  for (icalcomponent* c = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    // Components of other kinds count towards the limit too, though their properties are not
    // looked at.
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
    // The bound is on bytes read and is tested before a character is copied, so a name of exactly
    // 512 bytes stays whole and a multi-byte character is never cut in two.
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
  // Slashes are tried from the left, so the first hit is the longest tail. For the first name
  // above, the two tails that still hold prefix parts fail and "America/New_York" is found. A
  // trailing slash leaves an empty tail, which find_zone refuses.
  for (std::size_t slash = tzid.find('/'); slash != std::string_view::npos;
       slash = tzid.find('/', slash + 1)) {
    if (const date::time_zone* zone = find_zone(tzid.substr(slash + 1))) return zone;
  }
  return nullptr;
}

}  // namespace

const date::time_zone* named_zone(std::string_view tzid) {
  if (const date::time_zone* zone = find_zone(tzid)) return zone;
  if (const date::time_zone* zone = windows_zone(tzid)) return zone;
  return prefixed_zone(tzid);
}

Frame Zones::resolve(const std::string& tzid) {
  for (icalcomponent* calendar : m_calendars) {
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
      icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
      const char* text = id ? icalproperty_get_tzid(id) : nullptr;
      // A definition that is not usable is passed over as if the feed had none, and the test comes
      // before the reader is asked for the zone. Later components or calendars with the same TZID
      // still get their turn.
      if (text == nullptr || tzid != text || !usable_vtimezone(c)) continue;
      if (icaltimezone* zone = icalcomponent_get_timezone(calendar, text)) return Frame::of(zone);
    }
  }
  if (const date::time_zone* zone = named_zone(tzid)) return Frame::of(zone);
  const int minutes = fixed_offset_minutes(tzid).value_or(0);
  // The count belongs to this Zones, so a feed full of odd names logs ten lines at most; the
  // fallback offset applies either way.
  if (++m_logged <= 10) {
    // The sign is written apart from the absolute value, and minutes are padded to two digits:
    // -300 prints as "-5:00" and 330 as "+5:30".
    std::cerr << "[Calendar] Unknown time zone '" << printable(tzid) << "': read at UTC"
              << (minutes < 0 ? "-" : "+") << std::abs(minutes) / 60 << ":"
              << (std::abs(minutes) % 60 < 10 ? "0" : "") << std::abs(minutes) % 60 << std::endl;
  }
  return Frame::fixed(minutes);
}

}  // namespace ical

const date::time_zone* device_zone() {
  std::string_view name;
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    // A TZ that is set decides alone: an empty or unknown one gives null, without falling back to
    // the system's zone. A leading colon and the zone directory are stripped first, so
    // ":/usr/share/zoneinfo/Europe/Paris" is looked up as "Europe/Paris".
    name = tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    constexpr std::string_view kZoneFiles = "/usr/share/zoneinfo/";
    if (name.starts_with(kZoneFiles)) name.remove_prefix(kZoneFiles.size());
    if (name.empty()) return nullptr;
    return ical::find_zone(name);
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<util::Instant> tzid_to_utc(std::chrono::local_seconds local, std::string_view tzid) {
  using ical::Frame;
  // read, not to_utc, so a time written into a gap still gets an instant. An empty or unknown name
  // is read as UTC, and nothing is logged.
  if (const date::time_zone* zone = ical::named_zone(tzid)) return Frame::of(zone).read(local);
  return Frame::fixed(ical::fixed_offset_minutes(tzid).value_or(0)).read(local);
}

}  // namespace lumenwick::calendar

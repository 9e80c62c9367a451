#include "core/calendar/ical.hpp"

#include <date/tz.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>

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

struct FreeIterator {
  void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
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

// "YYYYMMDD", checked as a calendar date.
std::optional<local_seconds> read_date(std::string_view text) {
  if (text.size() != 8 || !all_digits(text)) return std::nullopt;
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

const date::time_zone* find_zone(std::string_view tzid) {
  try {
    return date::locate_zone(tzid);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A wall-clock reading in a known zone: none for a skipped time, the earlier of a repeated one.
std::optional<util::Instant> in_zone(const date::time_zone& zone, local_seconds local) {
  const date::local_seconds reading{local.time_since_epoch()};
  const date::local_info info = zone.get_info(reading);
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  const seconds offset = info.first.offset;
  return as_utc(local) - offset;
}

bool cancelled(icalcomponent* event) {
  const auto status = value_text(first(event, ICAL_STATUS_PROPERTY));
  return status && util::ascii_iequals(*status, "CANCELLED");
}

// Minutes of a DURATION value, or none when it is unusable or not positive.
std::optional<std::int64_t> duration_minutes(std::string_view text) {
  text = util::trim_white_space(text);
  if (!text.starts_with('P')) return std::nullopt;
  std::int64_t total = 0;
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
    std::int64_t add = 0;
    if (c == 'T') {
      time_part = true;
    } else if (!time_part && c == 'W') {
      add = value > INT64_MAX / 10'080 ? INT64_MAX : value * 10'080;
    } else if (!time_part && c == 'D') {
      add = value > INT64_MAX / 1'440 ? INT64_MAX : value * 1'440;
    } else if (time_part && c == 'H') {
      add = value > INT64_MAX / 60 ? INT64_MAX : value * 60;
    } else if (time_part && c == 'M') {
      add = value;
    } else if (time_part && c == 'S') {
      add = value / 60;
    }
    // Any other character just drops what was collected.
    total = add > INT64_MAX - total ? INT64_MAX : total + add;
    collected = 0;
    overflow = false;
  }
  if (total <= 0) return std::nullopt;
  return total;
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

// What an EXDATE value excludes: an exact instant, or every instance on a wall-clock date.
struct Exclusions {
  std::unordered_set<std::int64_t> instants;
  std::unordered_set<std::int64_t> dates;  // days since 1970 of the series' wall clock
};

// None when a value does not read, or names a zone the database does not know.
std::optional<Exclusions> read_exclusions(const std::vector<std::string>& lines) {
  Exclusions out;
  for (const std::string& line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string_view head = std::string_view(line).substr(0, colon);
    std::string_view values = std::string_view(line).substr(colon + 1);
    const date::time_zone* zone = nullptr;
    if (const auto tz = head.find(";TZID="); tz != std::string_view::npos) {
      zone = find_zone(head.substr(tz + 6));
      if (zone == nullptr) return std::nullopt;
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
        if (zone != nullptr) {
          const auto instant = in_zone(*zone, *local);
          if (!instant) return std::nullopt;
          out.instants.insert(epoch_seconds(*instant));
        } else {
          out.instants.insert(epoch_seconds(as_utc(*local)));
        }
      }
      if (comma == std::string_view::npos) break;
      values.remove_prefix(comma + 1);
    }
  }
  return out;
}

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

struct Series {
  std::string uid;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  TimeValue start;
  EventTime start_time;
  std::int64_t length_seconds = 3600;
};

// The instants of the series' instances by the reading of its start, at most kMaxInstances
// counted from the start, up to the first past the window; none when the expansion refuses.
std::optional<std::vector<util::Instant>> expand(const Series& series, std::string_view rule_text,
                                                 const std::vector<std::string>& exdate_lines,
                                                 const Window& window) {
  icalerror_clear_errno();
  icalrecurrencetype rule = icalrecurrencetype_from_string(std::string(rule_text).c_str());
  if (icalerrno != ICAL_NO_ERROR || rule.freq == ICAL_NO_RECURRENCE) {
    icalerror_clear_errno();
    return std::nullopt;
  }
  const date::time_zone* zone = nullptr;
  if (series.start.form == TimeForm::Zoned) {
    zone = find_zone(series.start.tzid);
    if (zone == nullptr) return std::nullopt;
  }
  const auto exclusions = read_exclusions(exdate_lines);
  if (!exclusions) return std::nullopt;

  const bool is_date = series.start.form == TimeForm::Date;
  // The walk ends by itself after the window, even for a rule that never yields an instance;
  // two days spare cover any zone offset.
  local_seconds walk_end = as_wall(window.last) + days(2);
  // The expander steps one second or minute at a time through times its BY parts refuse, so a
  // rule that never matches would walk for minutes; such series get a shorter walk.
  constexpr int kSparseFactor = 32;
  const std::int64_t interval = std::max<std::int64_t>(1, rule.interval);
  if (rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE) {
    const std::int64_t unit = rule.freq == ICAL_SECONDLY_RECURRENCE ? 1 : 60;
    const std::int64_t span = std::min<std::int64_t>(
        kMaxInstances * kSparseFactor * interval * unit, std::int64_t{400} * 86'400);
    walk_end = std::min(walk_end, series.start.local + seconds(span));
  }
  const icaltimetype bound = wall_clock_time(walk_end, is_date);
  if (icaltime_is_null_time(rule.until) || icaltime_compare(rule.until, bound) > 0) {
    rule.until = bound;
  }
  std::unique_ptr<icalrecur_iterator, FreeIterator> iterator(
      icalrecur_iterator_new(rule, wall_clock_time(series.start.local, is_date)));
  if (!iterator) {
    icalerror_clear_errno();
    return std::nullopt;
  }
  std::vector<util::Instant> instants;
  int counted = 0;
  for (icaltimetype next = icalrecur_iterator_next(iterator.get());
       !icaltime_is_null_time(next) && counted < kMaxInstances;
       next = icalrecur_iterator_next(iterator.get())) {
    const local_seconds wall = from_wall_clock(next);
    std::optional<util::Instant> instant;
    if (zone != nullptr) {
      instant = in_zone(*zone, wall);
      if (!instant) continue;  // a local time the zone skips
    } else {
      instant = as_utc(wall);  // dates and floating times read as UTC, UTC ones are UTC
    }
    if (exclusions->instants.contains(epoch_seconds(*instant))) continue;
    if (exclusions->dates.contains(std::chrono::floor<days>(wall.time_since_epoch()).count()))
      continue;
    ++counted;
    if (*instant > window.last) break;
    instants.push_back(*instant);
  }
  icalerror_clear_errno();
  return instants;
}

void expand_series(icalcomponent* event, const util::Uuid& source_id, const Window& window,
                   const std::unordered_set<std::string>& replaced,
                   std::vector<models::ExternalEvent>& out) {
  Series series;
  const auto uid = text_property(event, ICAL_UID_PROPERTY, "UID");
  if (!uid) return;
  series.uid = *uid;
  series.title = text_property(event, ICAL_SUMMARY_PROPERTY, "SUMMARY").value_or("Untitled Event");
  series.description = text_property(event, ICAL_DESCRIPTION_PROPERTY, "DESCRIPTION");
  series.location = text_property(event, ICAL_LOCATION_PROPERTY, "LOCATION");
  icalproperty* dtstart = first(event, ICAL_DTSTART_PROPERTY);
  const auto start_value = read_time_value(dtstart);
  const auto start = parse_datetime(dtstart);
  if (!start_value || !start) return;
  series.start = *start_value;
  series.start_time = *start;
  if (const auto end = parse_datetime(first(event, ICAL_DTEND_PROPERTY))) {
    series.length_seconds = epoch_seconds(end->instant) - epoch_seconds(start->instant);
  }

  std::vector<std::string> exdate_lines;
  for (icalproperty* p = first(event, ICAL_EXDATE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
    collect_exdate_lines(exdate_lines, p);
  }
  const auto rule_text = value_text(first(event, ICAL_RRULE_PROPERTY));
  const auto instants = rule_text && !reader_refused(event, "EXDATE")
                            ? expand(series, *rule_text, exdate_lines, window)
                            : std::nullopt;
  if (!instants) {
    // Refused: the event once, as if it did not recur.
    const auto end = add_checked(start->instant, series.length_seconds);
    if (end && window.contains(start->instant)) {
      out.push_back(make_record(source_id, series.uid, series.title, series.description,
                                series.location, start->instant, *end, start->all_day));
    }
    return;
  }
  for (const util::Instant instant : *instants) {
    if (!window.contains(instant)) continue;
    const std::int64_t second = epoch_seconds(instant);
    if (replaced.contains(pair_key(series.uid, second))) continue;
    const auto end = add_checked(instant, series.length_seconds);
    if (!end) continue;
    out.push_back(make_record(source_id, series.uid + "_" + std::to_string(second), series.title,
                              series.description, series.location, instant, *end, start->all_day));
  }
}

}  // namespace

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

std::optional<EventTime> parse_datetime(icalproperty* property) {
  const auto value = read_time_value(property);
  if (!value) return std::nullopt;
  switch (value->form) {
    case TimeForm::Date:
      return EventTime{as_utc(value->local), true};
    case TimeForm::Floating:
    case TimeForm::Utc:
      return EventTime{as_utc(value->local), false};
    case TimeForm::Zoned:
      if (const auto instant = tzid_to_utc(value->local, value->tzid)) {
        return EventTime{*instant, false};
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<util::Instant> tzid_to_utc(local_seconds local, std::string_view tzid) {
  if (const date::time_zone* zone = find_zone(tzid)) return in_zone(*zone, local);
  int minutes = 0;
  for (const auto& row : kFixedOffsets) {
    if (row.name == tzid) minutes = row.minutes;
  }
  return as_utc(local) - std::chrono::minutes(minutes);
}

std::optional<util::Instant> recurrence_id_utc(icalcomponent* event) {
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
  if (const auto tzid = parameter(property, "TZID")) return tzid_to_utc(*local, *tzid);
  return as_utc(*local);
}

std::optional<models::ExternalEvent> parse_event(icalcomponent* event,
                                                 const util::Uuid& source_id) {
  const auto uid = text_property(event, ICAL_UID_PROPERTY, "UID");
  if (!uid) return std::nullopt;
  const auto start = parse_datetime(first(event, ICAL_DTSTART_PROPERTY));
  if (!start) return std::nullopt;
  std::optional<util::Instant> end;
  if (const auto dtend = parse_datetime(first(event, ICAL_DTEND_PROPERTY))) {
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

void collect_exdate_lines(std::vector<std::string>& lines, icalproperty* property) {
  const auto value = value_text(property);
  if (!value || value->empty()) return;
  if (const auto tzid = parameter(property, "TZID")) {
    lines.push_back("EXDATE;TZID=" + *tzid + ":" + *value);
  } else {
    lines.push_back("EXDATE:" + *value);
  }
}

[[nodiscard]] util::Result<std::vector<models::ExternalEvent>> parse_ical_events(
    std::string_view text, const util::Uuid& source_id, const ParseEnv& env) {
  // The reader stops at a NUL; what follows one is not part of the calendar.
  const std::string owned(text.substr(0, text.find('\0')));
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

  // Pass one: which instances are replaced, cancelled replacements included.
  std::unordered_set<std::string> replaced;
  for (icalcomponent* event : events) {
    const auto uid = text_property(event, ICAL_UID_PROPERTY, "UID");
    const auto recurrence = recurrence_id_utc(event);
    if (uid && recurrence) replaced.insert(pair_key(*uid, epoch_seconds(*recurrence)));
  }

  std::vector<models::ExternalEvent> out;
  for (icalcomponent* event : events) {
    if (cancelled(event)) continue;
    if (const auto recurrence = recurrence_id_utc(event)) {
      if (auto record = parse_event(event, source_id)) {
        record->uid += "_" + std::to_string(epoch_seconds(*recurrence));
        if (window.contains(record->start_time)) out.push_back(std::move(*record));
      }
      continue;
    }
    if (first(event, ICAL_RRULE_PROPERTY) == nullptr && !reader_refused(event, "RRULE")) {
      if (auto record = parse_event(event, source_id)) {
        if (window.contains(record->start_time)) out.push_back(std::move(*record));
      }
      continue;
    }
    expand_series(event, source_id, window, replaced, out);
  }
  icalerror_clear_errno();
  return out;
}

}  // namespace lumenwick::calendar

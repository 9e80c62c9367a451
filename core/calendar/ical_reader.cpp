/*
 * Turns the parsed properties of a calendar event into typed values and finished records, and
 * measures raw feed text before it is parsed. A time property passes from its value text through
 * the date readers into a wall-clock reading and a form, and the form picks the clock that gives
 * the instant. Event assembly joins those instants with the unescaped text properties. Values that
 * do not read come back as nullopt, while a crossed cap is an error. Property loops use the
 * iterator kept inside the libical component, so two such loops over the same component must not
 * be nested.
 */
#include "core/calendar/ical_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/calendar/ical.hpp"
#include "core/encryption/sodium_support.hpp"
#include "core/util/saturating.hpp"
#include "core/util/text.hpp"

namespace lumenwick::calendar::ical {

using std::chrono::local_seconds;
using std::chrono::seconds;

namespace {

struct FreeBuffer {
  // The `_r` getters of libical hand over a buffer the caller owns, and it has to go back through
  // libical's own free function.
  void operator()(char* text) const { icalmemory_free_buffer(text); }
};
using OwnedText = std::unique_ptr<char, FreeBuffer>;

// The reader drops a property whose value is empty and leaves an error note in its place;
// an empty SUMMARY, DESCRIPTION or LOCATION is still present, as empty text.
bool dropped_as_empty(icalcomponent* event, std::string_view name) {
  const std::string note = "No value for " + std::string(name) + " property";
  for (icalproperty* p = first(event, ICAL_XLICERROR_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
    // The match is a prefix, so wording after it is ignored, but it is case-sensitive: name has to
    // be spelled as the note spells it.
    if (const auto text = value_text(p); text && text->starts_with(note)) return true;
  }
  return false;
}

bool all_digits(std::string_view text) {
  // The empty check is needed because all_of is true for an empty range.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Does no checking of its own: callers pass at most four characters that all_digits has accepted,
// so neither a stray character nor an overflow can occur.
int number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

// Takes null so that the result of first() can be passed straight in: an absent property and one
// without value text both give none. The returned copy outlives the library's buffer.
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

bool reader_refused(icalcomponent* event, std::string_view property_name) {
  // The leading space and the trailing word keep a short name from matching inside a longer one.
  const std::string note = " in " + std::string(property_name) + " property";
  for (icalproperty* p = first(event, ICAL_XLICERROR_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
    if (const auto text = value_text(p); text && text->find(note) != std::string::npos) return true;
  }
  return false;
}

// The first property of the kind decides; later ones are not looked at. Callers rely on the
// difference between none and empty text: an absent SUMMARY becomes "Untitled Event", an empty one
// stays empty.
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
  // Searched after the property lookup has failed, so a SUMMARY that has a value wins over a note
  // about an empty one.
  if (dropped_as_empty(event, name)) return std::string();
  return std::nullopt;
}

bool cancelled(icalcomponent* event) {
  const auto status = value_text(first(event, ICAL_STATUS_PROPERTY));
  return status && util::ascii_iequals(*status, "CANCELLED");
}

std::optional<local_seconds> read_date(std::string_view text) {
  // Length and digits are settled before any substr or number call, which depend on both.
  if (text.size() != 8 || !all_digits(text)) return std::nullopt;
  if (const int year = number(text.substr(0, 4)); year < kFirstYear || year > kLastYear)
    return std::nullopt;
  const std::chrono::year_month_day date{
      std::chrono::year{number(text.substr(0, 4))},
      std::chrono::month{static_cast<unsigned>(number(text.substr(4, 2)))},
      std::chrono::day{static_cast<unsigned>(number(text.substr(6, 2)))}};
  // Catches what the digit check lets through: "20240230" has a good year, but February has no
  // 30th, so it gives none; "20240229" passes.
  if (!date.ok()) return std::nullopt;
  return local_seconds{std::chrono::local_days{date}.time_since_epoch()};
}

std::optional<local_seconds> read_date_time(std::string_view text) {
  // 8 date digits, the "T" and 6 clock digits make 15. The length is tested first so that text[8]
  // exists. A trailing "Z" has to be removed by the caller.
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  const auto date = read_date(text.substr(0, 8));
  const std::string_view clock = text.substr(9);
  if (!date || !all_digits(clock)) return std::nullopt;
  const int h = number(clock.substr(0, 2));
  const int m = number(clock.substr(2, 2));
  const int s = number(clock.substr(4, 2));
  // A leap second written as 60 is refused, not rolled into the next minute.
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  return *date + std::chrono::hours(h) + std::chrono::minutes(m) + seconds(s);
}

// Walks the text once, gathering digits until a letter says what they count. "P1DT2H30M" gives
// days 1, minutes 120 + 30 = 150 and total_minutes 1,440 + 150 = 1,590. A signed value such as
// "-PT5M" does not start with "P" and gives none.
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
      // Tests before multiplying, since signed overflow is undefined. Once set, overflow holds
      // until the next letter, so the remaining digits cannot start a new, smaller number.
      if (overflow || collected > (INT64_MAX - digit) / 10) {
        overflow = true;
      } else {
        collected = collected * 10 + digit;
      }
      continue;
    }
    const std::int64_t value = overflow ? 0 : collected;
    if (c == 'T') {
      // From here on "M" means minutes. Before the "T" it matches no branch and its number is
      // dropped, so "P1M" gives none.
      time_part = true;
    } else if (!time_part && c == 'W') {
      out.days = util::saturating_add(out.days, util::saturating_mul(value, 7));
    } else if (!time_part && c == 'D') {
      out.days = util::saturating_add(out.days, value);
    } else if (time_part && c == 'H') {
      out.minutes = util::saturating_add(out.minutes, util::saturating_mul(value, 60));
    } else if (time_part && c == 'M') {
      out.minutes = util::saturating_add(out.minutes, value);
    } else if (time_part && c == 'S') {
      // Seconds are cut to whole minutes: "PT90S" counts as 1, while "PT59S" counts as 0 and is
      // refused below.
      out.minutes = util::saturating_add(out.minutes, value / 60);
    }
    // Any other character just drops what was collected.
    collected = 0;
    overflow = false;
  }
  // Saturates at INT64_MAX instead of wrapping, so callers must compare with INT64_MAX / 60 before
  // turning the total into seconds. Digits left without a letter, as in "PT15", have added
  // nothing.
  out.total_minutes = util::saturating_add(util::saturating_mul(out.days, 1'440), out.minutes);
  if (out.total_minutes <= 0) return std::nullopt;
  return out;
}

namespace {

// Minutes of a DURATION value, or none when it is unusable or not positive.
std::optional<std::int64_t> duration_minutes(std::string_view text) {
  const auto duration = read_duration(text);
  if (!duration) return std::nullopt;
  return duration->total_minutes;
}

// A version 4 id from the secure random source without libuuid's per-call system calls: a
// large feed makes tens of thousands of records.
util::Uuid random_event_id() {
  util::Uuid::Bytes bytes{};
  encryption::random_fill(bytes);
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant:
  // 0xAB turns into 0x4B, and below 0xFF into 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return util::Uuid(bytes);
}

}  // namespace

std::optional<util::Instant> add_checked(util::Instant start, std::int64_t amount_seconds) {
  constexpr std::int64_t kLimit = 9'000'000'000;  // seconds an Instant holds on either side
  const std::int64_t base = epoch_seconds(start);
  // Bounding the amount first keeps the 64-bit sum below from overflowing. With a base of
  // 8,000,000,000, adding 2,000,000,000 passes this test but fails the next one.
  if (amount_seconds > kLimit || amount_seconds < -kLimit) return std::nullopt;
  const std::int64_t sum = base + amount_seconds;
  if (sum > kLimit || sum < -kLimit) return std::nullopt;
  return start + seconds(amount_seconds);
}

// The NUL separates the two parts: without it, uid "a1" with second 23 and uid "a" with second 123
// would both become "a123".
std::string pair_key(std::string_view uid, std::int64_t second) {
  std::string key(uid);
  key += '\0';
  key += std::to_string(second);
  return key;
}

models::ExternalEvent make_record(const util::Uuid& source_id, std::string uid, std::string title,
                                  const std::optional<std::string>& description,
                                  const std::optional<std::string>& location, util::Instant start,
                                  util::Instant end, bool all_day) {
  models::ExternalEvent event;
  // Drawn anew for each record, so reading the same feed twice gives different ids; source_id and
  // uid are what stay the same.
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

// The order of the tests sets precedence: a plain date or a value ending in "Z" is settled before
// TZID is looked at, so a zone parameter on either is ignored.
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

const Frame& frame_of(const TimeValue& value, Zones& zones) {
  // Static because the function returns a reference, and expand_series keeps its address for as
  // long as it expands the series.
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

std::optional<EventTime> parse_datetime(icalproperty* property, Zones& zones) {
  const auto value = read_time_value(property);
  if (!value) return std::nullopt;
  // A reading can be well formed and still have no instant on its clock; that also ends in none.
  const auto instant = frame_of(*value, zones).read(value->local);
  if (!instant) return std::nullopt;
  return EventTime{*instant, value->form == TimeForm::Date};
}

std::optional<util::Instant> recurrence_id_utc(icalcomponent* event, Zones& zones) {
  icalproperty* property = first(event, ICAL_RECURRENCEID_PROPERTY);
  const auto text = value_text(property);
  if (!text) return std::nullopt;
  const std::string_view value = util::trim_white_space(*text);
  if (value.size() == 8) {
    const auto date = read_date(value);
    if (!date) return std::nullopt;
    // Midnight UTC is also where instance_start puts a date series' instances, so "20240315" names
    // the same instant as the instance of that day.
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

std::optional<models::ExternalEvent> parse_event(icalcomponent* event, const util::Uuid& source_id,
                                                 Zones& zones) {
  const auto uid = text_property(event, ICAL_UID_PROPERTY, "UID");
  if (!uid) return std::nullopt;
  const auto start = parse_datetime(first(event, ICAL_DTSTART_PROPERTY), zones);
  if (!start) return std::nullopt;
  std::optional<util::Instant> end;
  // A DTEND that is absent or does not read falls through to DURATION, and an unusable DURATION to
  // the default below.
  if (const auto dtend = parse_datetime(first(event, ICAL_DTEND_PROPERTY), zones)) {
    end = dtend->instant;
  } else if (const auto duration = value_text(first(event, ICAL_DURATION_PROPERTY));
             duration && duration_minutes(*duration)) {
    const std::int64_t minutes = *duration_minutes(*duration);
    // Guards the multiplication by 60. A duration that saturated in read_duration is caught here
    // and the whole event is dropped.
    if (minutes > INT64_MAX / 60) return std::nullopt;
    end = add_checked(start->instant, minutes * 60);
    if (!end) return std::nullopt;  // past what a time can hold
  } else {
    // The same default length a series has. No range check is needed: years stop at kLastYear,
    // well short of what an instant holds.
    end = start->instant + std::chrono::hours(1);
  }
  return make_record(
      source_id, *uid,
      text_property(event, ICAL_SUMMARY_PROPERTY, "SUMMARY").value_or("Untitled Event"),
      text_property(event, ICAL_DESCRIPTION_PROPERTY, "DESCRIPTION"),
      text_property(event, ICAL_LOCATION_PROPERTY, "LOCATION"), start->instant, *end,
      start->all_day);
}

namespace {

// The messages spell their limits out as text, so changing a cap such as kMaxFeedEvents or
// kMaxRuleSteps means changing its wording too.
util::Error cap_error(std::string_view what) {
  return util::Error{"Calendar feed " + std::string(what)};
}

util::Error too_many_events() {
  return cap_error("has more than 100,000 events between 30 days ago and a year ahead");
}

// Uses capacity, not size, because that is what a string has allocated. Short strings stored
// inside the object are counted twice, which errs on the high side.
std::size_t record_bytes(const models::ExternalEvent& e) {
  return sizeof(models::ExternalEvent) + e.uid.capacity() + e.title.capacity() +
         (e.description ? e.description->capacity() : 0) +
         (e.location ? e.location->capacity() : 0);
}

}  // namespace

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

// The byte count starts at the tree estimate given to the constructor, so tree and records share
// one budget. It is not lowered on failure, so after a memory error later calls fail as well.
util::Result<void> Sink::add(models::ExternalEvent record) {
  if (m_records.size() >= kMaxFeedEvents) return std::unexpected(too_many_events());
  m_bytes += record_bytes(record);
  if (m_bytes > kMaxWorkingBytes) return std::unexpected(too_much_memory());
  m_records.push_back(std::move(record));
  return {};
}

namespace {

// Each content line costs a property record and its text; a rule is held in a record of some
// 3 KB; every value of an EXDATE or RDATE list becomes a property of its own.
constexpr std::size_t kTreeBytesPerLine = 320;
constexpr std::size_t kTreeBytesPerRule = 3'300;
constexpr std::size_t kTreeBytesPerByte = 4;

bool named(std::string_view line, std::string_view name) {
  // The length test makes the index on the next line valid, and the ":" or ";" there stops "RRULE"
  // from matching a longer name that begins with it.
  return line.size() > name.size() && util::ascii_iequals(line.substr(0, name.size()), name) &&
         (line[name.size()] == ':' || line[name.size()] == ';');
}

}  // namespace

// Measures in a single pass without building the unfolded text; current carries the length of a
// content line across its folded pieces.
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
      // The fold's leading blank is not part of the content: "SUMMARY:Team" followed by " work"
      // measures 12 + 4 = 16.
      current += length - 1;
    } else {
      current = length;
      ++lines;
      if (named(line, "RRULE") || named(line, "EXRULE")) ++rules;
      // Changed only when a new content line starts, so commas on the folded continuations of an
      // EXDATE or RDATE are still counted.
      in_list = named(line, "EXDATE") || named(line, "RDATE");
    }
    // Commas are one fewer than values; the first value is already covered by the line itself.
    if (in_list) list_values += static_cast<std::size_t>(std::ranges::count(line, ','));
    shape.longest_line = std::max(shape.longest_line, current);
    // Steps over the newline. Without a final newline, end is the text size and pos lands past it,
    // which ends the loop.
    pos = end + 1;
  }
  // Three lines of 100 bytes in all, one of them an RRULE, come to 3 * 320 + 3,300 + 100 * 4 =
  // 4,660.
  shape.tree_bytes = (lines + list_values) * kTreeBytesPerLine + rules * kTreeBytesPerRule +
                     text.size() * kTreeBytesPerByte;
  return shape;
}

}  // namespace lumenwick::calendar::ical

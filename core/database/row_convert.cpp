/*
 * Turns database rows, whose ids, instants, dates and lists are held as text, into model records
 * and back. For the synced records, each_pair lays the record's field list beside the row's and
 * hands each pair of lines to an overload of read() or store(), picked by the member's type and
 * steered by the line's Stored form. The other records are converted member by member with the
 * same small parsers. Nothing here reports a failure: a text that does not parse becomes a
 * fallback, for which the passed clock supplies the present moment where one is needed. Reading
 * consumes the row, since its strings are moved out.
 */
#include "core/database/row_convert.hpp"

#include <chrono>
#include <concepts>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/database/sessions.hpp"
#include "core/models/enums.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {
namespace {

using util::Date;
using util::Instant;
using util::TimeOfDay;
using util::Uuid;

// An optional column through a parser: absent when NULL or unreadable.
template <typename Parse>
auto parsed_or_absent(const std::optional<std::string>& text, Parse parse)
    -> std::optional<typename std::invoke_result_t<Parse, std::string_view>::value_type> {
  if (!text) return std::nullopt;
  auto parsed = parse(*text);
  if (!parsed) return std::nullopt;
  // The return type is built from the parser result's value_type, so a parser may give an optional
  // or an expected alike; an error it carries is dropped here.
  return *parsed;
}

// Several unreadable ids all become the same nil UUID, so they compare equal afterwards.
Uuid id(std::string_view text) { return util::parse_uuid(text).value_or(Uuid::nil()); }

std::optional<Uuid> optional_id(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_uuid(t); });
}

Instant instant(std::string_view text, const util::Clock& clock) {
  if (auto parsed = util::parse_instant(text)) return *parsed;
  return clock.now();
}

std::optional<Instant> optional_instant(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_instant(t); });
}

Instant relaxed_instant(std::string_view text, const util::Clock& clock) {
  if (auto parsed = util::parse_instant_relaxed(text)) return *parsed;
  return clock.now();
}

std::optional<Instant> optional_relaxed_instant(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_instant_relaxed(t); });
}

Date date_or_utc_today(std::string_view text, const util::Clock& clock) {
  if (auto parsed = util::parse_date(text)) return *parsed;
  return util::utc_date(clock.now());
}

// Near midnight this differs from date_or_utc_today(): at 23:30 in a zone two hours behind UTC,
// the UTC clock already shows 01:30 of the next day, so this fallback is one day earlier.
Date date_or_local_today(std::string_view text, const util::Clock& clock) {
  if (auto parsed = util::parse_date(text)) return *parsed;
  return util::local_date(clock.now());
}

// Needs no clock, so an unreadable date gives the same day on every read instead of moving along
// with today.
Date date_or_epoch(std::string_view text) {
  if (auto parsed = util::parse_date(text)) return *parsed;
  return Date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
}

std::optional<Date> optional_date(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_date(t); });
}

std::optional<TimeOfDay> time_hms(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_hms(t); });
}

std::optional<TimeOfDay> time_hm(const std::optional<std::string>& text) {
  return parsed_or_absent(text, [](std::string_view t) { return util::parse_hm(t); });
}

// A JSON array of strings; anything else, one non-string element included, gives no texts.
std::vector<std::string> text_list(std::string_view text) {
  auto node = util::parse_json_text(text);
  // Text that is not JSON and valid JSON of another kind, such as an object or a lone string, end
  // in the same empty list.
  if (!node || node->kind != util::JsonKind::Array) return {};
  std::vector<std::string> list;
  list.reserve(node->elements.size());
  for (util::JsonNode& element : node->elements) {
    // Texts already collected are given up as well: ["a", 1, "b"] gives an empty list, not one
    // holding "a".
    if (element.kind != util::JsonKind::String) return {};
    list.push_back(std::move(element.string));
  }
  return list;
}

template <models::ReadableEnumeration E>
E enum_or(std::string_view text, E fallback) {
  return models::from_name<E>(text).value_or(fallback);
}

bool flag(std::int32_t value) { return value != 0; }

// The stored texts, as the tables' create and update statements bind them.

std::optional<std::string> optional_id_text(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return util::to_string(*id);
}

std::string instant_text(Instant instant) {
  return util::format_instant(instant, util::Suffix::PlusZero);
}

std::optional<std::string> instant_text(const std::optional<Instant>& instant) {
  if (!instant) return std::nullopt;
  // Dereferencing picks the plain Instant overload above; passing the optional itself would call
  // this function again without end.
  return instant_text(*instant);
}

std::optional<std::string> date_text(const std::optional<Date>& date) {
  if (!date) return std::nullopt;
  return util::format_date(*date);
}

// Rules keep whole seconds.
std::optional<std::string> hms_text(const std::optional<TimeOfDay>& time) {
  if (!time) return std::nullopt;
  TimeOfDay whole = *time;
  // The copy leaves the caller's value alone, and the fraction is cut, not rounded: 08:30:15.9 is
  // stored as 08:30:15.
  whole.nanosecond = 0;
  return util::format_time(whole);
}

// This form has no place for seconds, so a time that carries them comes back without them after a
// store and a read.
std::optional<std::string> hm_text(const std::optional<TimeOfDay>& time) {
  if (!time) return std::nullopt;
  return util::format_hm(*time);
}

std::string list_text(const std::vector<std::string>& list) {
  // Starting from an explicit array makes an empty list come out as "[]"; a default-constructed
  // json value would be written as null.
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& text : list) array.push_back(text);
  return util::write_json(array);
}

template <models::Enumeration E>
std::string name_text(E value) {
  return std::string(models::name(value));
}

// Together with flag() this evens out odd values: a stored 2 reads as true and is written back as
// 1.
std::int32_t flag_value(bool value) { return value ? 1 : 0; }

// A stored field read into its record's member, which holds the record's default value.

using models::Stored;

// The read() overloads share one parameter list, though many ignore the form or the clock, so that
// to_model() can make the same call for every line and let the types choose.
void read(Uuid& out, std::string&& text, Stored /*form*/, const util::Clock& /*clock*/) {
  out = id(text);
}
void read(std::optional<Uuid>& out, std::optional<std::string>&& text, Stored /*form*/,
          const util::Clock& /*clock*/) {
  out = optional_id(text);
}
void read(Instant& out, std::string&& text, Stored form, const util::Clock& clock) {
  out = form == Stored::Relaxed ? relaxed_instant(text, clock) : instant(text, clock);
}
void read(std::optional<Instant>& out, std::optional<std::string>&& text, Stored form,
          const util::Clock& /*clock*/) {
  out = form == Stored::Relaxed ? optional_relaxed_instant(text) : optional_instant(text);
}
void read(Date& out, std::string&& text, Stored form, const util::Clock& clock) {
  // Only LocalDate selects the local day; a line with another form falls back to the UTC day.
  out =
      form == Stored::LocalDate ? date_or_local_today(text, clock) : date_or_utc_today(text, clock);
}
void read(std::optional<Date>& out, std::optional<std::string>&& text, Stored /*form*/,
          const util::Clock& /*clock*/) {
  out = optional_date(text);
}
void read(std::optional<TimeOfDay>& out, std::optional<std::string>&& text, Stored form,
          const util::Clock& /*clock*/) {
  out = form == Stored::HourMinute ? time_hm(text) : time_hms(text);
}
void read(std::vector<std::string>& out, std::string&& text, Stored /*form*/,
          const util::Clock& /*clock*/) {
  out = text_list(text);
}
void read(bool& out, std::int32_t value, Stored /*form*/, const util::Clock& /*clock*/) {
  out = flag(value);
}
// from_name also maps the earlier names of a value onto the current ones.
template <models::ReadableEnumeration E>
void read(E& out, std::string&& text, Stored /*form*/, const util::Clock& /*clock*/) {
  // The member serves as its own fallback: it still holds the default its record was constructed
  // with, so a name that is not known leaves it unchanged.
  out = enum_or(text, out);
}
template <models::ReadableEnumeration E>
void read(std::optional<E>& out, std::optional<std::string>&& text, Stored /*form*/,
          const util::Clock& /*clock*/) {
  // NULL leaves the member as the record was constructed, while a text that names no value makes
  // it absent.
  if (text) out = models::from_name<E>(*text);
}
void read(std::optional<models::WeekdaySet>& out, std::optional<std::string>&& text,
          Stored /*form*/, const util::Clock& /*clock*/) {
  // The column holds JSON here instead of a bare name, so the type's own parser reads it; NULL
  // again leaves the member untouched.
  if (text) out = models::WeekdaySet::from_json(*text);
}
void read(std::optional<models::MonthlyType>& out, std::optional<std::string>&& text,
          Stored /*form*/, const util::Clock& /*clock*/) {
  if (text) out = models::MonthlyType::from_json(*text);
}
// Takes the fields whose type is the same in row and record. T is deduced from both arguments, so
// a field whose two types differ and which has no overload above fails to compile instead of being
// converted silently.
template <typename T>
void read(T& out, T&& value, Stored /*form*/, const util::Clock& /*clock*/) {
  out = std::move(value);
}

// A record's member stored into its row's.

void store(std::string& out, const Uuid& value, Stored /*form*/) { out = util::to_string(value); }
void store(std::optional<std::string>& out, const std::optional<Uuid>& value, Stored /*form*/) {
  out = optional_id_text(value);
}
void store(std::string& out, Instant value, Stored /*form*/) { out = instant_text(value); }
void store(std::optional<std::string>& out, const std::optional<Instant>& value, Stored /*form*/) {
  out = instant_text(value);
}
void store(std::string& out, const Date& value, Stored /*form*/) { out = util::format_date(value); }
void store(std::optional<std::string>& out, const std::optional<Date>& value, Stored /*form*/) {
  out = date_text(value);
}
void store(std::optional<std::string>& out, const std::optional<TimeOfDay>& value, Stored form) {
  out = form == Stored::HourMinute ? hm_text(value) : hms_text(value);
}
void store(std::string& out, const std::vector<std::string>& value, Stored /*form*/) {
  out = list_text(value);
}
void store(std::int32_t& out, bool value, Stored /*form*/) { out = flag_value(value); }
// A nullable flag column still gets a definite 0 or 1, because the record's bool has no absent
// state to pass on.
void store(std::optional<std::int32_t>& out, bool value, Stored /*form*/) {
  out = flag_value(value);
}
template <models::Enumeration E>
void store(std::string& out, E value, Stored /*form*/) {
  out = name_text(value);
}
template <models::Enumeration E>
void store(std::optional<std::string>& out, const std::optional<E>& value, Stored /*form*/) {
  // An absent value writes nothing, so the column keeps what the freshly made row in to_row()
  // holds.
  if (value) out = name_text(*value);
}
void store(std::optional<std::string>& out, const std::optional<models::WeekdaySet>& value,
           Stored /*form*/) {
  if (value) out = value->to_json();
}
void store(std::optional<std::string>& out, const std::optional<models::MonthlyType>& value,
           Stored /*form*/) {
  if (value) out = value->to_json();
}
void store(std::optional<std::string>& out, const std::optional<models::AutoPauseReason>& value,
           Stored /*form*/) {
  out = stored_auto_pause_reason(value);
}
// More specific than the template below, and needed because a list of intervals and its stored
// text differ in type.
void store(std::optional<std::string>& out, const std::vector<models::PauseInterval>& value,
           Stored /*form*/) {
  out = stored_pause_intervals(value);
}
// Copies where the matching read() moves, because to_row() gets its record as const and must leave
// it whole.
template <typename T>
void store(T& out, const T& value, Stored /*form*/) {
  out = value;
}

// The reference and const must be stripped first: decltype(field) in the callers is a const
// reference, which would never equal RowOnly itself.
template <typename L>
constexpr bool kIsLine = !std::same_as<std::remove_cvref_t<L>, models::RowOnly>;

// Hands f each line of the record's list beside the same line of its row's. It is one list,
// so the two run line for line; a field only the row has stands as RowOnly in the record's.
template <typename Record, typename Row, typename F>
void each_pair(Record& record, Row& row, F&& f) {
  // The calls nest, starting from the last line of this function: fields(record) delivers the
  // record's lines together to with_record_lines, which, while holding them, calls fields(row),
  // whose lines reach pair_up. Only there are both lists in scope at once.
  auto with_record_lines = [&](const auto& record_lines) {
    auto pair_up = [&](const auto& row_lines) {
      using RecordLines = std::remove_cvref_t<decltype(record_lines)>;
      using RowLines = std::remove_cvref_t<decltype(row_lines)>;
      constexpr std::size_t kSize = std::tuple_size_v<RecordLines>;
      // Both sizes are compile-time constants, so lists of unequal length stop the build instead
      // of pairing each line with its neighbour's.
      static_assert(kSize == std::tuple_size_v<RowLines>);
      // The index pack unfolds over the comma operator, which runs left to right: with three
      // lines, f gets pair 0, then 1, then 2. Clock fallbacks therefore happen in field order.
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::get<I>(record_lines), std::get<I>(row_lines)), ...);
      }
      (std::make_index_sequence<kSize>{});
    };
    models::LineSink<decltype(pair_up)> row_sink{pair_up};
    models::fields(row, row_sink);
  };
  models::LineSink<decltype(with_record_lines)> record_sink{with_record_lines};
  models::fields(record, record_sink);
}

}  // namespace

models::TaskOccurrence to_model(TaskOccurrenceRow&& row, const util::Clock& clock) {
  models::TaskOccurrence occurrence;
  occurrence.id = id(row.id);
  occurrence.recurrence_id = id(row.recurrence_id);
  // The required date falls back to a day while the optional time below just goes absent: a row
  // with "soon" in both gets today's UTC date and no time.
  occurrence.scheduled_date = date_or_utc_today(row.scheduled_date, clock);
  occurrence.scheduled_time = time_hms(row.scheduled_time);
  // The fallback is named here, not taken from the member's default as read() does, so a change of
  // that default does not reach this line.
  occurrence.status = enum_or(row.status, models::OccurrenceStatus::Pending);
  occurrence.completed_at = optional_instant(row.completed_at);
  occurrence.skipped_reason = std::move(row.skipped_reason);
  occurrence.is_exception = flag(row.is_exception);
  occurrence.exception_title = std::move(row.exception_title);
  occurrence.exception_time = time_hms(row.exception_time);
  return occurrence;
}

models::CalendarSource to_model(CalendarSourceRow&& row, const util::Clock& clock) {
  models::CalendarSource source;
  source.id = id(row.id);
  source.name = std::move(row.name);
  source.url = std::move(row.url);
  source.color = std::move(row.color);
  source.enabled = flag(row.enabled);
  source.source_type = std::move(row.source_type);
  // An unreadable sync time looks the same as one that was NULL, whereas an unreadable created_at
  // below becomes the present moment.
  source.last_synced_at = optional_instant(row.last_synced_at);
  source.sync_error = std::move(row.sync_error);
  source.created_at = instant(row.created_at, clock);
  return source;
}

models::ExternalEvent to_model(ExternalEventRow&& row, const util::Clock& clock) {
  models::ExternalEvent event;
  event.id = id(row.id);
  event.source_id = id(row.source_id);
  event.uid = std::move(row.uid);
  event.title = std::move(row.title);
  event.description = std::move(row.description);
  event.location = std::move(row.location);
  // When both texts are unreadable, start and end each ask the clock in turn, so they can differ
  // by the time between the two calls.
  event.start_time = instant(row.start_time, clock);
  event.end_time = instant(row.end_time, clock);
  event.all_day = flag(row.all_day);
  return event;
}

models::MedicationLog to_model(MedicationLogRow&& row, const util::Clock& clock) {
  models::MedicationLog log;
  log.id = id(row.id);
  log.medication_name = std::move(row.medication_name);
  // Uses the strict parser; the relaxed one is reached only through read(), for list lines marked
  // Stored::Relaxed.
  log.taken_at = instant(row.taken_at, clock);
  log.dosage = std::move(row.dosage);
  log.effects_noted = std::move(row.effects_noted);
  log.created_at = instant(row.created_at, clock);
  return log;
}

models::DailyMetrics to_model(DailyMetricsRow&& row, const util::Clock& clock) {
  models::DailyMetrics metrics;
  metrics.date = date_or_epoch(row.date);
  metrics.tasks_completed = row.tasks_completed;
  metrics.tasks_planned = row.tasks_planned;
  metrics.focus_minutes = row.focus_minutes;
  metrics.focus_sessions_count = row.focus_sessions_count;
  metrics.avg_mood = row.avg_mood;
  metrics.avg_energy = row.avg_energy;
  metrics.blocks_completed = row.blocks_completed;
  metrics.medication_taken = row.medication_taken;
  metrics.sleep_hours = row.sleep_hours;
  metrics.peak_hour = row.peak_hour;
  // Unlike the date above, this falls back to the clock: a row with both texts unreadable is dated
  // 1970-01-01 and updated now.
  metrics.updated_at = instant(row.updated_at, clock);
  return metrics;
}

// Declared in sessions.hpp beside their readers. Defined with the other stored forms, so that
// this file builds without the statement code (the fuzz targets build it alone).
std::optional<std::string> stored_auto_pause_reason(
    const std::optional<models::AutoPauseReason>& reason) {
  if (!reason) return std::nullopt;
  return models::to_json(*reason);
}

std::optional<std::string> stored_pause_intervals(
    const std::vector<models::PauseInterval>& intervals) {
  // No intervals are stored as NULL, unlike the empty text list, which list_text() writes as "[]".
  if (intervals.empty()) return std::nullopt;
  return models::pause_intervals_to_json(intervals);
}

PulledStats to_row(const models::UserStats& stats) {
  PulledStats row;
  row.total_focus_minutes = stats.total_focus_minutes;
  row.tasks_completed = stats.tasks_completed;
  row.current_streak_days = stats.current_streak_days;
  row.longest_streak_days = stats.longest_streak_days;
  row.points = stats.points;
  row.level = stats.level;
  row.total_xp = stats.total_xp;
  // The one member that changes form on the way; an absent date stays absent.
  row.last_active_date = date_text(stats.last_active_date);
  row.adjust_gen = stats.adjust_gen;
  return row;
}

// The constraints must stay equivalent to those of the declaration in the header. If they drift
// apart, this defines a second template and leaves the declared one without a body.
template <SyncedRow Row>
requires(!std::same_as<Row, FocusSessionRow>) typename Row::Model
    to_model(Row&& row, const util::Clock& clock) {
  // The record must be fully constructed before the walk, because the enumeration overloads of
  // read() take its default values as fallbacks.
  typename Row::Model record;
  each_pair(record, row, [&](const auto& field, const auto& stored) {
    // This has to be a compile-time test: for a RowOnly line the branch is discarded without being
    // instantiated, so that type needs no value or stored form.
    if constexpr (kIsLine<decltype(field)>) {
      // The line is const, but its value refers to the row's own member, so the move really takes
      // the text out of the row.
      read(field.value, std::move(stored.value), field.stored, clock);
    }
  });
  return record;
}

template <SyncedModel Model>
RowOf<Model> to_row(const Model& record) {
  RowOf<Model> row;
  each_pair(record, row, [&](const auto& field, const auto& stored) {
    // A RowOnly line is passed over, so its column keeps the value of the fresh row.
    if constexpr (kIsLine<decltype(field)>) store(stored.value, field.value, field.stored);
  });
  return row;
}

// The template bodies live in this source, so other sources can link only to what is instantiated
// here; a row type left out of these lists compiles against the header and then fails to link.
// TaskRow is added to the to_model() list by hand, and must not also appear in the macro's list,
// since an explicit instantiation may occur only once.
#define LUMENWICK_INSTANTIATE_TO_ROW(Row) template Row to_row<Row::Model>(const Row::Model&);
LUMENWICK_SYNCED_ROWS(LUMENWICK_INSTANTIATE_TO_ROW)
#undef LUMENWICK_INSTANTIATE_TO_ROW
#define LUMENWICK_INSTANTIATE_TO_MODEL(Row) \
  template Row::Model to_model<Row>(Row&&, const util::Clock&);
LUMENWICK_UPSERTED_ROWS(LUMENWICK_INSTANTIATE_TO_MODEL)
LUMENWICK_INSTANTIATE_TO_MODEL(TaskRow)
#undef LUMENWICK_INSTANTIATE_TO_MODEL

}  // namespace lumenwick::database

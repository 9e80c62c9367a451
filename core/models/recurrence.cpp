/*
 * Reads and writes the JSON forms of weekday sets and monthly rules, and writes occurrences and
 * recurring tasks. The public readers branch on the node kind into an object or an array reader,
 * and both work from the same constant tables of keys and tags as the writers, so written text
 * reads back. A monthly form is read in two stages: the tag picks an empty variant and its key
 * list, then the fields fill that variant. The from_json functions parse text, call those readers
 * and replace any error with an empty result.
 */
#include "core/models/recurrence.hpp"

#include <array>
#include <utility>

namespace lumenwick::models {

namespace {

constexpr std::array<std::string_view, 7> kWeekdayKeys{
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Parallel to kWeekdayKeys: index i must name the same day in both tables, because readers and
// writer pair them by index alone.
constexpr std::array<bool WeekdaySet::*, 7> kWeekdayMembers{
    &WeekdaySet::monday, &WeekdaySet::tuesday,  &WeekdaySet::wednesday, &WeekdaySet::thursday,
    &WeekdaySet::friday, &WeekdaySet::saturday, &WeekdaySet::sunday};

// The position in this table is the tag number passed between the helpers below; kDayOfMonth and
// the indexes in the monthly write() depend on this order.
constexpr std::array<std::string_view, 2> kMonthlyTags{"dayOfMonth", "weekdayOfMonth"};
constexpr std::size_t kDayOfMonth = 0;

// The fields of each variant, in declaration order.
constexpr std::array<std::string_view, 1> kDayOfMonthKeys{"day"};
constexpr std::array<std::string_view, 2> kWeekdayOfMonthKeys{"week", "weekday"};

[[nodiscard]] ReadResult<WeekdaySet> read_weekday_object(const JsonNode& object) {
  WeekdaySet set;
  std::array<bool, 7> present{};
  LW_TRY(visit_fields(object, kWeekdayKeys,
                      [&](std::size_t index, const JsonNode& value) -> ReadResult<void> {
                        LW_TRY_ASSIGN(auto flag, util::read_bool(value));
                        set.*kWeekdayMembers[index] = flag;
                        present[index] = true;
                        return {};
                      }));
  // Checked in table order after the visit, so a wrong value is reported before an absent key, and
  // an empty object fails on `monday`.
  for (std::size_t i = 0; i < kWeekdayKeys.size(); ++i) {
    if (!present[i]) return std::unexpected(util::missing_field(object, kWeekdayKeys[i]));
  }
  return set;
}

[[nodiscard]] ReadResult<WeekdaySet> read_weekday_array(const JsonNode& array) {
  WeekdaySet set;
  const auto& elements = array.elements;
  for (std::size_t i = 0; i < kWeekdayKeys.size(); ++i) {
    // A short array fails only after its elements have been read: [true, false] stores two flags,
    // then fails at i = 2 with length 2, while a wrong element before that point is reported
    // instead.
    if (i == elements.size()) {
      return std::unexpected(util::invalid_length(
          array, elements.size(), with_elements("struct WeekdaySet", kWeekdayKeys.size())));
    }
    LW_TRY_ASSIGN(auto flag, util::read_bool(elements[i]));
    set.*kWeekdayMembers[i] = flag;
  }
  if (elements.size() > kWeekdayKeys.size()) {
    return std::unexpected(util::too_many_elements(array, kWeekdayKeys.size()));
  }
  return set;
}

// The variant a tag value names.
[[nodiscard]] ReadResult<std::size_t> read_tag(const JsonNode& tag) {
  if (tag.kind != JsonKind::String) {
    return std::unexpected(util::invalid_type(tag, "variant identifier"));
  }
  for (std::size_t i = 0; i < kMonthlyTags.size(); ++i) {
    // Exact comparison, so a tag in another letter case is an unknown variant.
    if (tag.string == kMonthlyTags[i]) return i;
  }
  return std::unexpected(util::unknown_variant(tag, kMonthlyTags));
}

// Reads field `index` of the variant into `monthly`.
[[nodiscard]] ReadResult<void> read_variant_field(MonthlyType& monthly, std::size_t index,
                                                  const JsonNode& value) {
  // The alternative already held by `form` decides how the value is read, so empty_variant must
  // have run first. The day variant has a single field, which is why `index` is not consulted for
  // it.
  if (auto* day = std::get_if<MonthlyType::DayOfMonth>(&monthly.form)) {
    LW_TRY_ASSIGN(auto number, util::read_i32(value));
    day->day = number;
    return {};
  }
  auto& weekday = std::get<MonthlyType::WeekdayOfMonth>(monthly.form);
  if (index == 0) {
    LW_TRY_ASSIGN(auto number, util::read_i32(value));
    weekday.week = number;
  } else {
    LW_TRY_ASSIGN(auto text, util::read_string(value));
    weekday.weekday = std::move(text);
  }
  return {};
}

MonthlyType empty_variant(std::size_t tag) {
  if (tag == kDayOfMonth) return MonthlyType{MonthlyType::DayOfMonth{}};
  return MonthlyType{MonthlyType::WeekdayOfMonth{}};
}

// The spans view constants with static lifetime, so they stay valid after the return. Key order
// must match the indexes that read_variant_field handles.
std::span<const std::string_view> variant_keys(std::size_t tag) {
  if (tag == kDayOfMonth) return kDayOfMonthKeys;
  return kWeekdayOfMonthKeys;
}

[[nodiscard]] ReadResult<MonthlyType> read_monthly_object(const JsonNode& object) {
  // The tag first, wherever it stands; the fields only once the variant is known.
  std::optional<std::size_t> tag;
  // Scans every member even after the tag is found, so that a second `type` fails; the later visit
  // would skip it. Tag errors therefore come before field errors, wherever the fields stand.
  for (const JsonMember& member : object.members) {
    if (member.key != "type") continue;
    if (tag) return std::unexpected(util::duplicate_field(member));
    LW_TRY_ASSIGN(auto variant, read_tag(member.value));
    tag = variant;
  }
  if (!tag) return std::unexpected(util::missing_field(object, "type"));

  MonthlyType monthly = empty_variant(*tag);
  const auto keys = variant_keys(*tag);
  // Sized for the larger variant; the day variant uses only the first slot. A variant with a third
  // field needs a larger array.
  std::array<bool, 2> present{};
  // `type` is no field of either variant, so the visit skips it like any unknown key.
  LW_TRY(
      visit_fields(object, keys, [&](std::size_t index, const JsonNode& value) -> ReadResult<void> {
        present[index] = true;
        return read_variant_field(monthly, index, value);
      }));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!present[i]) return std::unexpected(util::missing_field(object, keys[i]));
  }
  return monthly;
}

[[nodiscard]] ReadResult<MonthlyType> read_monthly_array(const JsonNode& array) {
  const auto& elements = array.elements;
  // An empty array counts as a missing tag, not a wrong length; returning here also keeps the
  // subtraction below from wrapping around.
  if (elements.empty()) return std::unexpected(util::missing_field(array, "type"));
  LW_TRY_ASSIGN(auto tag, read_tag(elements[0]));

  MonthlyType monthly = empty_variant(tag);
  const auto keys = variant_keys(tag);
  const std::size_t fields = elements.size() - 1;
  // The length reported leaves out the tag: ["weekdayOfMonth", 2] gives fields = 1 and fails with
  // length 1 where 2 elements are expected.
  const auto wrong_length = [&] {
    const std::string_view what = tag == kDayOfMonth ? "struct variant MonthlyType::DayOfMonth"
                                                     : "struct variant MonthlyType::WeekdayOfMonth";
    return util::invalid_length(array, fields, with_elements(what, keys.size()));
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Must precede the read, since elements[i + 1] would lie past the end once i reaches `fields`.
    if (i == fields) return std::unexpected(wrong_length());
    LW_TRY(read_variant_field(monthly, i, elements[i + 1]));
  }
  if (fields > keys.size()) return std::unexpected(wrong_length());
  return monthly;
}

}  // namespace

std::string WeekdaySet::to_json() const { return models::to_json(*this); }

WeekdaySet WeekdaySet::from_json(std::string_view text) {
  auto node = util::parse_json_text(text);
  if (!node) return {};
  // A partly read set is never returned: {"monday":true} lacks six keys, so the result has no day
  // at all, not just Monday.
  return read_weekday_set(*node).value_or(WeekdaySet{});
}

std::string MonthlyType::to_json() const { return models::to_json(*this); }

std::optional<MonthlyType> MonthlyType::from_json(std::string_view text) {
  auto node = util::parse_json_text(text);
  if (!node) return std::nullopt;
  auto monthly = read_monthly_type(*node);
  if (!monthly) return std::nullopt;
  return std::move(*monthly);
}

void write(JsonWriter& writer, const WeekdaySet& weekdays) {
  writer.begin_object();
  // Writes false days too, because the reader requires all seven keys.
  for (std::size_t i = 0; i < kWeekdayKeys.size(); ++i) {
    field(writer, kWeekdayKeys[i], weekdays.*kWeekdayMembers[i]);
  }
  writer.end_object();
}

void write(JsonWriter& writer, const MonthlyType& monthly) {
  writer.begin_object();
  if (const auto* day = std::get_if<MonthlyType::DayOfMonth>(&monthly.form)) {
    field(writer, "type", kMonthlyTags[0]);
    field(writer, "day", day->day);
  } else {
    const auto& weekday = std::get<MonthlyType::WeekdayOfMonth>(monthly.form);
    field(writer, "type", kMonthlyTags[1]);
    field(writer, "week", weekday.week);
    field(writer, "weekday", weekday.weekday);
  }
  writer.end_object();
}

// Optional members without a value are left out rather than written as null, whereas `isException`
// is written even when false.
void write(JsonWriter& writer, const TaskOccurrence& occurrence) {
  writer.begin_object();
  field(writer, "id", occurrence.id);
  field(writer, "recurrenceId", occurrence.recurrence_id);
  field(writer, "scheduledDate", occurrence.scheduled_date);
  field_or_omit(writer, "scheduledTime", occurrence.scheduled_time);
  field(writer, "status", occurrence.status);
  field_or_omit(writer, "completedAt", occurrence.completed_at);
  field_or_omit(writer, "skippedReason", occurrence.skipped_reason);
  field(writer, "isException", occurrence.is_exception);
  field_or_omit(writer, "exceptionTitle", occurrence.exception_title);
  field_or_omit(writer, "exceptionTime", occurrence.exception_time);
  writer.end_object();
}

void write(JsonWriter& writer, const RecurringTask& task) {
  writer.begin_object();
  field(writer, "rule", task.rule);
  // `template` is a C++ keyword, so the member cannot share the name of its key.
  field(writer, "template", task.template_task);
  writer.end_object();
}

[[nodiscard]] ReadResult<WeekdaySet> read_weekday_set(const JsonNode& node) {
  switch (node.kind) {
    case JsonKind::Object:
      return read_weekday_object(node);
    case JsonKind::Array:
      return read_weekday_array(node);
    default:
      return std::unexpected(util::invalid_type(node, "struct WeekdaySet"));
  }
}

[[nodiscard]] ReadResult<WeekdaySet> read_weekday_set(const nlohmann::json& value) {
  // Members of a parsed value come in key order, not document order, so the first error can differ
  // from that for text: with both days wrong, {"sunday":1,"monday":1} fails on `sunday` as text
  // but on `monday` here.
  LW_TRY_ASSIGN(auto node, util::from_value(value));
  return read_weekday_set(node);
}

[[nodiscard]] ReadResult<MonthlyType> read_monthly_type(const JsonNode& node) {
  switch (node.kind) {
    case JsonKind::Object:
      return read_monthly_object(node);
    case JsonKind::Array:
      return read_monthly_array(node);
    default:
      return std::unexpected(util::invalid_type(node, "internally tagged enum MonthlyType"));
  }
}

[[nodiscard]] ReadResult<MonthlyType> read_monthly_type(const nlohmann::json& value) {
  // An nlohmann object holds each key once, so the repeated-key errors can arise only on the text
  // path.
  LW_TRY_ASSIGN(auto node, util::from_value(value));
  return read_monthly_type(node);
}

}  // namespace lumenwick::models

/*
 * Turns pause lists into JSON and back, and writes the statistics record. Reading follows one
 * path: text and already parsed values are first made into a JsonNode, then the list reader hands
 * each element to the reader of a single interval, which picks the object or the array form. The
 * first failure ends the read, so a caller gets the whole list or an error. Both interval writers
 * use the object form, so a pause read from an array is written back as an object.
 */
#include "core/models/focus_session.hpp"

#include <array>
#include <utility>

namespace lumenwick::models {

namespace {

// The order matters: the field visitor passes an index into this array, and the lambda below takes
// 0 as start and the other index as end.
constexpr std::array<std::string_view, 2> kIntervalKeys{"start", "end"};

[[nodiscard]] ReadResult<std::optional<std::string>> read_end(const JsonNode& node) {
  // Null is a successful result that holds no value, not an error.
  if (node.kind == JsonKind::Null) return std::nullopt;
  LW_TRY_ASSIGN(auto text, util::read_string(node));
  return std::optional<std::string>(std::move(text));
}

[[nodiscard]] ReadResult<PauseInterval> read_interval_object(const JsonNode& object) {
  std::optional<std::string> start;
  std::optional<std::string> end;
  LW_TRY(visit_fields(object, kIntervalKeys,
                      [&](std::size_t index, const JsonNode& value) -> ReadResult<void> {
                        if (index == 0) {
                          LW_TRY_ASSIGN(auto text, util::read_string(value));
                          start = std::move(text);
                        } else {
                          LW_TRY_ASSIGN(auto text, read_end(value));
                          end = std::move(text);
                        }
                        return {};
                      }));
  // Known only once all keys have been visited. A missing end needs no check, because its optional
  // stays empty: {"start":"a"} gives the same interval as {"start":"a","end":null}.
  if (!start) return std::unexpected(util::missing_field(object, "start"));
  return PauseInterval{std::move(*start), std::move(end)};
}

[[nodiscard]] ReadResult<PauseInterval> read_interval_array(const JsonNode& array) {
  const auto& elements = array.elements;
  const auto too_short = [&] {
    return util::invalid_length(array, elements.size(),
                                with_elements("struct PauseInterval", kIntervalKeys.size()));
  };
  if (elements.empty()) return std::unexpected(too_short());
  LW_TRY_ASSIGN(auto start, util::read_string(elements[0]));
  // Must come before elements[1] is touched. As the length checks sit between the reads, ["a"]
  // fails here with length 1, while ["a","b","c"] fails only after both texts were read.
  if (elements.size() < 2) return std::unexpected(too_short());
  LW_TRY_ASSIGN(auto end, read_end(elements[1]));
  if (elements.size() > 2) return std::unexpected(util::too_many_elements(array, 2));
  return PauseInterval{std::move(start), std::move(end)};
}

}  // namespace

void write(JsonWriter& writer, const PauseInterval& interval) {
  writer.begin_object();
  field(writer, "start", interval.start);
  field_or_null(writer, "end", interval.end);
  writer.end_object();
}

void write(JsonWriter& writer, const UserStats& stats) {
  writer.begin_object();
  field(writer, "totalFocusMinutes", stats.total_focus_minutes);
  field(writer, "tasksCompleted", stats.tasks_completed);
  field(writer, "currentStreakDays", stats.current_streak_days);
  field(writer, "longestStreakDays", stats.longest_streak_days);
  field(writer, "points", stats.points);
  field_or_null(writer, "lastActiveDate", stats.last_active_date);
  field(writer, "level", stats.level);
  field(writer, "totalXp", stats.total_xp);
  field(writer, "adjustGen", stats.adjust_gen);
  writer.end_object();
}

std::string pause_intervals_to_json(const std::vector<PauseInterval>& intervals) {
  return to_json(intervals);
}

nlohmann::json pause_interval_to_value(const PauseInterval& interval) {
  nlohmann::json value = nlohmann::json::object();
  value["start"] = interval.start;
  // Both branches are built as json values because the conditional operator needs a common type.
  value["end"] = interval.end ? nlohmann::json(*interval.end) : nlohmann::json(nullptr);
  return value;
}

[[nodiscard]] ReadResult<PauseInterval> read_pause_interval(const JsonNode& node) {
  switch (node.kind) {
    case JsonKind::Object:
      return read_interval_object(node);
    case JsonKind::Array:
      return read_interval_array(node);
    default:
      return std::unexpected(util::invalid_type(node, "struct PauseInterval"));
  }
}

[[nodiscard]] ReadResult<std::vector<PauseInterval>> read_pause_intervals(const JsonNode& node) {
  // Without this check, a node of another kind with no elements would pass as an empty list.
  if (node.kind != JsonKind::Array) return std::unexpected(util::invalid_type(node, "a sequence"));
  std::vector<PauseInterval> intervals;
  intervals.reserve(node.elements.size());
  for (const JsonNode& element : node.elements) {
    LW_TRY_ASSIGN(auto interval, read_pause_interval(element));
    intervals.push_back(std::move(interval));
  }
  return intervals;
}

[[nodiscard]] ReadResult<std::vector<PauseInterval>> pause_intervals_from_json(
    std::string_view text) {
  LW_TRY_ASSIGN(auto node, util::parse_json_text(text));
  return read_pause_intervals(node);
}

[[nodiscard]] ReadResult<std::vector<PauseInterval>> read_pause_intervals(
    const nlohmann::json& value) {
  LW_TRY_ASSIGN(auto node, util::from_value(value));
  return read_pause_intervals(node);
}

}  // namespace lumenwick::models

#include "core/database/pulled_fields.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/util/json_write.hpp"

namespace lumenwick::database::pulled {
namespace {

using nlohmann::json;

// The value under `key`, null when the record is no object or lacks the key.
const json* member(const json& record, std::string_view key) {
  if (key.empty() || !record.is_object()) return nullptr;
  const auto found = record.find(std::string(key));
  return found == record.end() ? nullptr : &*found;
}

template <typename Read>
auto first_of(const json& record, std::string_view camel, std::string_view snake, Read read)
    -> decltype(read(json())) {
  for (const std::string_view key : {camel, snake}) {
    if (const json* value = member(record, key)) {
      if (auto read_value = read(*value)) return read_value;
    }
  }
  return {};
}

std::optional<std::int64_t> as_integer(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return {};
}

}  // namespace

std::optional<std::string> text(const json& record, std::string_view camel,
                                std::string_view snake) {
  return first_of(record, camel, snake, [](const json& value) -> std::optional<std::string> {
    if (!value.is_string()) return {};
    return value.get<std::string>();
  });
}

std::optional<std::int64_t> integer(const json& record, std::string_view camel,
                                    std::string_view snake) {
  return first_of(record, camel, snake, as_integer);
}

std::optional<bool> boolean(const json& record, std::string_view camel, std::string_view snake) {
  return first_of(record, camel, snake, [](const json& value) -> std::optional<bool> {
    if (!value.is_boolean()) return {};
    return value.get<bool>();
  });
}

std::optional<std::string> json_text(const json& record, std::string_view camel,
                                     std::string_view snake) {
  for (const std::string_view key : {camel, snake}) {
    if (const json* value = member(record, key)) return util::write_json(*value);
  }
  return {};
}

std::optional<std::int64_t> Numbers::read(std::string_view camel, std::string_view snake,
                                          Bounds bounds) {
  auto value = integer(m_record, camel, snake);
  if (value && (*value < bounds.min || *value > bounds.max)) {
    if (m_out_of_range.empty()) m_out_of_range = std::string(camel);
    return {};
  }
  return value;
}

util::Result<void> Numbers::verdict() const {
  if (m_out_of_range.empty()) return {};
  return std::unexpected(util::Error{"Value out of range: " + m_out_of_range});
}

bool is_paused(const json& record) {
  const json* value = member(record, "is_paused");
  if (!value) value = member(record, "isPaused");
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> pause_intervals(const json& record) {
  const json* value = member(record, "pause_intervals");
  if (!value) value = member(record, "pauseIntervals");
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  return util::write_json(*value);
}

std::string scheduled_times(const json& record) {
  return json_text(record, "scheduledTimes", "scheduled_times").value_or("[]");
}

bool active(const json& record) {
  const json* value = member(record, "active");
  return !(value && value->is_boolean()) || value->get<bool>();
}

}  // namespace lumenwick::database::pulled

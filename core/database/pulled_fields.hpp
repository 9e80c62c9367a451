#pragma once

// Lenient readers of pulled records: a field is looked up under its camelCase key, then its
// snake_case key, and the first that holds a value of the expected kind wins; otherwise the
// caller's default applies. A single-spelling field passes one key.

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace lumenwick::database::pulled {

// A JSON string.
std::optional<std::string> text(const nlohmann::json& record, std::string_view camel,
                                std::string_view snake = {});
// A JSON integer within int64: a fraction, and an unsigned value above int64, are absent.
std::optional<std::int64_t> integer(const nlohmann::json& record, std::string_view camel,
                                    std::string_view snake = {});
// JSON true or false.
std::optional<bool> boolean(const nlohmann::json& record, std::string_view camel,
                            std::string_view snake = {});
// Any value under the first present key, as compact JSON text (a string keeps its quotes, null
// reads "null"); absent when neither key is present.
std::optional<std::string> json_text(const nlohmann::json& record, std::string_view camel,
                                     std::string_view snake = {});

// The range a pulled integer must lie in: its column's, as the local rows read it back, narrowed
// by what the number means. Any device of the account can seal a record, so a value no local
// command could have written must not reach a row that every later read has to decode.
struct Bounds {
  std::int64_t min;
  std::int64_t max;
};
// Integers the interface's numbers hold exactly.
inline constexpr std::int64_t kSafeInteger = std::int64_t{1} << 53;
inline constexpr Bounds kInt32{std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()};
inline constexpr Bounds kCount32{0, std::numeric_limits<std::int32_t>::max()};
inline constexpr Bounds kWide{-kSafeInteger, kSafeInteger};
inline constexpr Bounds kCountWide{0, kSafeInteger};
inline constexpr Bounds kTargetMinutes{1, std::numeric_limits<std::int32_t>::max()};

// A value read within 32-bit bounds, as the row's 32-bit member holds it.
inline std::optional<std::int32_t> narrow(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// Reads a record's integers as integer() does and remembers the first that lies outside its
// bounds; the rule then refuses the whole record.
class Numbers {
 public:
  explicit Numbers(const nlohmann::json& record) : m_record(record) {}

  std::optional<std::int64_t> read(std::string_view camel, std::string_view snake, Bounds bounds);
  std::optional<std::int64_t> read(std::string_view key, Bounds bounds) {
    return read(key, {}, bounds);
  }

  // Fails naming the first field out of its bounds (never its value); succeeds otherwise.
  [[nodiscard]] util::Result<void> verdict() const;

 private:
  const nlohmann::json& m_record;
  std::string m_out_of_range;
};

// The exceptions to the common reading.

// "is_paused", then "isPaused" only when "is_paused" is missing; a non-boolean reads false.
bool is_paused(const nlohmann::json& record);
// The first present of "pause_intervals" and "pauseIntervals", whatever its kind: a string as
// it is, anything else as its compact JSON text.
std::optional<std::string> pause_intervals(const nlohmann::json& record);
// "scheduledTimes" even when null, else "scheduled_times", as JSON text; "[]" when both miss.
std::string scheduled_times(const nlohmann::json& record);
// "active": a boolean as it is; missing or of another kind reads true.
bool active(const nlohmann::json& record);

}  // namespace lumenwick::database::pulled

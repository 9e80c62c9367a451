#pragma once

// Lenient readers of pulled records: a field is looked up under its camelCase key, then its
// snake_case key, and the first that holds a value of the expected kind wins; otherwise the
// caller's default applies. A single-spelling field passes one key.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::desktop::services::sync::apply {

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

}  // namespace lumenwick::desktop::services::sync::apply

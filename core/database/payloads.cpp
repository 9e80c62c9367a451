#include "core/database/payloads.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/database/columns.hpp"
#include "core/database/row_convert.hpp"
#include "core/util/json_read.hpp"
#include "core/util/time_text.hpp"

namespace lumenwick::database {

namespace {

using nlohmann::json;

// A synced field's value in the form its wire spelling reads back: a text as a JSON string, a
// JSON text (and the texts of the two exceptions that carry JSON) as the value it holds, an
// integer as a number, a flag as true or false. An absent value is null.

json value_of(std::string&& text, const wire::Text&) { return std::move(text); }

// The texts come from to_row(), which writes them as JSON, so they always parse.
json parsed(const std::string& text) {
  auto value = util::parse_json_document(text);
  return value ? std::move(*value) : json(nullptr);
}
json value_of(std::string&& text, const wire::JsonText&) { return parsed(text); }
json value_of(std::string&& text, const wire::Own<wire::Exception::ScheduledTimes>&) {
  return parsed(text);
}

template <wire::Bounds B, std::integral Number>
json value_of(Number number, const wire::Integer<B>&) {
  return number;
}

json value_of(std::int32_t value, const wire::Flag&) { return value != 0; }
json value_of(std::int32_t value, const wire::Own<wire::Exception::Active>&) { return value != 0; }
// The session's flag column may be NULL; it reads as not paused.
json value_of(std::optional<std::int32_t>&& value, const wire::Own<wire::Exception::IsPaused>&) {
  return value.value_or(0) != 0;
}

template <typename T, typename Wire>
json value_of(std::optional<T>&& value, const Wire& spelling) {
  return value ? value_of(std::move(*value), spelling) : json(nullptr);
}

// The session's pause list is always carried, [] where the row holds none or a text that does
// not parse; a stored row's text may come from a peer, so any other JSON value goes as it is.
json value_of(std::optional<std::string>&& text,
              const wire::Own<wire::Exception::PauseIntervals>&) {
  if (!text) return json::array();
  auto value = util::parse_json_document(*text);
  return value ? std::move(*value) : json::array();
}

// Writes every field of the row's list that has a wire spelling under its column name; this
// device's own fields stay out.
struct SyncedFields {
  json& out;

  template <typename T>
  void operator()(std::string_view /*column*/, T& /*value*/) {}

  // Markers after the spelling (wire::kKeptOnConflict) say nothing about the payload.
  template <typename T, typename Wire, typename... Markers>
  void operator()(std::string_view column, T& value, const Wire& spelling,
                  const Markers&... /*markers*/) {
    out[std::string(column)] = value_of(std::move(value), spelling);
  }
};

template <typename Row>
json synced(Row row) {
  json out = json::object();
  SyncedFields writer{out};
  columns(row, writer);
  return out;
}

// Most records are stamped with the time of the change, replacing any stored one.
json stamped(json&& out, util::Instant now) {
  out["updated_at"] = util::format_instant(now, util::Suffix::PlusZero);
  return std::move(out);
}

json stamped(json&& out, const util::Clock& clock) { return stamped(std::move(out), clock.now()); }

}  // namespace

template <SyncedModel Model>
json sync_json(const Model& record, const util::Clock& clock) {
  using Row = RowOf<Model>;
  static_assert(
      Row::kStamp != PayloadStamp::OwnField || requires { &Row::updated_at; },
      "a row stamped by its own field has one");
  if constexpr (Row::kStamp == PayloadStamp::ChangeTime) {
    return stamped(synced<Row>(to_row(record)), clock);
  } else {
    // The row's own `updated_at`, if any, is in its list.
    return synced<Row>(to_row(record));
  }
}

#define LUMENWICK_INSTANTIATE_SYNC_JSON(Row) \
  template json sync_json<Row::Model>(const Row::Model&, const util::Clock&);
LUMENWICK_SYNCED_ROWS(LUMENWICK_INSTANTIATE_SYNC_JSON)
#undef LUMENWICK_INSTANTIATE_SYNC_JSON

json focus_session_row_to_sync_json(const FocusSessionRow& row, util::Instant now) {
  return stamped(synced(row), now);
}

json user_stats_to_sync_json(const models::UserStats& stats, const util::Clock& clock) {
  json out = synced(to_row(stats));
  out["id"] = "user_stats";  // the single row has no id of its own
  return stamped(std::move(out), clock);
}

json settings_to_sync_json(const models::Settings& settings, const util::Clock& clock) {
  json out = settings.to_value();
  out["id"] = "user_settings";
  return stamped(std::move(out), clock);
}

}  // namespace lumenwick::database

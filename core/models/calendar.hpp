#pragma once

// Imported calendars and their events. Written only.

#include <optional>
#include <string>

#include "core/models/record_json.hpp"

namespace lumenwick::models {

struct CalendarSource {
  Uuid id;
  std::string name;
  std::string url;  // the feed address; for a Google source what that connection stores there
  std::string color;
  bool enabled = false;
  std::string source_type;  // "ical" or "google"
  std::optional<Instant> last_synced_at;
  std::optional<std::string> sync_error;  // message of the last failed import
  Instant created_at{};
};

struct ExternalEvent {
  Uuid id;
  Uuid source_id;
  std::string uid;  // the event's identifier in its source
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  Instant start_time{};
  Instant end_time{};
  bool all_day = false;
};

void write(JsonWriter& writer, const CalendarSource& source);
void write(JsonWriter& writer, const ExternalEvent& event);

}  // namespace lumenwick::models

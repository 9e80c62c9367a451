/*
 * Writes calendar sources and events as JSON objects with camelCase keys in a fixed order. These
 * overloads satisfy Respondable, so to_response can turn either type into a response body. Members
 * are listed by hand, so a new one reaches the output only once a line is added here.
 */
#include "core/models/calendar.hpp"

namespace lumenwick::models {

void write(JsonWriter& writer, const CalendarSource& source) {
  writer.begin_object();
  field(writer, "id", source.id);
  field(writer, "name", source.name);
  field(writer, "url", source.url);
  field(writer, "color", source.color);
  field(writer, "enabled", source.enabled);
  field(writer, "sourceType", source.source_type);
  // An empty optional leaves its key out altogether; no null is written.
  field_or_omit(writer, "lastSyncedAt", source.last_synced_at);
  field_or_omit(writer, "syncError", source.sync_error);
  field(writer, "createdAt", source.created_at);
  writer.end_object();
}

void write(JsonWriter& writer, const ExternalEvent& event) {
  writer.begin_object();
  field(writer, "id", event.id);
  field(writer, "sourceId", event.source_id);
  field(writer, "uid", event.uid);
  field(writer, "title", event.title);
  field_or_omit(writer, "description", event.description);
  field_or_omit(writer, "location", event.location);
  field(writer, "startTime", event.start_time);
  field(writer, "endTime", event.end_time);
  field(writer, "allDay", event.all_day);
  writer.end_object();
}

}  // namespace lumenwick::models

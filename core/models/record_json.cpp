/*
 * Turns identifiers, instants, dates and times of day into JSON strings: each overload formats its
 * value through util and passes the text to the writer.
 */
#include "core/models/record_json.hpp"

#include "core/util/time_text.hpp"

namespace lumenwick::models {

void write(JsonWriter& writer, const Uuid& id) { writer.value(util::to_string(id)); }

void write(JsonWriter& writer, Instant instant) {
  writer.value(util::format_instant(instant, util::Suffix::Z));
}

void write(JsonWriter& writer, const Date& date) { writer.value(util::format_date(date)); }

void write(JsonWriter& writer, const TimeOfDay& time) { writer.value(util::format_time(time)); }

}  // namespace lumenwick::models

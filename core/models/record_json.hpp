#pragma once

// The record-writing rules shared by every record: one write() overload per value kind and per
// record, members in declaration order, each optional field either left out or written as null
// when it has no value. Writing never fails.
//
//   util::JsonWriter w;
//   write(w, task);                     // streaming, for arrays and response bodies
//   std::string json = to_json(tasks);  // a record or a list of records as text

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/json_write.hpp"
#include "core/util/local_time.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::models {

using util::Date;
using util::Instant;
using util::JsonWriter;
using util::TimeOfDay;
using util::Uuid;

inline void write(JsonWriter& writer, std::string_view text) { writer.value(text); }
// Keeps a string literal away from the bool overload.
inline void write(JsonWriter& writer, const char* text) { writer.value(text); }
inline void write(JsonWriter& writer, bool flag) { writer.value(flag); }
inline void write(JsonWriter& writer, std::int32_t number) { writer.value(number); }
inline void write(JsonWriter& writer, std::int64_t number) { writer.value(number); }
inline void write(JsonWriter& writer, float number) { writer.value(number); }
inline void write(JsonWriter& writer, double number) { writer.value(number); }
// Lowercase hyphenated.
void write(JsonWriter& writer, const Uuid& id);
// RFC 3339 in UTC ending in "Z", with 0, 3, 6 or 9 fraction digits.
void write(JsonWriter& writer, Instant instant);
// "%Y-%m-%d".
void write(JsonWriter& writer, const Date& date);
// "%H:%M:%S", plus 3, 6 or 9 fraction digits when the time has a fraction.
void write(JsonWriter& writer, const TimeOfDay& time);

template <typename T>
void write(JsonWriter& writer, const std::vector<T>& list) {
  writer.begin_array();
  for (const T& element : list) write(writer, element);
  writer.end_array();
}

// A member that is always written.
template <typename T>
void field(JsonWriter& writer, std::string_view key, const T& value) {
  writer.key(key);
  write(writer, value);
}

// An optional member left out when it has no value.
template <typename T>
void field_or_omit(JsonWriter& writer, std::string_view key, const std::optional<T>& value) {
  if (value) field(writer, key, *value);
}

// An optional member written as null when it has no value.
template <typename T>
void field_or_null(JsonWriter& writer, std::string_view key, const std::optional<T>& value) {
  writer.key(key);
  if (value) {
    write(writer, *value);
  } else {
    writer.value(nullptr);
  }
}

// Anything write() takes: a value, an enumeration, a record or a list of them.
template <typename T>
concept Respondable = requires(JsonWriter& writer, const T& value) {
  write(writer, value);
};

template <typename T>
concept WritableRecord = !std::is_enum_v<T> && requires(JsonWriter & writer, const T& value) {
  write(writer, value);
};

// A record, or a list of records, as compact JSON text.
template <WritableRecord T>
std::string to_json(const T& value) {
  JsonWriter writer;
  write(writer, value);
  return std::move(writer).take();
}

}  // namespace lumenwick::models

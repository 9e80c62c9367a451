#pragma once

// Compact JSON output that never fails: no whitespace; strings escaped minimally ('"', '\' and
// U+0000-001F only, everything else raw UTF-8, ill-formed bytes as U+FFFD); floats in their
// shortest round-trip form with ".0" on whole numbers, plain for 1e-5 <= |x| < 1e16 and as
// 1e16 / 1.5e-7 outside; non-finite floats as null.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lumenwick::util {

// The float forms on their own: "50.0", "1e16", "1.5e-7", "null". An f32 is formatted on its own
// digits (1.1f gives "1.1"); widen it first for the f64 digits (1.100000023841858).
std::string format_f64(double value);
std::string format_f32(float value);

// Appends text as a quoted, escaped JSON string.
void append_json_string(std::string& out, std::string_view text);

// Streams one JSON value, members and elements in call order:
//   JsonWriter w;
//   w.begin_object().key("id").value(id).key("tags").begin_array().value("a").end_array();
//   w.end_object();
//   std::string json = std::move(w).take();
// Inside an object each value follows a key(); commas and colons are the writer's business.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  // Without it a string literal would bind to the bool overload.
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(bool flag);
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
           !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
           !std::same_as<T, wchar_t>) JsonWriter& value(T number) {
    if constexpr (std::is_signed_v<T>) {
      return write_signed(number);
    } else {
      return write_unsigned(number);
    }
  }
  JsonWriter& value(float number);
  JsonWriter& value(double number);
  JsonWriter& value(std::nullptr_t);
  // An absent value is written as null.
  template <typename T>
  JsonWriter& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : value(nullptr);
  }
  // Already written JSON (for instance from write_json), inserted as one value unchanged.
  JsonWriter& raw(std::string_view json);

  const std::string& str() const& { return m_out; }
  std::string take() && { return std::move(m_out); }

 private:
  JsonWriter& write_signed(std::int64_t number);
  JsonWriter& write_unsigned(std::uint64_t number);
  // Writes the comma a new value or key needs, unless it directly follows a key.
  void separate();

  std::string m_out;
  // One entry per open container: whether it already holds a member or element.
  std::vector<bool> m_nonempty;
  bool m_after_key = false;
};

// Payloads: object keys in ascending byte order (nlohmann::json keeps them sorted).
std::string write_json(const nlohmann::json& value);
// Object keys in insertion order.
std::string write_json(const nlohmann::ordered_json& value);

}  // namespace lumenwick::util

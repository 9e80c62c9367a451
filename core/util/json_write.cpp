#include "core/util/json_write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/util/text.hpp"

namespace lumenwick::util {

namespace {

// Shortest round-trip digits come from to_chars' scientific form ("1.5e-07"); the layout is ours.
template <typename F>
std::string format_float(F value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string_view mantissa = sci.substr(0, sci.find('e'));
  int exponent = 0;
  const std::string_view exponent_text = sci.substr(sci.find('e') + 1);
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }

  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
      }
    }
  } else {
    out.push_back(digits.front());
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
  }
  return out;
}

template <typename Json>
void write_value(std::string& out, const Json& value) {
  using Type = nlohmann::detail::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      out += "null";
      return;
    case Type::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    case Type::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case Type::number_float:
      out += format_f64(value.template get<double>());
      return;
    case Type::string:
      append_json_string(out, value.template get_ref<const typename Json::string_t&>());
      return;
    case Type::binary: {
      out.push_back('[');
      bool first = true;
      for (const std::uint8_t byte : value.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(byte);
      }
      out.push_back(']');
      return;
    }
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case Type::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        write_value(out, member);
      }
      out.push_back('}');
      return;
    }
  }
  out += "null";
}

}  // namespace

std::string format_f64(double value) { return format_float(value); }

std::string format_f32(float value) { return format_float(value); }

namespace {

// Bytes written as they are: printable ASCII but the quote and the backslash. A table, as most
// strings (every key among them) are too short for the eight-byte steps below.
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x80; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

// The length of the run of plain ASCII at the start of `text`, eight bytes at a time while it
// lasts: stored text is mostly such runs.
std::size_t plain_ascii_run(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Subtracting 1 from each byte borrows out of a zero byte and sets its high bit: has_zero(x)
  // flags every zero byte of x. A borrow can also flag the byte above a flagged one, so a
  // flagged chunk is finished byte by byte.
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  std::size_t pos = 0;
  while (pos + 8 <= text.size()) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, text.data() + pos, sizeof chunk);
    // Not ASCII, below 0x20 (subtracting 0x20 borrows out of such a byte the same way), a
    // quote or a backslash.
    const std::uint64_t special = (chunk & kHighs) | ((chunk - 0x20 * kOnes) & ~chunk & kHighs) |
                                  has_zero(chunk ^ ('"' * kOnes)) |
                                  has_zero(chunk ^ ('\\' * kOnes));
    if (special != 0) break;
    pos += 8;
  }
  while (pos < text.size() && kPlainAscii[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes that are written unchanged (plain ASCII and well-formed UTF-8) go out as one run from
  // `run` to `pos`; an escape or a replacement character ends the run.
  std::size_t run = 0;
  std::size_t pos = 0;
  const auto flush = [&] { out.append(text.data() + run, pos - run); };
  while (pos < text.size()) {
    pos += plain_ascii_run(text.substr(pos));
    if (pos == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      const Utf8Step step = decode_utf8(text, pos);
      if (!step.valid) {
        flush();
        append_utf8(out, step.code_point);
        run = pos + step.length;
      }
      pos += step.length;
      continue;
    }
    flush();
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
    ++pos;
    run = pos;
  }
  flush();
  out.push_back('"');
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  m_out.push_back('{');
  m_nonempty.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  m_out.push_back('}');
  if (!m_nonempty.empty()) m_nonempty.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  m_out.push_back('[');
  m_nonempty.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  m_out.push_back(']');
  if (!m_nonempty.empty()) m_nonempty.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(m_out, name);
  m_out.push_back(':');
  m_after_key = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  append_json_string(m_out, text);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  separate();
  m_out += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(float number) {
  separate();
  m_out += format_f32(number);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  separate();
  m_out += format_f64(number);
  return *this;
}

JsonWriter& JsonWriter::value(std::nullptr_t) {
  separate();
  m_out += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  m_out += json;
  return *this;
}

JsonWriter& JsonWriter::write_signed(std::int64_t number) {
  separate();
  m_out += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::write_unsigned(std::uint64_t number) {
  separate();
  m_out += std::to_string(number);
  return *this;
}

void JsonWriter::separate() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_nonempty.empty()) return;
  if (m_nonempty.back()) m_out.push_back(',');
  m_nonempty.back() = true;
}

std::string write_json(const nlohmann::json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string write_json(const nlohmann::ordered_json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace lumenwick::util

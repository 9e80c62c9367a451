/*
 * Quotes text for log lines, either verbatim or escaped. The escaping form works on decoded code
 * points, not bytes, so a byte from 0x80 to 0x9f inside a longer UTF-8 sequence is not taken for a
 * C1 control.
 */
#include "core/util/debug_text.hpp"

#include <cstdio>

#include "core/util/text.hpp"

namespace lumenwick::util {

std::string plain_quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8(text, pos);
    // The loop ends only because each step takes at least one byte.
    pos += step.length;
    const char32_t c = step.code_point;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
          out += hex;
        } else {
          append_utf8(out, c);
        }
    }
  }
  return out + "\"";
}

}  // namespace lumenwick::util

#include "core/database/repeat_title.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/util/text.hpp"

namespace lumenwick::database {
namespace {

// Alphabetic or any numeric type, not ICU's u_isalnum: that goes by general category and would
// count a spacing vowel sign (Mc, yet Alphabetic) as punctuation and strip it.
bool is_alphanumeric(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_space(UChar32 c) { return util::is_white_space(static_cast<char32_t>(c)); }

}  // namespace

std::string normalize_repeat_title(std::string_view title) {
  // Collapse white space on code points; ill-formed bytes stop no word and become U+FFFD.
  icu::UnicodeString joined;
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < title.size();) {
    const util::Utf8Step step = util::decode_utf8(title, pos);
    pos += step.length;
    const auto c = static_cast<UChar32>(step.valid ? step.code_point : U'\uFFFD');
    if (step.valid && util::is_white_space(step.code_point)) {
      pending_blank = !joined.isEmpty();
      continue;
    }
    if (pending_blank) joined.append(static_cast<UChar>(u' '));
    pending_blank = false;
    joined.append(c);
  }

  // Lower-case the whole text at once, so context-dependent mappings see their neighbours.
  joined.toLower(icu::Locale::getRoot());

  int32_t end = joined.length();
  while (end > 0) {
    const int32_t start = joined.moveIndex32(end, -1);
    const UChar32 c = joined.char32At(start);
    if (is_alphanumeric(c) || is_space(c)) break;
    end = start;
  }
  while (end > 0) {
    const int32_t start = joined.moveIndex32(end, -1);
    if (!is_space(joined.char32At(start))) break;
    end = start;
  }
  joined.truncate(end);

  std::string out;
  joined.toUTF8String(out);
  return out;
}

}  // namespace lumenwick::database

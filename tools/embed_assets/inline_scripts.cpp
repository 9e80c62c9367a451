/*
 * Scans HTML once from left to right to collect the bodies of script elements without a src, and
 * formats SHA-256 digests as CSP source expressions. Parsing a start tag gives the name that
 * decides whether raw text follows and the offset where that text begins; the end-tag search then
 * finds where it stops, and the scan resumes there. Offsets all index the one view passed in, and
 * no state outlives a call.
 */
#include "tools/embed_assets/inline_scripts.hpp"

#include <sodium.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <optional>

namespace lumenwick::embed_assets {
namespace {

// The cast matters because std::tolower is undefined for negative values, which bytes of UTF-8
// text can be where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Case-insensitive search for an end tag "</name" followed by a space, "/" or ">" (or the end).
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos;
       i = html.find("</", i + 2)) {
    const std::size_t after = i + 2 + name.size();
    // Later matches lie further right, so none could fit either; this also keeps the comparison
    // below in bounds.
    if (after > html.size()) return std::string_view::npos;
    bool same = true;
    // Only the HTML side is lowered, so name must already be lower case.
    for (std::size_t k = 0; k < name.size(); ++k) same = same && lower(html[i + 2 + k]) == name[k];
    // The name must end here: "</scripts>" does not close a script, while "</SCRIPT >" does.
    if (same && (after == html.size() || is_space(html[after]) || html[after] == '/' ||
                 html[after] == '>')) {
      return i;
    }
  }
  return std::string_view::npos;
}

struct Tag {
  std::string name;  // lower case
  bool has_src = false;
  std::size_t end = 0;  // one past the closing ">"
};

// Parses a start tag at html[pos] == '<' (followed by a letter): its name and its attributes,
// honouring quoted values so that a ">" inside one does not end the tag.
Tag parse_start_tag(std::string_view html, std::size_t pos) {
  Tag tag;
  std::size_t i = pos + 1;
  while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>') {
    tag.name += lower(html[i++]);
  }
  // Each turn consumes one attribute and at least one character, so malformed markup cannot stall
  // the loop.
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    std::string attribute;
    // An attribute name may start with "=" (the parser's quirk); take it as a name character.
    attribute += lower(html[i++]);
    while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>' &&
           html[i] != '=') {
      attribute += lower(html[i++]);
    }
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        const std::size_t close = html.find(quote, i);
        // An unclosed quote swallows the rest of the document.
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
    // The value is ignored, so even an empty src counts.
    if (attribute == "src") tag.has_src = true;
  }
  tag.end = html.size();
  return tag;
}

// Turns "\r\n" and a lone "\r" into one "\n" each: "a\r\nb\rc" becomes "a\nb\nc".
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  static constexpr std::array<std::string_view, 4> kRawText = {"script", "style", "textarea",
                                                               "title"};
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      const std::size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    // End tags, a doctype and a stray "<" are stepped over by one character.
    if (i + 1 >= html.size() || !is_alpha(html[i + 1])) {
      ++i;
      continue;
    }
    const Tag tag = parse_start_tag(html, i);
    i = tag.end;
    bool raw_text = false;
    for (std::string_view name : kRawText) raw_text = raw_text || tag.name == name;
    if (!raw_text) continue;
    // Style, textarea and title bodies are bounded too, so that a "<script>" written inside one is
    // skipped.
    const std::size_t close = find_end_tag(html, i, tag.name);
    const std::size_t content_end = close == std::string_view::npos ? html.size() : close;
    if (tag.name == "script" && !tag.has_src) {
      scripts.push_back(normalise_newlines(html.substr(i, content_end - i)));
    }
    i = content_end;
  }
  return scripts;
}

std::string csp_hash(std::span<const unsigned char> bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  // 32 digest bytes encode to 44 characters; the length macro also counts the terminating NUL that
  // the string construction below relies on.
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

// Hashes the text as given, so line breaks must be normalised beforehand.
std::string csp_hash(std::string_view text) {
  return csp_hash(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace lumenwick::embed_assets

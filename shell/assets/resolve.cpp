/*
 * Turns a raw request path into an embedded file, its content type and, for HTML, a finished
 * policy. The path is decoded first, then up to four table paths are tried in order, and the first
 * one present is decompressed and returned. Each miss that has a successor is recorded on the way.
 * The policy is rebuilt per HTML file because the hashes it must carry depend on the table path
 * that answered, not on the path requested.
 */
#include "shell/assets/resolve.hpp"

#include <fmt/format.h>

#include <array>

#include "shell/assets/mime.hpp"

namespace lumenwick::shell::assets {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Returns -1 for a character that is not a hex digit, so callers must test the sign before using
// the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end is copied as it stands, while "%41"
    // becomes "A". The output is raw bytes and may not be valid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Each maximal ill-formed subpart becomes one U+FFFD (the Unicode recommendation).
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // A length of 0 marks a byte that cannot start a sequence: a stray continuation byte, C0, C1,
    // or F5 and above. The range low..high applies to the second byte only.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // These narrowed ranges reject overlong forms (after E0 and F0), surrogates (after ED) and
      // values above U+10FFFF (after F4).
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k, ++j) {
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (j >= bytes.size() || at(j) < lo || at(j) > hi) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    // On failure j is at the offending byte, which is then examined again as a possible lead. E2
    // 82 41 thus gives one U+FFFD followed by "A", and the "A" is not swallowed.
    i = j;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f");
  return text.substr(first, last - first + 1);
}

// The words are views into `text`, so they must not outlive it. Runs of whitespace yield no empty
// words.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(" \t\n\r\f", i);
    if (i == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n\r\f", i);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

std::string script_src(std::vector<std::string_view> words,
                       std::span<const std::string_view> hashes) {
  bool has_self = false;
  // Starts at 1 because word 0 is the directive's name.
  for (std::size_t k = 1; k < words.size(); ++k) has_self = has_self || words[k] == "'self'";
  if (!has_self) words.push_back("'self'");
  words.insert(words.end(), hashes.begin(), hashes.end());
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

std::string decode_request_path(std::string_view raw_path) {
  // Escapes are decoded before the UTF-8 repair, since a character may be spread over several
  // escapes: "%C3%A9" is one letter only once both bytes are joined.
  std::string path = utf8_lossy(percent_decode(raw_path));
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

std::string complete_csp(std::string_view policy, std::span<const std::string_view> hashes) {
  std::vector<std::string> directives;
  bool completed = false;
  std::size_t start = 0;
  // The bound is inclusive, and `end + 1` steps past the policy after its last directive, which
  // ends the loop. An empty policy makes one pass that adds nothing.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view directive = trim(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    const std::vector<std::string_view> words = split_words(directive);
    // Only the first script-src is completed; a later one is passed through unchanged.
    if (words.front() == "script-src" && !completed) {
      directives.push_back(script_src(words, hashes));
      completed = true;
    } else {
      directives.emplace_back(directive);
    }
  }
  // Without a script-src the directive is appended last, so the result carries the hashes even for
  // an empty policy.
  if (!completed) directives.push_back(script_src({"script-src"}, hashes));
  std::string out;
  for (const std::string& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

util::Result<Resolved> resolve(const EmbeddedAssets& assets, std::string_view policy,
                               std::string_view request_path, spdlog::logger& log) {
  const std::string path = decode_request_path(request_path);
  // For "/settings" the order is "/settings", "/settings.html", "/settings/index.html",
  // "/index.html". The leading slash is put back because the table's keys have one.
  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html",
                                                 "/" + path + "/index.html", "/index.html"};
  Resolved resolved;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const FileEntry* entry = assets.files.find(candidates[i]);
    if (entry == nullptr) {
      if (i + 1 < candidates.size()) {
        log.debug("asset {} not found; trying {}", candidates[i], candidates[i + 1]);
        resolved.misses.push_back({candidates[i], candidates[i + 1]});
      }
      continue;
    }
    auto body = decompress(assets.files, *entry);
    // A file that is present but fails to decompress ends the request with that error; later
    // candidates are not tried in its place.
    if (!body) {
      log.error("{}", body.error().message);
      return std::unexpected(body.error());
    }
    resolved.path = candidates[i];
    resolved.body = std::move(*body);
    // The type follows the path that answered, so a missing script that ends at "/index.html" is
    // labelled as HTML.
    resolved.mime = mime_type(resolved.path);
    if (resolved.path.ends_with(".html")) {
      const std::vector<std::string_view> hashes = assets.hashes.for_path(resolved.path);
      resolved.csp = complete_csp(policy, hashes);
    }
    return resolved;
  }
  log.error("asset not found: {}", path);
  return std::unexpected(util::Error{fmt::format("asset not found: {}", path)});
}

}  // namespace lumenwick::shell::assets

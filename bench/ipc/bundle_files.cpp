/*
 * Turns a URL path into file contents and a MIME type. The path is cut into decoded segments,
 * which are joined into a relative path and expanded into an ordered list of candidates under the
 * root. The first candidate that reads as a regular file wins, and its own name, not the requested
 * one, picks the type. No state is kept between calls, so files are read from disk anew.
 */
#include "bench/ipc/bundle_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace lumenwick::bench {
namespace {

namespace fs = std::filesystem;

// The match is case-sensitive, so ".PNG" falls to the default. The view points at a string literal
// and stays valid after the call.
std::string_view mime_of(const fs::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  };
  const std::string extension = path.extension().string();
  for (const auto& [suffix, mime] : kTypes)
    if (extension == suffix) return mime;
  return "application/octet-stream";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path's segments, percent-escapes decoded; none when one would leave the root.
std::optional<std::vector<std::string>> segments_of(std::string_view path) {
  if (const auto end = path.find_first_of("?#"); end != std::string_view::npos)
    path = path.substr(0, end);
  std::vector<std::string> segments;
  std::string segment;
  const auto finish = [&]() {
    // Judged before the move below empties the segment. Empty segments pass but are dropped, so
    // "/a//b/" gives "a" and "b".
    const bool bad = segment == "." || segment == ".." || segment.find('\0') != std::string::npos;
    if (!segment.empty()) segments.push_back(std::move(segment));
    segment.clear();
    return !bad;
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      if (!finish()) return std::nullopt;
    } else if (c == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
               hex_value(path[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A"; a malformed escape stays as literal text.
      segment.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      segment.push_back(c);
    }
  }
  // The last segment has no slash after it to finish it.
  if (!finish()) return std::nullopt;
  return segments;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::error_code error;
  // A directory is turned away here, so "/docs" can go on to "docs.html" or "docs/index.html".
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<BundleFile> read_bundle_file(const fs::path& root, std::string_view request_path) {
  const auto segments = segments_of(request_path);
  if (!segments) return std::nullopt;
  fs::path relative;
  for (const std::string& segment : *segments) relative /= segment;
  std::vector<fs::path> chain;
  if (!relative.empty()) {
    chain.push_back(root / relative);
    // Appended, not replaced: "v1.2" becomes "v1.2.html".
    chain.push_back(root / (relative.string() + ".html"));
    chain.push_back(root / relative / "index.html");
  }
  chain.push_back(root / "index.html");
  for (const fs::path& candidate : chain) {
    if (auto body = read_file(candidate)) return BundleFile{std::move(*body), mime_of(candidate)};
  }
  return std::nullopt;
}

}  // namespace lumenwick::bench

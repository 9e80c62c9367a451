/*
 * Cuts a stream of bytes into lines and the lines into events. feed strips a leading mark, finds
 * each line end and passes the finished line to take_line, which gathers fields in members until a
 * blank line pushes an event to the caller's vector. Unfinished lines, gathered data and the state
 * after a CR stay in members between calls, so pieces must be fed in stream order, one parser to a
 * stream.
 */
#include "core/util/sse_parser.hpp"

#include <algorithm>

namespace lumenwick::util {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

Error too_long() {
  return Error{"event stream holds more than " + std::to_string(kMaxSseBufferBytes) +
               " bytes without a line or event end"};
}

}  // namespace

Result<void> SseParser::check_size() const {
  // The line and the gathered data share one limit; a sum exactly at the limit still passes.
  if (m_line.size() + m_data.size() > kMaxSseBufferBytes) return std::unexpected(too_long());
  return {};
}

Result<void> SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  if (m_failed) return std::unexpected(too_long());
  std::string joined;
  if (!m_started) {
    // The mark may arrive split over pieces, so hold back what could still be one.
    m_bom.append(bytes);
    const std::size_t common = std::min(m_bom.size(), kBom.size());
    // Bytes EF BB are held for the next call, while a first byte such as "d" differs at once and
    // lets parsing start.
    if (m_bom.compare(0, common, kBom, 0, common) == 0 && m_bom.size() < kBom.size()) return {};
    m_started = true;
    joined = m_bom.starts_with(kBom) ? m_bom.substr(kBom.size()) : m_bom;
    m_bom.clear();
    // The view now points into joined, which is declared outside this block so that it outlives
    // the loop below.
    bytes = joined;
  }
  while (!bytes.empty()) {
    // A CR ends its line at once. Without this skip, the LF of a CRLF would read as a blank line
    // and dispatch the event too early.
    if (m_after_cr) {
      m_after_cr = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    const std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      m_line.append(bytes);
      if (auto fits = check_size(); !fits) {
        m_failed = true;
        return fits;
      }
      return {};
    }
    m_line.append(bytes.substr(0, end));
    m_after_cr = bytes[end] == '\r';
    bytes.remove_prefix(end + 1);
    if (auto fits = check_size(); !fits) {
      m_failed = true;
      return fits;
    }
    std::string line = std::move(m_line);
    // A moved-from string has unspecified contents, so it is emptied before the next line is
    // appended.
    m_line.clear();
    take_line(line, out);
    if (auto fits = check_size(); !fits) {
      m_failed = true;
      return fits;
    }
  }
  return {};
}

void SseParser::take_line(std::string_view line, std::vector<SseEvent>& out) {
  if (line.empty()) {
    // A blank line dispatches; an event without data is dropped, its type with it.
    if (m_has_data) {
      // Every data line added its own line feed, so only the last is removed: "a" then "b" gives
      // "a\nb".
      if (!m_data.empty() && m_data.back() == '\n') m_data.pop_back();
      out.push_back(SseEvent{m_type.empty() ? "message" : m_type, std::move(m_data), m_id});
    }
    m_data.clear();
    m_has_data = false;
    m_type.clear();
    return;
  }
  if (line.front() == ':') {  // a comment
    ++m_comments;
    return;
  }

  std::string_view field = line;
  std::string_view value;
  // A line without a colon is a field name with an empty value. Only one space after the colon is
  // dropped.
  if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    m_type = value;
  } else if (field == "data") {
    m_data.append(value);
    m_data.push_back('\n');
    m_has_data = true;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) m_id = value;
  } else if (field == "retry") {
    const bool digits =
        !value.empty() && std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return;
    std::uint64_t ms = 0;
    for (const char c : value) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests whether ms * 10 + digit would pass the maximum before computing it; on return the
      // earlier retry value stays.
      if (ms > (UINT64_MAX - digit) / 10) return;  // beyond any sensible delay: ignored
      ms = ms * 10 + digit;
    }
    m_retry = ms;
  }
  // Other fields are ignored.
}

}  // namespace lumenwick::util

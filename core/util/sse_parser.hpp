#pragma once

// The server-sent-events wire format, read as the bytes arrive: lines end in LF, CRLF or CR, a
// leading byte order mark is dropped, a blank line dispatches the event built so far.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace lumenwick::util {

// An unfinished line, or the data of an undispatched event, may hold this much; a stream that
// goes past it without a line end or a blank line is refused.
inline constexpr std::size_t kMaxSseBufferBytes = std::size_t{1} << 20;

struct SseEvent {
  std::string type;           // "message" unless an `event` field named another
  std::string data;           // the `data` lines joined with "\n"
  std::string last_event_id;  // the last `id` seen on the stream, kept across events

  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseParser {
 public:
  // Reads the next piece of the stream and appends the events it completes to `out`. A frame may
  // be split anywhere, several may share one piece. Once an unfinished line or event holds more
  // than kMaxSseBufferBytes it fails, and so does every later call.
  Result<void> feed(std::string_view bytes, std::vector<SseEvent>& out);

  // The last valid `retry` field, in milliseconds.
  std::optional<std::uint64_t> retry() const { return m_retry; }
  // Comment lines read so far: a server's keep-alive, which dispatches no event.
  std::uint64_t comments() const { return m_comments; }

 private:
  void take_line(std::string_view line, std::vector<SseEvent>& out);
  Result<void> check_size() const;

  std::string m_bom;  // the first bytes of the stream while they may still be a BOM
  bool m_started = false;
  bool m_after_cr = false;  // the previous piece ended in CR: a leading LF is part of its end
  bool m_failed = false;
  std::string m_line;
  std::string m_data;
  bool m_has_data = false;
  std::string m_type;
  std::string m_id;
  std::optional<std::uint64_t> m_retry;
  std::uint64_t m_comments = 0;
};

}  // namespace lumenwick::util

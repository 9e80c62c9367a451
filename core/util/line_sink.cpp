/*
 * Routes plain output lines and log lines to a replaceable callback each, falling back to stdio
 * when none is set. Both callbacks are globals behind one mutex; writers copy theirs under the
 * lock and call the copy after releasing it, so a sink may itself log or install another sink
 * without deadlock. A replaced sink can therefore still get a line from a thread that copied it
 * earlier. Log text is escaped before the sink is chosen, while plain lines go out as given.
 */
#include "core/util/line_sink.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "core/util/log_text.hpp"
#include "core/util/text.hpp"

namespace lumenwick::util {
namespace {

std::mutex g_mutex;
LineSink g_line_sink;
LogSink g_log_sink;

void default_line(Stream stream, std::string_view text) {
  std::FILE* out = stream == Stream::Out ? stdout : stderr;
  // Text and line end share one buffer, so a single fwrite carries both and another thread's line
  // cannot land between them.
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRACE";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

void write_line(Stream stream, std::string_view text) {
  LineSink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_line_sink;
  }
  if (sink) {
    sink(stream, text);
  } else {
    default_line(stream, text);
  }
}

std::string escape_log_text(std::string_view text, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex_byte = [](std::string& piece, unsigned char byte) {
    piece += "\\x";
    piece.push_back(kHex[byte >> 4]);
    piece.push_back(kHex[byte & 0xf]);
  };
  std::string out;
  // Capped by the text size: max_bytes defaults to npos, and reserving that would throw.
  out.reserve(text.size() < max_bytes ? text.size() : max_bytes);
  std::string piece;
  for (std::size_t pos = 0; pos < text.size();) {
    piece.clear();
    const auto byte = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (byte >= 0x80) {
      const Utf8Step step = decode_utf8(text, pos);
      length = step.length;
      if (!step.valid) {
        for (std::size_t i = 0; i < length; ++i) {
          hex_byte(piece, static_cast<unsigned char>(text[pos + i]));
        }
      } else if (step.code_point <= 0x9f || step.code_point == 0x2028 ||
                 step.code_point == 0x2029) {
        piece += "\\u";
        // Four hex digits, high nibble first: 0x85 gives 0085. No code point here exceeds 0x2029.
        for (int shift = 12; shift >= 0; shift -= 4)
          piece.push_back(kHex[(step.code_point >> shift) & 0xf]);
      } else {
        piece.append(text.substr(pos, length));
      }
    } else if (byte == '\n') {
      piece = "\\n";
    } else if (byte == '\r') {
      piece = "\\r";
    } else if (byte == '\t') {
      piece = "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      hex_byte(piece, byte);
    } else {
      piece.push_back(static_cast<char>(byte));
    }
    // The limit counts whole pieces but not the ellipsis: with max_bytes 3, "ab" and a line feed
    // would need 4 bytes, so the result is "ab…".
    if (out.size() + piece.size() > max_bytes) return out + "…";
    out += piece;
    pos += length;
  }
  return out;
}

void log_line(LogLevel level, std::string_view target, std::string_view raw) {
  const std::string text = escape_log_text(raw);
  LogSink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_log_sink;
  }
  if (sink) {
    sink(level, target, text);
    return;
  }
  // Without a logging facility wired in, log lines still reach standard error.
  std::string line = "[" + std::string(level_name(level)) + " " + escape_log_text(target) + "] ";
  line += text;
  default_line(Stream::Err, line);
}

LineSink set_line_sink(LineSink sink) {
  std::lock_guard lock(g_mutex);
  // The old sink leaves as the return value, so its destructor runs in the caller, after the
  // unlock.
  return std::exchange(g_line_sink, std::move(sink));
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_log_sink, std::move(sink));
}

}  // namespace lumenwick::util

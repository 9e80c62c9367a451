#include "core/util/line_sink.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace lumenwick::util {
namespace {

std::mutex g_mutex;
LineSink g_line_sink;
LogSink g_log_sink;

void default_line(Stream stream, std::string_view text) {
  std::FILE* out = stream == Stream::Out ? stdout : stderr;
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

void log_line(LogLevel level, std::string_view target, std::string_view text) {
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
  std::string line = "[" + std::string(level_name(level)) + " " + std::string(target) + "] ";
  line += text;
  default_line(Stream::Err, line);
}

LineSink set_line_sink(LineSink sink) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_line_sink, std::move(sink));
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_log_sink, std::move(sink));
}

}  // namespace lumenwick::util

#pragma once

#include <functional>
#include <string_view>

namespace lumenwick::util {

// Where the back end's plain output lines and its log lines go. The defaults write to the
// process's standard output and standard error; tests and the desktop's logging replace them.
enum class Stream { Out, Err };
enum class LogLevel { Trace, Debug, Info, Warn, Error };

// `text` has no line end; the sink adds one.
using LineSink = std::function<void(Stream stream, std::string_view text)>;
using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view text)>;

// Writes one line to a stream through the installed sink.
void write_line(Stream stream, std::string_view text);
// Hands one log line, escaped by escape_log_text (log_text.hpp), to the installed log sink.
void log_line(LogLevel level, std::string_view target, std::string_view text);

// Installs a sink and returns the one it replaces; an empty function restores the default.
LineSink set_line_sink(LineSink sink);
LogSink set_log_sink(LogSink sink);

std::string_view level_name(LogLevel level);  // "TRACE" … "ERROR"

}  // namespace lumenwick::util

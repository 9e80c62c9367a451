#include "shell/logging.hpp"

#include <fcntl.h>
#include <glib.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "core/util/line_sink.hpp"
#include "core/util/log_text.hpp"
#include "core/util/private_folder.hpp"

namespace lumenwick::shell::logging {
namespace {

constexpr std::array<std::string_view, 6> kWarnTargets = {
    "shell::manager", "shell::plugins", "sql", "gtk", "http", "http::sse"};

// "INFO", "WARN": the record format names levels in capitals.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::array<std::string_view, 7> kNames = {"TRACE", "DEBUG",    "INFO", "WARN",
                                                               "ERROR", "CRITICAL", "OFF"};
    const auto name = kNames[static_cast<std::size_t>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

// The record's text and target escaped, whoever logged it: no record spans two lines.
class EscapedTextFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string text =
        util::escape_log_text(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedTextFlag>();
  }
};

class EscapedTargetFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string name =
        util::escape_log_text(std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedTargetFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<UpperLevelFlag>('*')
      .add_flag<EscapedTextFlag>('&')
      .add_flag<EscapedTargetFlag>('@')
      .set_pattern("[%Y-%m-%d][%H:%M:%S][%@][%*] %&");
  return formatter;
}

// The file sink as the process uses it: a record the file cannot take (a full disk, a quota) is
// counted and dropped, and the first record it takes again is preceded by a warning that says
// how many went missing and why. Records pile up nowhere meanwhile.
class CountingFileSink final : public spdlog::sinks::sink {
 public:
  CountingFileSink(std::shared_ptr<spdlog::sinks::sink> file,
                   std::shared_ptr<std::atomic<std::FILE*>> stream)
      : m_file(std::move(file)), m_stream(std::move(stream)) {}

  void log(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(m_mutex);
    if (m_lost > 0) {
      const std::string text = std::to_string(m_lost) + " log record" +
                               (m_lost == 1 ? " was" : "s were") +
                               " not written while the log file could not be written: " + m_reason;
      const spdlog::details::log_msg report(msg.time, spdlog::source_loc{}, "shell::logging",
                                            spdlog::level::warn, text);
      if (!attempt([&] {
            m_file->log(report);
            m_file->flush();
          })) {
        ++m_lost;
        return;
      }
      m_lost = 0;
    }
    if (!attempt([&] { m_file->log(msg); })) ++m_lost;
  }

  void flush() override {
    std::lock_guard lock(m_mutex);
    // The record the stream still held is dropped with the stream's buffer.
    if (!attempt([&] { m_file->flush(); })) ++m_lost;
  }

  void set_pattern(const std::string& pattern) override { m_file->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    m_file->set_formatter(std::move(formatter));
  }

 private:
  // False when the file refused: the stream's buffer is then emptied, so that what it held is
  // not written later out of order, and the reason kept for the report.
  template <typename Write>
  bool attempt(const Write& write) {
    try {
      write();
      return true;
    } catch (const std::exception& e) {
      m_reason = e.what();
    }
    if (std::FILE* stream = m_stream->load()) {
      (void)__fpurge(stream);
      std::clearerr(stream);
    }
    return false;
  }

  std::mutex m_mutex;
  std::shared_ptr<spdlog::sinks::sink> m_file;
  std::shared_ptr<std::atomic<std::FILE*>> m_stream;  // the file's stream while it is open
  std::uint64_t m_lost = 0;                           // guarded by m_mutex
  std::string m_reason;                               // guarded by m_mutex
};

std::shared_ptr<spdlog::sinks::sink> make_stdout_sink() {
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  sink->set_formatter(make_formatter());
  return sink;
}

// Every logger writes to this one sink, so sinks set up by init() reach loggers made before it.
struct Registry {
  std::mutex mutex;
  bool initialised = false;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(make_stdout_sink());
    return dist;
  }();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: workers may log at exit
  return *instance;
}

spdlog::level::level_enum from_glib(GLogLevelFlags level) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (level & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length >= 0) continue;  // binary fields carry nothing we print
    const auto* value = static_cast<const char*>(fields[i].value);
    if (key == "GLIB_DOMAIN") domain = value;
    if (key == "MESSAGE") message = value;
  }
  get("gtk")->log(from_glib(level), "{}: {}", domain, message);
  return G_LOG_WRITER_HANDLED;
}

spdlog::level::level_enum from_core(util::LogLevel level) {
  switch (level) {
    case util::LogLevel::Trace:
      return spdlog::level::trace;
    case util::LogLevel::Debug:
      return spdlog::level::debug;
    case util::LogLevel::Info:
      return spdlog::level::info;
    case util::LogLevel::Warn:
      return spdlog::level::warn;
    case util::LogLevel::Error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

spdlog::level::level_enum level_for(std::string_view target) {
  for (const auto warn : kWarnTargets) {
    if (target == warn) return spdlog::level::warn;
  }
  return spdlog::level::info;
}

void init(const LogOptions& options) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (reg.initialised) return;
  reg.initialised = true;
  if (!options.file) return;

  std::string failure;
  if (auto made = util::ensure_private_folder(options.file->parent_path()); !made) {
    failure = made.error().message;
  } else {
    auto file = make_file_sink(*options.file, options.max_file_bytes);
    if (file) {
      reg.sink->add_sink(*file);
    } else {
      failure = file.error().message;
    }
  }
  if (!failure.empty()) {
    // Only standard output is set up, so this lands there.
    auto logger = std::make_shared<spdlog::logger>("shell::logging", reg.sink);
    logger->warn("cannot open the log file {}: {}; logging to standard output only",
                 options.file->string(), failure);
  }
}

util::Result<std::shared_ptr<spdlog::sinks::sink>> make_file_sink(const std::filesystem::path& file,
                                                                  std::size_t max_bytes) {
  spdlog::file_event_handlers handlers;
  // Created with its final mode, so not even the empty file is ever readable by others.
  handlers.before_open = [](const spdlog::filename_t& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  };
  auto stream = std::make_shared<std::atomic<std::FILE*>>(nullptr);
  // Files of older versions were 0644.
  handlers.after_open = [stream](const spdlog::filename_t&, std::FILE* opened) {
    ::fchmod(::fileno(opened), 0600);
    stream->store(opened);
  };
  handlers.before_close = [stream](const spdlog::filename_t&, std::FILE*) {
    stream->store(nullptr);
  };
  try {
    // Zero older files: a rotation truncates the one file.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), max_bytes, 0,
                                                                       false, handlers);
    sink->set_formatter(make_formatter());
    return std::make_shared<CountingFileSink>(std::move(sink), std::move(stream));
  } catch (const spdlog::spdlog_ex& e) {
    return std::unexpected(util::Error{e.what()});
  }
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (auto found = reg.loggers.find(target); found != reg.loggers.end()) return found->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
  logger->set_level(level_for(target));
  // Records are rare and an exit ends the process with _exit: never leave one in a buffer.
  logger->flush_on(spdlog::level::trace);
  reg.loggers.emplace(std::string(target), logger);
  return logger;
}

std::filesystem::path default_log_file(std::string_view identifier) {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(identifier) / "logs" /
         "lumenwick.log";
}

void route_glib_log() { g_log_set_writer_func(glib_writer, nullptr, nullptr); }

void route_core_log() {
  util::set_log_sink([](util::LogLevel level, std::string_view target, std::string_view text) {
    get(target)->log(from_core(level), "{}", text);
  });
}

void flush() { registry().sink->flush(); }

std::string outside(std::string_view text) { return util::escape_log_text(text, kOutsideBytes); }

void log_as(std::string_view target, spdlog::level::level_enum level, std::string_view text) {
  const auto threshold = level_for(target);
  if (level < threshold) return;
  spdlog::logger logger(std::string(target), registry().sink);
  logger.set_level(threshold);
  logger.log(level, "{}", text);
}

}  // namespace lumenwick::shell::logging

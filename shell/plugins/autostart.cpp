/*
 * Builds a desktop entry's text and writes, removes or looks for its file when a page asks. The
 * plugin makes a new Autostart for a call it accepts, from the product name, the recorded
 * executable and its stored arguments, so the file itself is the state that lasts between calls.
 * The Exec text passes two layers in a fixed order, argument quoting and then value escaping,
 * before it reaches the entry.
 */
#include "shell/plugins/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "shell/app.hpp"
#include "shell/plugins/process.hpp"

namespace lumenwick::shell::plugins {
namespace {

// Quoted per the desktop entry rules: inside quotes, `"`, `` ` ``, `$` and `\` take a
// backslash; "%" is a field code unless doubled. The value itself then escapes its backslashes
// once more.
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    // The mark goes in front and the character itself follows below: $5 becomes "\$5" and 50%
    // becomes "50%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool needs_quotes(std::string_view argument) {
  // Written bare, an empty argument would vanish from the line; quoted, it keeps its place as "".
  if (argument.empty()) return true;
  for (const char c : argument) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`%=", c) != nullptr) return true;
  }
  return false;
}

// Keeps a value on one line: a raw line break in a name would end its key and start a new line in
// the entry.
std::string escape_value(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The error code comes in by value, so the string building here cannot change errno before
// strerror reads it.
util::Error io_error(std::string_view what, const std::filesystem::path& path, int error) {
  return util::Error{std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

}  // namespace

std::filesystem::path autostart_entry_path(std::string_view app_name) {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
      xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::filesystem::path(home) / ".config";
  }
  return config / "autostart" / (std::string(app_name) + ".desktop");
}

std::string desktop_exec_line(const std::filesystem::path& program,
                              const std::vector<std::string>& args) {
  std::string line = quote_exec_argument(program.string());
  for (const auto& arg : args) {
    line += ' ';
    line += needs_quotes(arg) ? quote_exec_argument(arg) : arg;
  }
  // Runs over the joined line, after the quoting. The argument a\b is first quoted as "a\\b" and
  // leaves here as "a\\\\b", which a reader undoes in the opposite order.
  return escape_value(line);
}

// The name is still raw and is escaped here. m_exec_line goes in as it stands, because
// desktop_exec_line has escaped it already and a second pass would double its backslashes again.
std::string Autostart::entry_text() const {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         escape_value(m_app_name) +
         "\n"
         "Comment=" +
         escape_value(m_app_name) +
         " startup script\n"
         "Exec=" +
         m_exec_line +
         "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

util::Result<void> Autostart::enable() const {
  std::error_code error;
  std::filesystem::create_directories(m_entry.parent_path(), error);
  if (error) {
    return std::unexpected(
        util::Error{"cannot create " + m_entry.parent_path().string() + ": " + error.message()});
  }
  // Written beside and renamed over, so a session never reads half an entry.
  std::string temp = (m_entry.parent_path() / ("." + m_entry.filename().string() + ".XXXXXX"));
  // mkstemp fills in the X characters inside temp itself, so temp then holds the real name that
  // rename and unlink need.
  const int fd = mkstemp(temp.data());
  if (fd < 0) return std::unexpected(io_error("cannot write", m_entry, errno));
  const std::string text = entry_text();
  std::size_t written = 0;
  int failure = 0;
  // One write may take only part of the text, so each round goes on after the bytes already
  // written; an interrupted call is simply repeated.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = errno ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600; this opens it for reading by others, before it gets
  // its final name.
  if (!failure && fchmod(fd, 0644) != 0) failure = errno;
  // The descriptor is closed after a failed write too, and the first failure is the one reported.
  // The rename runs only if nothing failed, so an earlier entry stays as it was until then.
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && std::rename(temp.c_str(), m_entry.c_str()) != 0) failure = errno;
  if (failure) {
    ::unlink(temp.c_str());
    return std::unexpected(io_error("cannot write", m_entry, failure));
  }
  return {};
}

util::Result<void> Autostart::disable() const {
  if (::unlink(m_entry.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(io_error("cannot remove", m_entry, errno));
  }
  return {};
}

bool Autostart::is_enabled() const {
  std::error_code error;
  // Passing an error code keeps this from throwing; a path that cannot be examined counts as not
  // enabled. The entry's content is not read.
  return std::filesystem::is_regular_file(m_entry, error);
}

namespace {

class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> args) : m_args(std::move(args)) {}

  std::string_view name() const override { return "autostart"; }

  bool invoke(std::string_view command, ipc::Invoke& call) override {
    // Other names are turned down before any path is built, which also lets the code below take
    // whatever is not enable as disable.
    if (command != "enable" && command != "disable" && command != "is_enabled") return false;
    const std::string& app_name = call.app.context().config.product_name;
    const Autostart autostart(autostart_entry_path(app_name), app_name,
                              desktop_exec_line(recorded_executable(), m_args));
    if (command == "is_enabled") {
      call.responder.resolve(autostart.is_enabled());
      return true;
    }
    auto done = command == "enable" ? autostart.enable() : autostart.disable();
    if (!done) {
      call.responder.reject(done.error().message);
    } else {
      call.responder.resolve(nullptr);
    }
    return true;
  }

 private:
  std::vector<std::string> m_args;
};

}  // namespace

std::unique_ptr<Plugin> make_autostart(std::vector<std::string> args) {
  return std::make_unique<AutostartPlugin>(std::move(args));
}

}  // namespace lumenwick::shell::plugins

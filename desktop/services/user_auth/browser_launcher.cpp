/*
 * Opens an address in a web browser by trying launchers in turn. It first asks xdg-mime which
 * program handles https; unless that is a known text editor, xdg-open gets the address, and when
 * xdg-open fails or is skipped, a fixed list of browsers is tried until one starts. Each launch is
 * watched for a short while, so a program that ends at once with a failure leads on to the next
 * one. An error comes back only when the whole list is used up.
 */
#include "desktop/services/user_auth/browser_launcher.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "core/util/debug_text.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/process.hpp"
#include "core/util/text.hpp"
#include "desktop/services/user_auth/loopback.hpp"

namespace lumenwick::desktop::user_auth {

namespace {

using util::LogLevel;

// Compared whole, without the .desktop suffix and in lower case, so an entry with a capital letter
// here would never match.
constexpr std::array<std::string_view, 10> kTextEditors = {"xed",
                                                           "vim",
                                                           "nano",
                                                           "gvim",
                                                           "gedit",
                                                           "mousepad",
                                                           "org.kde.kate",
                                                           "org.kde.kwrite",
                                                           "org.gnome.gedit",
                                                           "org.gnome.texteditor"};

// How long a launcher is watched: xdg-open hands over and ends within it, with a failure when no
// program took the address; one still running then (a browser in the foreground) has started.
constexpr std::chrono::milliseconds kLaunchSettle{2000};

// Tried from first to last until one starts, so the order is the preference.
constexpr std::array<std::string_view, 10> kCandidateBrowsers = {
    "x-www-browser", "firefox",       "firefox-esr",    "chromium", "chromium-browser",
    "google-chrome", "brave-browser", "microsoft-edge", "vivaldi",  "epiphany"};

void log(LogLevel level, std::string_view text) { util::log_line(level, kOAuthLogTarget, text); }

// The temporary folder as every launched program's working directory; none when unknown.
std::optional<std::filesystem::path> temporary_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
  return folder;
}

// The query's trimmed output when it ran and succeeded; nothing means "assume usable".
std::optional<std::string> https_handler(const std::optional<std::filesystem::path>& cwd) {
  util::RunOptions options;
  options.cwd = cwd;
  auto ran = util::run_program("xdg-mime", {"query", "default", "x-scheme-handler/https"}, options);
  // A query that could not run, timed out or failed gives nothing, which leaves xdg-open in use.
  if (!ran || ran->timed_out || !ran->status.success()) return std::nullopt;
  return std::string(util::trim_white_space(util::utf8_lossy(ran->out)));
}

}  // namespace

bool is_usable_https_handler(std::string_view handler) {
  // An empty answer names no handler, so the caller goes straight to the browser list.
  if (handler.empty()) return false;
  constexpr std::string_view kSuffix = ".desktop";
  std::string base(handler.ends_with(kSuffix) ? handler.substr(0, handler.size() - kSuffix.size())
                                              : handler);
  // Lowers ASCII letters only: "org.gnome.TextEditor.desktop" becomes "org.gnome.texteditor" and
  // is found in the list.
  for (char& c : base) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view editor : kTextEditors) {
    if (base == editor) return false;
  }
  return true;
}

util::Result<void> open_browser_with_workaround(const std::string& url) {
  // Stops at the question mark, which keeps the query's state and challenge out of the log.
  log(LogLevel::Info, "Opening browser: " + std::string(url.substr(0, url.find('?'))));
  const auto cwd = temporary_folder();

  bool use_default = true;
  if (auto handler = https_handler(cwd); handler && !is_usable_https_handler(*handler)) {
    log(LogLevel::Warn, "https scheme handler is not a browser: " + util::debug_quoted(*handler));
    log(LogLevel::Warn, "No usable https handler registered, launching a browser directly");
    use_default = false;
  }

  if (use_default) {
    auto started = util::start_and_watch("xdg-open", {url}, cwd, kLaunchSettle);
    // An empty status inside a successful result is a launcher still running when the watch ended,
    // and that counts as started.
    if (started && (!*started || (*started)->success())) {
      log(LogLevel::Info, "Browser opened successfully via xdg-open");
      return {};
    }
    // A result that gets here holds a failed status, so the inner dereference has a value.
    const std::string why = started ? (*started)->text() : started.error().text();
    log(LogLevel::Info, "xdg-open failed: " + why + ", trying alternatives...");
  }

  for (std::string_view browser : kCandidateBrowsers) {
    const std::string name(browser);
    auto started = util::start_and_watch(name, {url}, cwd, kLaunchSettle);
    // A browser that could not be started at all is passed over without a log line.
    if (!started) continue;
    if (*started && !(*started)->success()) {
      log(LogLevel::Info, name + " failed: " + (*started)->text());
      continue;
    }
    log(LogLevel::Info, "Browser opened via " + name);
    return {};
  }
  return std::unexpected(util::Error{std::string(kNoBrowserError)});
}

}  // namespace lumenwick::desktop::user_auth

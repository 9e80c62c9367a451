#pragma once

// The shell-open facility: hands a URL to the desktop's default handler when the build's open
// pattern admits the whole of it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "core/util/result.hpp"
#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell::plugins {

class UrlOpener {
 public:
  // Longer URLs are refused without matching.
  static constexpr std::size_t kMaxUrlBytes = 8192;

  // Compiles `pattern` once; every later check reuses it.
  static util::Result<UrlOpener> compile(
      const std::string& pattern, std::chrono::milliseconds time_limit = std::chrono::seconds(10));

  // The whole URL must match: a search would admit any URL that merely contains an allowed one.
  bool allowed(std::string_view url) const;

  // Runs `xdg-open <url>` for an allowed URL and waits for it within the time limit. Refused:
  // "URL not allowed: {url}", and nothing runs. Blocks, so never call it on the GUI thread.
  util::Result<void> open(std::string_view url) const;

 private:
  UrlOpener(std::regex pattern, std::chrono::milliseconds time_limit)
      : m_pattern(std::move(pattern)), m_time_limit(time_limit) {}

  std::regex m_pattern;
  std::chrono::milliseconds m_time_limit;
};

// "shell": the command "open" with the argument `path`, checked against the configuration's
// "shell" → "open" pattern. Opening runs on the runtime.
std::unique_ptr<Plugin> make_shell_open();

}  // namespace lumenwick::shell::plugins

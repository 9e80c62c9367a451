/*
 * Helpers for the shell's tests: whole files as bytes or text, the files of a folder, split text
 * and a logger that discards its records.
 */
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace lumenwick::shell::test {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  // Binary mode keeps line endings as stored. A file that cannot be opened gives an empty result,
  // not an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& path) {
  const auto bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

// Every regular file below root by its "/"-prefixed path.
inline std::map<std::string, std::filesystem::path> files_below(const std::filesystem::path& root) {
  // The map sorts by path, since the directory iterator promises no order.
  std::map<std::string, std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // generic_string() writes forward slashes on every platform, so a nested file becomes
      // "/docs/index.html".
      files["/" + entry.path().lexically_relative(root).generic_string()] = entry.path();
    }
  }
  return files;
}

// The parts of `text` between each `separator`, empty ones included.
inline std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    // At the last part `end` is npos, and the count is then large enough to take the rest.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    // The separator must not be empty, or the search would not move forward.
    start = end + separator.size();
  }
}

// For calls whose records no test reads.
inline spdlog::logger& quiet_log() {
  static spdlog::logger logger("quiet", std::make_shared<spdlog::sinks::null_sink_mt>());
  return logger;
}

}  // namespace lumenwick::shell::test

/*
 * Gives the encryption tests small helpers to write and read files in binary form, read permission
 * bits, and turn hex text into key bytes.
 */
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/codec.hpp"

namespace lumenwick::test {

inline void write_file(const std::filesystem::path& path, std::string_view content,
                       std::filesystem::perms mode = std::filesystem::perms(0644)) {
  {
    // The inner block closes the stream, and so flushes it, before the mode is changed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // Setting the mode after creation makes it independent of the umask.
  std::filesystem::permissions(path, mode);
}

inline std::optional<std::string> file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  // A failed stat also gives 0, the same result as a file with no permission bits set.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

inline std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  return util::hex_decode(hex).value();
}

// The span borrows from bytes, which must hold at least 32 elements and outlive the span.
inline std::span<const std::uint8_t, 32> key_span(const std::vector<std::uint8_t>& bytes) {
  return std::span<const std::uint8_t, 32>(bytes.data(), 32);
}

// The id the shared vectors were computed with.
inline constexpr std::string_view kMachineId = "0123456789abcdef0123456789abcdef";

}  // namespace lumenwick::test

#pragma once

// The update package: its minisign signature check and its atomic installation over the
// running executable. Signature failures are of kind Unverified and start "signature
// verification failed: "; installation failures start "permission denied: " (kind
// WriteDenied) or "install failed: ".

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/result.hpp"

namespace lumenwick::shell::plugins {

// A minisign public key: the second line of the key file decodes to "Ed", key id, key bytes.
struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The key id as minisign prints it: upper-case hex, last byte first, no leading zeros.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

// `base64_key_file`: Base64 of a whole minisign public-key file (comment line, key line).
util::Result<MinisignKey> parse_minisign_key(std::string_view base64_key_file);

// Checks `message` against the text of a minisign signature file: the signature over the
// message ("Ed") or over its BLAKE2b-512 hash ("ED"), and the global signature over the
// signature and the trusted comment. Errors are of kind Unverified, their texts start with
// "signature verification failed: ".
util::Result<void> verify_minisign(const MinisignKey& key, std::string_view signature_file,
                                   std::span<const std::uint8_t> message);

// The new executable, written to a temporary file beside the target and renamed over it.
// Destruction without install() unlinks the temporary file; the target is never touched then.
class StagedExecutable {
 public:
  // `target`: the executable's real path (a symbolic link there would itself be replaced).
  static util::Result<StagedExecutable> create(const std::filesystem::path& target);

  StagedExecutable(StagedExecutable&& other) noexcept;
  StagedExecutable& operator=(StagedExecutable&& other) noexcept;
  StagedExecutable(const StagedExecutable&) = delete;
  StagedExecutable& operator=(const StagedExecutable&) = delete;
  ~StagedExecutable();

  util::Result<void> append(std::span<const std::uint8_t> bytes);
  util::Result<void> append(std::string_view bytes);
  std::uint64_t size() const { return m_size; }
  const std::filesystem::path& temporary_path() const { return m_temporary; }

  // Verifies the bytes written so far, read back through mmap so a large package is not held
  // in memory twice. install() requires a successful verify() after the last append().
  util::Result<void> verify(const MinisignKey& key, std::string_view signature_file) const;

  // fchmod 0755, fsync, rename over the target, fsync the folder. On a failure before the
  // rename the temporary file is removed and the target keeps its bytes.
  util::Result<void> install();

 private:
  StagedExecutable(std::filesystem::path target, std::filesystem::path temporary, int fd)
      : m_target(std::move(target)), m_temporary(std::move(temporary)), m_fd(fd) {}
  void discard() noexcept;

  std::filesystem::path m_target;
  std::filesystem::path m_temporary;
  int m_fd = -1;
  std::uint64_t m_size = 0;
  // A failed write leaves the file's contents unknown: it can no longer be installed.
  bool m_write_failed = false;
  mutable bool m_verified = false;
};

// "permission denied: …" of kind WriteDenied on EACCES, EPERM or EROFS, otherwise
// "install failed: …"; `what` is followed by the system's text for the error.
util::Error install_error(int error_number, std::string_view what);

}  // namespace lumenwick::shell::plugins

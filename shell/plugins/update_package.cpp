/*
 * Checks a new executable against a minisign signature and then swaps it in for the installed one.
 * The bytes are appended to a temporary file beside the target, the finished file is read back and
 * verified, and only then can it be installed by a rename. A flag carries the result of the check
 * from verification to installation, and any further append clears it. Until the rename the target
 * is untouched, and dropping the staged object removes the temporary file. Parsing and signature
 * errors share one error kind, apart from the file system errors.
 */
#include "shell/plugins/update_package.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/util/codec.hpp"

namespace lumenwick::shell::plugins {
namespace {

constexpr std::string_view kSignatureFailed = "signature verification failed: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Both blobs have one layout: 2 bytes of algorithm, 8 of key id, then the key or the signature
// from offset 10.
constexpr std::size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;     // 74

// sodium_init() is safe to repeat and to call from any thread; it fails only when the system
// has no randomness at all, and nothing here could run safely then.
void ensure_sodium() {
  if (sodium_init() < 0) std::abort();
}

util::Error signature_error(std::string_view detail) {
  return util::Error{std::string(kSignatureFailed) + std::string(detail),
                     util::ErrorKind::Unverified};
}

// Splits at "\n", dropping a "\r" before it; one final line terminator is allowed.
std::vector<std::string_view> split_lines(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  // Runs at least once, so even an empty text gives one empty line and callers may read lines[0].
  // "a\r\nb\n" gives "a" and "b"; "a\n\n" gives "a" and an empty line. The lines are views into
  // the caller's text.
  while (true) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const auto byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The arrays are copies, but trusted_comment is a view into the text that was parsed, so that text
// must outlive this struct.
struct SignatureFile {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string_view trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Checks the form only: four lines, two prefixes, two Base64 blobs of exact size. Whether the
// algorithm is known and the signatures hold is left to verify_minisign.
util::Result<SignatureFile> parse_signature_file(std::string_view text) {
  // Blank text gets a message of its own; the line count below would otherwise report it as a
  // malformed file.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::unexpected(signature_error("the update has no signature"));
  }
  const auto malformed = [](std::string_view why) {
    return std::unexpected(signature_error("malformed signature file: " + std::string(why)));
  };
  const auto lines = split_lines(text);
  if (lines.size() != 4) {
    return malformed("expected 4 lines, found " + std::to_string(lines.size()));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return malformed("line 1 is not an untrusted comment");
  }
  const auto signature = util::base64_decode(lines[1]);
  if (!signature) return malformed("line 2 is not Base64 (" + signature.error().text() + ")");
  if (signature->size() != kSignatureBytes) {
    return malformed("line 2 holds " + std::to_string(signature->size()) + " bytes, not " +
                     std::to_string(kSignatureBytes));
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return malformed("line 3 is not a trusted comment");
  }
  const auto global = util::base64_decode(lines[3]);
  if (!global) return malformed("line 4 is not Base64 (" + global.error().text() + ")");
  if (global->size() != crypto_sign_BYTES) {
    return malformed("line 4 holds " + std::to_string(global->size()) + " bytes, not " +
                     std::to_string(crypto_sign_BYTES));
  }

  SignatureFile parsed;
  // The size checks above make these fixed offsets valid: 0 for the algorithm, 2 for the key id,
  // 10 for the signature.
  const auto* bytes = signature->data();
  std::copy_n(bytes, 2, parsed.algorithm.begin());
  std::copy_n(bytes + 2, 8, parsed.key_id.begin());
  std::copy_n(bytes + 10, crypto_sign_BYTES, parsed.signature.begin());
  // The prefix is cut off because the global signature covers only the comment text after it.
  parsed.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  std::copy_n(global->data(), crypto_sign_BYTES, parsed.global_signature.begin());
  return parsed;
}

std::string errno_text(int error_number) { return std::generic_category().message(error_number); }

// Writes all of `bytes`, resuming after signals and short writes.
bool write_all(int fd, std::span<const std::uint8_t> bytes, int& error_number) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      return false;
    }
    // After a short write of 4096 out of 10000 bytes, the next round starts at the remaining 5904.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// Returns the last result and leaves errno as fsync set it, for the caller to report.
int fsync_retrying(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// A read-only view of a whole descriptor's file, unmapped at scope end.
class Mapping {
 public:
  static util::Result<Mapping> of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      return std::unexpected(install_error(errno, "cannot read back the update"));
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of 0; an empty file is an empty message.
    if (size == 0) return Mapping(nullptr, 0);
    // Maps from offset 0, so the descriptor's write position, which stands at the end after the
    // appends, does not matter.
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
      return std::unexpected(install_error(errno, "cannot read back the update"));
    }
    return Mapping(address, size);
  }
  // Empties the source, so that just one of the two objects unmaps the memory.
  Mapping(Mapping&& other) noexcept
      : m_address(std::exchange(other.m_address, nullptr)),
        m_size(std::exchange(other.m_size, 0)) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (m_address != nullptr) ::munmap(m_address, m_size);
  }

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(m_address), m_size};
  }

 private:
  Mapping(void* address, std::size_t size) : m_address(address), m_size(size) {}

  void* m_address;
  std::size_t m_size;
};

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // The id is stored with its lowest byte first, so it is reversed for printing. Bytes AB 01
  // followed by six zeros become "00000000000001AB" and are shown as "1AB"; an id of all zeros is
  // shown as "0".
  std::array<std::uint8_t, 8> reversed = key_id;
  std::reverse(reversed.begin(), reversed.end());
  // minisign prints the id as a number, without leading zeros.
  const std::string text = hex_text(reversed);
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

// The setting is Base64 around a whole key file, whose second line is Base64 again; both layers
// are decoded here. The lines are views into the decoded file, which lives until the return.
util::Result<MinisignKey> parse_minisign_key(std::string_view base64_key_file) {
  const auto invalid = [](std::string_view why) {
    return std::unexpected(signature_error("invalid update public key: " + std::string(why)));
  };
  const auto file = util::base64_decode(base64_key_file);
  if (!file) return invalid("the setting is not Base64 (" + file.error().text() + ")");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = split_lines(text);
  if (lines.size() != 2) {
    return invalid("expected 2 lines, found " + std::to_string(lines.size()));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return invalid("line 1 is not an untrusted comment");
  }
  const auto key = util::base64_decode(lines[1]);
  if (!key) return invalid("line 2 is not Base64 (" + key.error().text() + ")");
  if (key->size() != kKeyBytes) {
    return invalid("line 2 holds " + std::to_string(key->size()) + " bytes, not " +
                   std::to_string(kKeyBytes));
  }
  // A key is marked "Ed" whichever way it signs; the "ED" form is accepted only in signatures.
  if ((*key)[0] != 'E' || (*key)[1] != 'd') return invalid("not an Ed25519 key");

  MinisignKey parsed;
  std::copy_n(key->data() + 2, 8, parsed.key_id.begin());
  std::copy_n(key->data() + 10, crypto_sign_PUBLICKEYBYTES, parsed.public_key.begin());
  return parsed;
}

// Success needs two signatures from the same key: one over the package and one over the first
// signature together with the trusted comment. The first check that fails decides the error.
util::Result<void> verify_minisign(const MinisignKey& key, std::string_view signature_file,
                                   std::span<const std::uint8_t> message) {
  LW_TRY_ASSIGN(const auto parsed, parse_signature_file(signature_file));

  // The case of the second letter decides what was signed: "ED" covers the 64-byte BLAKE2b hash of
  // the message, "Ed" the message itself.
  const bool prehashed = parsed.algorithm == std::array<std::uint8_t, 2>{'E', 'D'};
  const bool legacy = parsed.algorithm == std::array<std::uint8_t, 2>{'E', 'd'};
  if (!prehashed && !legacy) {
    return std::unexpected(
        signature_error("unknown signature algorithm (0x" + hex_text(parsed.algorithm) + ")"));
  }
  // The id is only a label that allows a clearer message; the proof is in the signature checks
  // below, which use the key itself.
  if (parsed.key_id != key.key_id) {
    return std::unexpected(signature_error("the package was signed by another key (key id " +
                                           minisign_key_id_text(parsed.key_id) + ", expected " +
                                           minisign_key_id_text(key.key_id) + ")"));
  }

  ensure_sodium();
  int verified;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(parsed.signature.data(), hash.data(), hash.size(),
                                           key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(parsed.signature.data(), message.data(), message.size(),
                                           key.public_key.data());
  }
  if (verified != 0) {
    return std::unexpected(signature_error("the package does not match its signature"));
  }

  // The signed text is the 64 signature bytes followed directly by the comment, so a 10-byte
  // comment gives 74 bytes. This ties the comment to this very signature, and one taken from
  // another file fails.
  std::vector<std::uint8_t> global_message(parsed.signature.begin(), parsed.signature.end());
  const auto comment = as_bytes(parsed.trusted_comment);
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(parsed.global_signature.data(), global_message.data(),
                                  global_message.size(), key.public_key.data()) != 0) {
    return std::unexpected(signature_error("the trusted comment does not match its signature"));
  }
  return {};
}

// EACCES, EPERM and EROFS become WriteDenied, so a caller can tell missing write access from other
// failures; a full disk, for example, is Internal.
util::Error install_error(int error_number, std::string_view what) {
  const bool permission = error_number == EACCES || error_number == EPERM || error_number == EROFS;
  return util::Error{std::string(permission ? "permission denied: " : "install failed: ") +
                         std::string(what) + ": " + errno_text(error_number),
                     permission ? util::ErrorKind::WriteDenied : util::ErrorKind::Internal};
}

util::Result<StagedExecutable> StagedExecutable::create(const std::filesystem::path& target) {
  // A path such as "/opt/app/" ends in a separator and names no file to replace.
  if (!target.has_filename()) {
    return std::unexpected(
        util::Error{"install failed: no executable file name in \"" + target.string() + "\""});
  }
  // Beside the target, so the rename stays on one file system and is atomic.
  const auto folder = target.has_parent_path() ? target.parent_path() : ".";
  // For "/opt/app/tool" this gives "/opt/app/.tool.update-XXXXXX". mkostemp overwrites the X's in
  // place, so afterwards the string holds the real name.
  std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // Close-on-exec: a restart must not hand the descriptor to the new program.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        install_error(errno, "cannot create a temporary file in " + folder.string()));
  }
  return StagedExecutable(target, pattern, fd);
}

// Leaves the source with no descriptor and an empty temporary path, so its destructor neither
// closes nor deletes what now belongs here.
StagedExecutable::StagedExecutable(StagedExecutable&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temporary(std::exchange(other.m_temporary, {})),
      m_fd(std::exchange(other.m_fd, -1)),
      m_size(std::exchange(other.m_size, 0)),
      m_write_failed(std::exchange(other.m_write_failed, false)),
      m_verified(std::exchange(other.m_verified, false)) {}

StagedExecutable& StagedExecutable::operator=(StagedExecutable&& other) noexcept {
  if (this != &other) {
    // Drops our own temporary file first; its name and descriptor would be lost by the assignments
    // below.
    discard();
    m_target = std::move(other.m_target);
    m_temporary = std::exchange(other.m_temporary, {});
    m_fd = std::exchange(other.m_fd, -1);
    m_size = std::exchange(other.m_size, 0);
    m_write_failed = std::exchange(other.m_write_failed, false);
    m_verified = std::exchange(other.m_verified, false);
  }
  return *this;
}

StagedExecutable::~StagedExecutable() { discard(); }

// May run repeatedly, since it resets what it releases. After a successful rename the temporary
// path is empty, so nothing is deleted.
void StagedExecutable::discard() noexcept {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
}

util::Result<void> StagedExecutable::append(std::span<const std::uint8_t> bytes) {
  if (m_fd < 0) return std::unexpected(util::Error{"install failed: the update is closed"});
  // A failed write may have left part of its bytes in the file, so it cannot be continued; verify
  // refuses it for the same reason.
  if (m_write_failed) {
    return std::unexpected(util::Error{"install failed: an earlier write of the update failed"});
  }
  // An earlier verification says nothing about a file that is about to grow.
  m_verified = false;
  int error_number = 0;
  if (!write_all(m_fd, bytes, error_number)) {
    m_write_failed = true;
    return std::unexpected(
        install_error(error_number, "cannot write the update to " + m_temporary.string()));
  }
  // Counts completed appends only; verify compares this sum with the size of the file.
  m_size += bytes.size();
  return {};
}

util::Result<void> StagedExecutable::append(std::string_view bytes) {
  return append(as_bytes(bytes));
}

util::Result<void> StagedExecutable::verify(const MinisignKey& key,
                                            std::string_view signature_file) const {
  // Cleared first, so every early return leaves the update unverified, even after an earlier
  // success.
  m_verified = false;
  if (m_fd < 0) return std::unexpected(util::Error{"install failed: the update is closed"});
  if (m_write_failed) {
    return std::unexpected(util::Error{"install failed: an earlier write of the update failed"});
  }
  // Checks what the file really holds, not the buffers that were passed to append.
  LW_TRY_ASSIGN(const auto mapping, Mapping::of(m_fd));
  // Catches a file that was cut or extended by something other than append.
  if (mapping.bytes().size() != m_size) {
    return std::unexpected(util::Error{"install failed: the update file holds " +
                                       std::to_string(mapping.bytes().size()) + " bytes, not the " +
                                       std::to_string(m_size) + " written"});
  }
  auto verified = verify_minisign(key, signature_file, mapping.bytes());
  if (verified) m_verified = true;
  return verified;
}

// The order matters: mode and contents are settled on the temporary file, then the rename exposes
// it under the target's name. A failure up to the rename discards the temporary file and leaves
// the old executable; the staged object is then closed and cannot be tried again.
util::Result<void> StagedExecutable::install() {
  if (m_fd < 0) return std::unexpected(util::Error{"install failed: the update is closed"});
  if (!m_verified) {
    return std::unexpected(util::Error{"install failed: the update has not been verified"});
  }
  // The error number comes in by value, so the close and unlink inside discard cannot change it.
  const auto fail = [this](int error_number, std::string_view what) {
    const auto error = install_error(error_number, what);
    discard();
    return std::unexpected(error);
  };
  // mkostemp creates the file readable and writable by its owner only, so it could not be run as
  // it is.
  if (::fchmod(m_fd, 0755) != 0) return fail(errno, "cannot make the update executable");
  // Without this flush before the rename, a crash could leave the target's name on a file with
  // missing contents.
  if (fsync_retrying(m_fd) != 0) return fail(errno, "cannot flush the update to disk");
  // close() after a successful fsync only reports what the flush already covered.
  ::close(m_fd);
  // Keeps discard from closing the number again, when it may already belong to another file.
  m_fd = -1;
  if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    return fail(errno, "cannot replace " + m_target.string());
  }
  // The temporary name no longer exists; clearing it leaves the destructor nothing to unlink.
  m_temporary.clear();

  // Makes the rename itself durable. The new executable is in place either way.
  const auto folder = m_target.has_parent_path() ? m_target.parent_path() : ".";
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    // An error from here on does not mean the old program is still there, so the text says that
    // the update replaced it. There is nothing left to discard.
    return std::unexpected(
        install_error(errno, "the update replaced " + m_target.string() +
                                 " but its folder could not be opened to flush it"));
  }
  const int synced = fsync_retrying(folder_fd);
  // Saved before close, which may overwrite errno.
  const int sync_error = errno;
  ::close(folder_fd);
  if (synced != 0) {
    return std::unexpected(install_error(sync_error, "the update replaced " + m_target.string() +
                                                         " but its folder could not be flushed"));
  }
  return {};
}

}  // namespace lumenwick::shell::plugins

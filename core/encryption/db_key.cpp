#include "core/encryption/db_key.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <string>

#include "core/encryption/sodium_support.hpp"
#include "core/util/codec.hpp"
#include "core/util/text.hpp"

namespace lumenwick::encryption {

namespace {

using util::Error;

constexpr std::string_view kDbCipherInfo = "lumenwick-desktop-db-cipher-v1";

// Wipes a string holding key material when it goes out of scope.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { sodium_memzero(text.data(), text.size()); }
};

std::optional<Key32> decode_hex32(std::string_view text) {
  auto bytes = util::hex_decode(util::trim_white_space(text));
  if (!bytes) return std::nullopt;
  std::optional<Key32> out;
  if (bytes->size() == Key32::kSize)
    out.emplace(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  sodium_memzero(bytes->data(), bytes->size());
  return out;
}

// open() with 0600 keeps the mode of a file it truncates, so fchmod follows; the fallback write
// would get the umask's mode, so chmod follows it. Failures are left to the read-back.
void write_private_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    ::close(fd);
    return;
  }
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  (void)::chmod(path.c_str(), 0600);
}

}  // namespace

std::optional<Key32> read_hex32(SecretStore& store, std::string_view entry,
                                const std::filesystem::path& file) {
  auto stored = store.get(kEncryptionService, entry);
  if (stored && *stored) {
    WipeOnExit wipe{**stored};
    // A missing or damaged file stays as it is: the store's copy alone opens the database.
    if (auto key = decode_hex32(**stored)) return key;
  }

  auto text = read_file_text(file);
  if (!text) return std::nullopt;
  WipeOnExit wipe{*text};
  auto key = decode_hex32(*text);
  if (!key) return std::nullopt;

  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && (info.st_mode & 0077) != 0)
    (void)::chmod(file.c_str(), 0600);

  // A store that could not answer just now would not take the copy either, and one that hangs
  // would cost a second time-out.
  if (!stored) return key;
  std::string hex = key->hex();
  WipeOnExit wipe_hex{hex};
  // The file copy already holds the key; a secret store that refuses it changes nothing.
  (void)store.set(kEncryptionService, entry, hex);
  return key;
}

util::Result<Key32> create_hex32(SecretStore& store, std::string_view entry,
                                 const std::filesystem::path& file, std::string_view label) {
  Key32 fresh;
  random_fill(fresh.mutable_bytes());
  std::string hex = fresh.hex();
  WipeOnExit wipe{hex};

  // The file copy written next is enough to open the database again.
  (void)store.set(kEncryptionService, entry, hex);
  write_private_file(file, hex);

  if (auto back = read_hex32(store, entry, file); back && *back == fresh) return fresh;
  return std::unexpected(
      Error{"Could not persist the DB cipher " + std::string(label) +
            " to the keyring or the app-data dir; refusing to encrypt the database (it would be "
            "unreadable on the next launch)"});
}

util::Result<Key32> derive_db_cipher_key(const std::filesystem::path& app_dir,
                                         bool encrypted_db_exists, SecretStore& store,
                                         const MachineIdSource& machine_id) {
  // Either the 32 random bytes or the machine id's text bytes.
  std::string ikm;
  WipeOnExit wipe{ikm};
  if (auto random_ikm = read_hex32(store, kIkmEntry, app_dir / kIkmFile)) {
    ikm.assign(as_text(random_ikm->bytes()));
  } else if (auto id = read_machine_id(machine_id)) {
    ikm = std::move(*id);
  } else {
    const std::string& reason = id.error().message;
    if (encrypted_db_exists)
      return std::unexpected(
          Error{"Machine ID unavailable (" + reason +
                ") and the existing encrypted database is keyed to it; not re-keying. This usually "
                "self-heals on the next launch"});
    std::cerr << "[Encryption] Machine ID unavailable (" << reason
              << "); using a persisted random ikm for the DB cipher key" << std::endl;
    LW_TRY_ASSIGN(auto created, create_hex32(store, kIkmEntry, app_dir / kIkmFile, "key material"));
    ikm.assign(as_text(created.bytes()));
  }

  const std::filesystem::path salt_path = app_dir / kSaltFile;
  std::optional<Key32> salt = read_hex32(store, kSaltEntry, salt_path);
  if (!salt) {
    if (encrypted_db_exists)
      return std::unexpected(Error{
          "The local database is encrypted but its cipher salt was found in neither the keyring "
          "nor " +
          salt_path.string() +
          "; restore that file from a backup or reset the local database and re-sync with your "
          "recovery key"});
    LW_TRY_ASSIGN(auto created, create_hex32(store, kSaltEntry, salt_path, "salt"));
    salt = created;
  }

  return hkdf_sha256(salt->bytes(), as_bytes(ikm), as_bytes(kDbCipherInfo));
}

}  // namespace lumenwick::encryption

#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/encryption/hkdf.hpp"
#include "core/encryption/machine_id.hpp"
#include "core/encryption/secret_store.hpp"
#include "core/util/result.hpp"

namespace lumenwick::encryption {

// The key of the local database, derived at every start and never stored:
// HKDF-SHA256(salt, IKM, "lumenwick-desktop-db-cipher-v1"). The salt is 32 random bytes; the IKM
// is 32 random bytes when a copy exists, else the machine id text. Each persisted value lives
// twice, in the secret store (service "lumenwick-encryption") and in a 0600 file of 64 lowercase
// hex digits in the application data directory.
//
// In its usual machine-id form the key comes from public inputs only: the machine id, a fixed
// label and the salt file beside the database. Anyone who can read /etc/machine-id and the
// user's files can derive it, so it binds the database to this machine and this account's
// files; it does not protect them from someone who can read both. Existing databases depend on
// this derivation: it must not change.

inline constexpr std::string_view kEncryptionService = "lumenwick-encryption";
inline constexpr std::string_view kIkmEntry = "db-cipher-ikm";
inline constexpr std::string_view kSaltEntry = "db-cipher-salt";
inline constexpr std::string_view kIkmFile = ".db_cipher_ikm";
inline constexpr std::string_view kSaltFile = ".db_cipher_salt";

// The store's copy if it is 32 bytes of hex (trimmed, either case), else the file's. A good store
// copy leaves the file alone, missing or not; a good file is tightened to 0600 and copied into a
// store that answered. Nothing when neither copy is usable.
std::optional<Key32> read_hex32(SecretStore& store, std::string_view entry,
                                const std::filesystem::path& file);

// New random material written to both copies, then read back. Fails, naming the label ("salt",
// "key material"), when neither copy holds it afterwards.
util::Result<Key32> create_hex32(SecretStore& store, std::string_view entry,
                                 const std::filesystem::path& file, std::string_view label);

// Refuses to make new material while an encrypted database exists, since a key from new
// material could not open it. The IKM is settled before the salt.
util::Result<Key32> derive_db_cipher_key(const std::filesystem::path& app_dir,
                                         bool encrypted_db_exists, SecretStore& store,
                                         const MachineIdSource& machine_id = {});

}  // namespace lumenwick::encryption

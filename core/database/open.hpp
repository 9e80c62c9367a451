#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/encryption/hkdf.hpp"
#include "core/encryption/machine_id.hpp"
#include "core/encryption/secret_store.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

inline constexpr std::string_view kAppIdentifier = "io.lumenwick.desktop";
inline constexpr std::string_view kDatabaseFile = "lumenwick.db";
inline constexpr std::string_view kCipherTmpSuffix = ".cipher.tmp";
inline constexpr std::string_view kPreCipherBackupSuffix = ".pre-cipher.bak";

struct OpenContext {
  std::optional<std::filesystem::path> data_dir;  // absent: "Failed to get app data dir"
  encryption::SecretStore* secret_store = nullptr;
  encryption::MachineIdSource machine_id;
  util::Clock* clock = &util::real_clock();
  // Everything of the main pool but its path and key (tests shorten the time-outs).
  PoolOptions pool;
};

// $XDG_DATA_HOME, else $HOME/.local/share, joined with the application identifier; absent
// when neither variable is set.
std::optional<std::filesystem::path> default_app_data_dir();

// The path as UTF-8 text, each invalid byte sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// True when the file's first 16 bytes can be read and differ from the SQLite header.
bool encrypted_db_exists(const std::filesystem::path& db_path);

// Converts an unencrypted database file into one keyed with `key`, keeping a byte copy of
// the old file next to it. Success also when there is nothing to convert (no file, or a file
// that is not a plain database, normally because it is encrypted already).
util::Result<void> migrate_plaintext_to_cipher(std::string_view db_path_text,
                                               const encryption::Key32& key);

// Deletes the conversion's backup; every failure is ignored.
void drop_pre_cipher_backup(std::string_view db_path_text);

// Why the database could not be opened, as the user is told at the start.
enum class OpenFailureCause {
  NoDataDir,       // neither XDG_DATA_HOME nor HOME names a place for the data
  FolderUnusable,  // the data folder cannot be made or opened
  MachineId,       // the machine id the key is made from cannot be read
  KeyMaterial,     // the salt the key is made from is gone
  WrongKey,        // the key made from the key material does not open the file
  Damaged,         // the file is damaged, cut short or no database at all
  NotAFile,        // a folder (or something else) stands where the file should be
  NoPermission,    // the file or its folder may not be read or written
  DiskFull,
  Other,
};

struct OpenFailureNotice {
  OpenFailureCause cause = OpenFailureCause::Other;
  std::string reason;    // what is wrong, in plain words
  std::string advice;    // what the user can do
  std::string location;  // the database file's full path; empty when there is none
};

// What the user is told about `error`, a failure of init(context). Looks at the files (never
// changes them) where the error alone does not tell.
OpenFailureNotice describe_open_failure(const util::Error& error, const OpenContext& context);

// Creates the directory and the key material as needed, converts a plain file once, opens the
// keyed pool, brings the schema up to date, drops a conversion backup and runs the one-shot
// data repairs. Returns the pool every user shares.
util::Result<std::shared_ptr<Pool>> init(const OpenContext& context);

}  // namespace lumenwick::database

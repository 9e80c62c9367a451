#include "core/database/open.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/database/repairs.hpp"
#include "core/database/schema.hpp"
#include "core/encryption/db_key.hpp"
#include "core/util/private_folder.hpp"
#include "core/util/text.hpp"

namespace lumenwick::database {

namespace {

constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

util::Error fs_error(std::string_view path, int error_number) {
  return util::Error{std::string(path) + ": " + std::strerror(error_number)};
}

// The attached file name as a single-quoted SQL literal.
std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

// Copies `from` over `to`, the copy readable by the owner only: it holds the plain data.
[[nodiscard]] util::Result<void> copy_private(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(fs_error(from, errno));
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error_number = errno;
    ::close(in);
    return std::unexpected(fs_error(to, error_number));
  }
  char buffer[64 * 1024];
  util::Result<void> result;
  while (result) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = std::unexpected(fs_error(from, errno));
      break;
    }
    if (got == 0) break;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        result = std::unexpected(fs_error(to, errno));
        break;
      }
      done += put;
    }
  }
  if (result && ::fsync(out) != 0) result = std::unexpected(fs_error(to, errno));
  ::close(in);
  if (::close(out) != 0 && result) result = std::unexpected(fs_error(to, errno));
  return result;
}

}  // namespace

std::optional<std::filesystem::path> default_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return util::utf8_lossy(path.native()); }

bool encrypted_db_exists(const std::filesystem::path& db_path) {
  const int fd = ::open(db_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char header[16];
  std::size_t have = 0;
  while (have < sizeof header) {
    const ssize_t got = ::read(fd, header + have, sizeof header - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return have == sizeof header && std::memcmp(header, kSqliteHeader, sizeof header) != 0;
}

[[nodiscard]] util::Result<void> migrate_plaintext_to_cipher(std::string_view db_path_text,
                                                             const encryption::Key32& key) {
  const std::string path(db_path_text);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};  // nothing to convert

  const std::string tmp_path = path + std::string(kCipherTmpSuffix);
  const std::string backup_path = path + std::string(kPreCipherBackupSuffix);
  std::error_code ignored;
  std::filesystem::remove(tmp_path, ignored);
  // Both hold the user's data, the copy becomes the database: neither is for other eyes, nor are
  // the journals SQLite makes beside them with their modes.
  make_database_files_private(path);
  make_database_files_private(tmp_path);

  {
    // One connection, opened by plain file name and without a key: the attachment below
    // belongs to it.
    auto connection = Connection::open(path);
    if (!connection) return std::unexpected(connection.error());
    // A file this cannot read is not a plain database; normally it is encrypted already.
    if (!connection->exec("SELECT name FROM sqlite_master LIMIT 1")) return {};
    (void)connection->exec("PRAGMA journal_mode = DELETE");  // folds a leftover WAL in

    std::string attach =
        "ATTACH DATABASE " + sql_literal(tmp_path) + " AS encrypted KEY \"x'" + key.hex() + "'\"";
    auto attached = connection->exec(attach);
    sodium_memzero(attach.data(), attach.size());
    if (!attached) return std::unexpected(attached.error());
    if (auto exported = connection->exec("SELECT sqlcipher_export('encrypted')"); !exported)
      return std::unexpected(exported.error());
    if (auto detached = connection->exec("DETACH DATABASE encrypted"); !detached)
      return std::unexpected(detached.error());
  }  // closed before the copy and the rename

  if (auto copied = copy_private(path, backup_path); !copied) return copied;
  if (::rename(tmp_path.c_str(), path.c_str()) != 0)
    return std::unexpected(fs_error(tmp_path, errno));
  return {};
}

void drop_pre_cipher_backup(std::string_view db_path_text) {
  const std::string backup = std::string(db_path_text) + std::string(kPreCipherBackupSuffix);
  ::unlink(backup.c_str());
}

[[nodiscard]] util::Result<std::shared_ptr<Pool>> init(const OpenContext& context) {
  if (!context.data_dir) return std::unexpected(util::Error{"Failed to get app data dir"});
  const std::filesystem::path& dir = *context.data_dir;
  // The database, its key material and WebKit's stores: no other user may even list them.
  if (auto made = util::ensure_private_folder(dir); !made) return std::unexpected(made.error());

  const std::filesystem::path db_path = dir / kDatabaseFile;
  const std::string db_text = path_text(db_path);

  const bool encrypted = encrypted_db_exists(db_path);
  if (!context.secret_store) return std::unexpected(util::Error{"No secret store"});
  auto key =
      encryption::derive_db_cipher_key(dir, encrypted, *context.secret_store, context.machine_id);
  if (!key) return std::unexpected(key.error());

  if (auto converted = migrate_plaintext_to_cipher(db_text, *key); !converted)
    return std::unexpected(
        util::Error{"Local DB encryption migration failed: " + converted.error().message});

  PoolOptions options = context.pool;
  options.path = db_path.string();
  options.key = *key;
  options.clock = context.clock;
  auto pool = Pool::create(std::move(options));
  if (!pool) return std::unexpected(pool.error());

  if (auto migrated = run_migrations(**pool); !migrated) return std::unexpected(migrated.error());
  drop_pre_cipher_backup(db_text);
  if (auto repaired = run_data_repairs(**pool, known_repairs()); !repaired)
    return std::unexpected(repaired.error());
  return *pool;
}

}  // namespace lumenwick::database

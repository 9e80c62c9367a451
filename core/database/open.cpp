/*
 * Opens the encrypted SQLite database in the data folder and, when that fails, turns the error
 * into a notice the user can act on. Opening goes from a private folder to the key, then to
 * converting a database that is still plain, and ends with a pool whose migrations and repairs
 * have run. The order matters: the key derivation must know whether an encrypted file exists
 * already, and the plain backup of a conversion is dropped only after the migrations succeed. The
 * failure description shares no memory with the opening; it looks at the disk and the key material
 * again, guided by the error it is given.
 */
#include "core/database/open.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <system_error>

#include "core/database/repairs.hpp"
#include "core/database/schema.hpp"
#include "core/database/sqlite.hpp"
#include "core/encryption/db_key.hpp"
#include "core/util/private_folder.hpp"
#include "core/util/text.hpp"

namespace lumenwick::database {

namespace {

// A plain SQLite file starts with these 16 bytes, the final NUL included, while SQLCipher puts its
// random salt there. The comparison must therefore cover all 16 bytes.
constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Takes the errno value as an argument so that a caller can save it before a cleanup call
// overwrites it.
util::Error fs_error(std::string_view path, int error_number) {
  return util::Error{std::string(path) + ": " + std::strerror(error_number)};
}

// The attached file name as a single-quoted SQL literal.
std::string sql_literal(std::string_view text) {
  // A quote inside the text is doubled, so that it cannot end the literal: a'b becomes 'a''b'.
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

// Copies `from` over `to`, the copy readable by the owner only: it holds the plain data.
util::Result<void> copy_private(const std::string& from, const std::string& to) {
  // The source is opened first: when that fails, an older file at `to` is still untouched.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(fs_error(from, errno));
  ::unlink(to.c_str());
  // The old target was unlinked because open() applies the mode 0600 only to a file it creates; an
  // existing one would keep its wider permissions.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    // close() may change errno, so the reason is saved first.
    const int error_number = errno;
    ::close(in);
    return std::unexpected(fs_error(to, error_number));
  }
  char buffer[64 * 1024];
  util::Result<void> result;
  // A write error breaks only the inner loop; the failed `result` then ends this one. A read
  // interrupted by a signal is tried again.
  while (result) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = std::unexpected(fs_error(from, errno));
      break;
    }
    if (got == 0) break;
    // write() may take less than it is offered: if 40000 of 65536 bytes go out, the next round
    // offers the remaining 25536 from that offset.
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
  // The caller replaces the original right after this copy, so the bytes must have reached the
  // disk and not just the page cache.
  if (result && ::fsync(out) != 0) result = std::unexpected(fs_error(to, errno));
  ::close(in);
  // Closing can still report a delayed write error; it counts only when no earlier error is there
  // to keep.
  if (::close(out) != 0 && result) result = std::unexpected(fs_error(to, errno));
  return result;
}

// True when the key checks out on no page of the file: it was keyed with another key (or the
// salt at its start is damaged). A page that checks out means the key fits and the file is
// damaged. Opened read-only: the file is not touched.
bool key_fits_no_page(const std::string& path, const encryption::Key32& key) {
  struct stat info {};
  // Every early return here is false, meaning "not shown to be the wrong key", so the caller falls
  // back to its damage notice.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  sqlite3* db = nullptr;
  // SQLite usually hands out a handle even when opening fails, so it has to be closed on this path
  // too.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  Connection connection(db);
  // The x'...' form passes the 32 bytes as the raw key, 64 hex digits, so SQLCipher does not treat
  // them as a passphrase to stretch.
  std::string pragma = "PRAGMA key = \"x'" + key.hex() + "'\"";
  auto keyed = connection.exec(pragma);
  // Wiped before the result is looked at, so the text with the key is cleared on failure as well.
  sodium_memzero(pragma.data(), pragma.size());
  if (!keyed) return false;
  auto check = connection.prepare("PRAGMA cipher_integrity_check");
  if (!check) return false;
  long long failed = 0;
  while (true) {
    auto row = check->step();
    if (!row) return false;
    if (!*row) break;
    ++failed;
  }
  // Rounds up, so a cut-off last page counts: 10000 bytes give (10000 + 4095) / 4096 = 3 pages.
  // Must match the page size the database is written with.
  constexpr long long kPageSize = 4096;
  const long long pages = (static_cast<long long>(info.st_size) + kPageSize - 1) / kPageSize;
  // With 3 pages, 3 failures mean that the key fits nowhere, while 2 mean that one page checked
  // out. An empty file has no pages and gives false.
  return pages > 0 && failed >= pages;
}

// Extended SQLite codes keep the primary code in their low byte: 526 (SQLITE_CANTOPEN_ISDIR) &
// 0xff is 14, SQLITE_CANTOPEN. An error without a code matches nothing.
bool is_cause(const util::Error& error, std::initializer_list<int> primary_codes) {
  if (!error.code) return false;
  for (int code : primary_codes) {
    if ((*error.code & 0xff) == code) return true;
  }
  return false;
}

// No space left for even one block, for anyone but root.
bool disk_is_full(const std::filesystem::path& dir) {
  // f_bavail leaves out the blocks reserved for root, which f_bfree would include. When statvfs
  // fails, the disk counts as not full.
  struct statvfs info {};
  return ::statvfs(dir.c_str(), &info) == 0 && info.f_bavail == 0;
}

// A missing path is no denial, hence the ENOENT exception; other failures, such as a read-only
// mount, count as one.
bool may_not_use(const std::filesystem::path& path, int mode) {
  return ::access(path.c_str(), mode) != 0 && errno != ENOENT;
}

// Appended to a finished sentence, hence the leading space.
constexpr std::string_view kRecoveryAdvice =
    " If you have no backup, move lumenwick.db aside and start Lumenwick again: your synchronised "
    "data comes back once you sign in and enter your recovery key.";

OpenFailureNotice notice(OpenFailureCause cause, std::string reason, std::string advice,
                         const std::filesystem::path& db_path) {
  return {cause, std::move(reason), std::move(advice), path_text(db_path)};
}

}  // namespace

// A variable set to the empty string counts as unset. With only HOME=/home/ann the result is
// .local/share under it, plus the application's own folder; nothing is created here.
std::optional<std::filesystem::path> default_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return util::utf8_lossy(path.native()); }

// Judges by the first 16 bytes alone, without a key: a file at least that long that lacks the
// plain header counts as encrypted. A missing, unreadable, empty or shorter file gives false.
bool encrypted_db_exists(const std::filesystem::path& db_path) {
  const int fd = ::open(db_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char header[16];
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so the header is gathered until it is full, the
  // file ends or an error occurs.
  while (have < sizeof header) {
    const ssize_t got = ::read(fd, header + have, sizeof header - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return have == sizeof header && std::memcmp(header, kSqliteHeader, sizeof header) != 0;
}

// Exports the plain database into an encrypted file beside it, backs up the plain one and renames
// the encrypted one into its place. Until that rename the original stays where it was, so an
// interrupted run can simply start over. A missing file, or one that cannot be read without a key,
// is left as it is and counts as success.
util::Result<void> migrate_plaintext_to_cipher(std::string_view db_path_text,
                                               const encryption::Key32& key) {
  const std::string path(db_path_text);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};  // nothing to convert

  const std::string tmp_path = path + std::string(kCipherTmpSuffix);
  const std::string backup_path = path + std::string(kPreCipherBackupSuffix);
  std::error_code ignored;
  // An interrupted run may have left a half-written copy, and ATTACH would open that file instead
  // of starting an empty one.
  std::filesystem::remove(tmp_path, ignored);
  // It holds the user's data: not for other eyes, nor are the journals SQLite makes beside it
  // with its mode.
  make_database_files_private(path);

  // The encrypted copy exists only while a conversion runs: one that fails takes it away.
  struct DropUnlessRenamed {
    // Refers to tmp_path, which is declared earlier and so outlives this guard. Each early return
    // below runs the destructor.
    const std::string& path;
    bool renamed = false;
    ~DropUnlessRenamed() {
      if (renamed) return;
      std::error_code failed;
      std::filesystem::remove(path, failed);
    }
  } copy{tmp_path};
  {
    // One connection, opened by plain file name and without a key: the attachment below
    // belongs to it.
    LW_TRY_ASSIGN(auto connection, Connection::open(path));
    // A file this cannot read is not a plain database; normally it is encrypted already.
    if (!connection.exec("SELECT name FROM sqlite_master LIMIT 1")) return {};
    (void)connection.exec("PRAGMA journal_mode = DELETE");  // folds a leftover WAL in

    // Made owner-only before SQLite writes the copy into it: it becomes the database.
    make_database_files_private(tmp_path);
    // ATTACH takes the path as SQL text, so quotes in it must be escaped; the key has the same raw
    // form as in key_fits_no_page.
    std::string attach =
        "ATTACH DATABASE " + sql_literal(tmp_path) + " AS encrypted KEY \"x'" + key.hex() + "'\"";
    // The result is held back until the statement text with the key has been wiped.
    auto attached = connection.exec(attach);
    sodium_memzero(attach.data(), attach.size());
    if (!attached) return std::unexpected(attached.error());
    // Copies schema and rows from the main database into the attached one, which encrypts them as
    // it writes.
    LW_TRY(connection.exec("SELECT sqlcipher_export('encrypted')"));
    LW_TRY(connection.exec("DETACH DATABASE encrypted"));
  }  // closed before the copy and the rename

  // Only the main file is copied, which is why the WAL had to be folded in earlier. A failed
  // backup stops the conversion while the plain original is still in place.
  if (auto copied = copy_private(path, backup_path); !copied) return copied;
  // Both names are in the same folder, so the rename replaces the plain file in one step: a reader
  // finds either the old database or the new one, never a partial one.
  if (::rename(tmp_path.c_str(), path.c_str()) != 0)
    return std::unexpected(fs_error(tmp_path, errno));
  copy.renamed = true;
  return {};
}

// To be called only once the encrypted database has opened and migrated, as the backup is the way
// back until then. Having no backup is the normal case, so the result of the unlink is ignored.
void drop_pre_cipher_backup(std::string_view db_path_text) {
  const std::string backup = std::string(db_path_text) + std::string(kPreCipherBackupSuffix);
  ::unlink(backup.c_str());
}

// The checks run from the outside in: disk, folder, file type, permissions, key material, content.
// The first match wins, because an outer cause also produces the inner symptoms; a full disk, for
// instance, can keep the folder from being created.
OpenFailureNotice describe_open_failure(const util::Error& error, const OpenContext& context) {
  using Cause = OpenFailureCause;
  if (!context.data_dir) {
    return {Cause::NoDataDir,
            "Lumenwick cannot tell where your data is kept: neither XDG_DATA_HOME nor HOME is set.",
            "Start Lumenwick from your desktop session, or set HOME to your home folder.", ""};
  }
  const std::filesystem::path& dir = *context.data_dir;
  const std::filesystem::path db_path = dir / kDatabaseFile;
  // With an error_code these calls do not throw; a folder whose status cannot be read is treated
  // as unusable below.
  std::error_code failed;
  const auto dir_status = std::filesystem::status(dir, failed);
  const auto db_status = std::filesystem::status(db_path, failed);

  // When the folder does not exist, its parent is asked instead, since statvfs needs an existing
  // path.
  if (is_cause(error, {SQLITE_FULL}) ||
      disk_is_full(std::filesystem::is_directory(dir_status) ? dir : dir.parent_path())) {
    return notice(Cause::DiskFull, "The disk that holds your data is full.",
                  "Free some space on that disk, then start Lumenwick again.", db_path);
  }
  if (!std::filesystem::is_directory(dir_status)) {
    return notice(Cause::FolderUnusable, "Lumenwick cannot create or open its data folder.",
                  "Check that " + path_text(dir) +
                      " can be a folder of yours: nothing else may stand in its place, and you "
                      "must be allowed to write to the folder above it.",
                  db_path);
  }
  // A missing database passes this check, since it may simply not have been created yet.
  if (std::filesystem::exists(db_status) && !std::filesystem::is_regular_file(db_status)) {
    return notice(Cause::NotAFile,
                  "A folder (or something else that is not a file) named lumenwick.db stands where "
                  "your database file should be.",
                  "Move it out of the way or put your database file back in its place, then "
                  "start Lumenwick again.",
                  db_path);
  }
  if (error.kind == util::ErrorKind::WriteDenied ||
      is_cause(error, {SQLITE_READONLY, SQLITE_PERM, SQLITE_CANTOPEN, SQLITE_AUTH}) ||
      may_not_use(db_path, R_OK | W_OK) || may_not_use(dir, R_OK | W_OK | X_OK)) {
    return notice(Cause::NoPermission,
                  "Lumenwick is not allowed to read and write your database file or its folder.",
                  "Check the permissions: you need to be able to read and write lumenwick.db and "
                  "its folder (chmod u+rw on the file, u+rwx on the folder), and the disk must not "
                  "be mounted read-only.",
                  db_path);
  }
  // Neither the file system nor SQLite: the key material refused to give a key.
  const bool encrypted = encrypted_db_exists(db_path);
  // Limited to errors without an SQLite code, and to an existing encrypted file, whose key depends
  // on material that must already be there.
  if (encrypted && !error.code && context.secret_store) {
    const bool random_ikm = encryption::read_hex32(*context.secret_store, encryption::kIkmEntry,
                                                   dir / encryption::kIkmFile)
                                .has_value();
    // The machine id matters only when no stored key input is found in the secret store or the
    // folder.
    if (!random_ikm && !encryption::read_machine_id(context.machine_id)) {
      return notice(Cause::MachineId,
                    "Lumenwick cannot read this computer's machine id (/etc/machine-id), from "
                    "which the key of your database is made.",
                    "This usually mends itself: start Lumenwick again. If it keeps happening, "
                    "check that /etc/machine-id exists and can be read.",
                    db_path);
    }
    if (!encryption::read_hex32(*context.secret_store, encryption::kSaltEntry,
                                dir / encryption::kSaltFile)) {
      return notice(Cause::KeyMaterial,
                    "The file that unlocks your database (.db_cipher_salt, beside it) is missing, "
                    "and the keyring holds no copy of it.",
                    "Restore .db_cipher_salt from a backup into the same folder." +
                        std::string(kRecoveryAdvice),
                    db_path);
    }
  }
  // SQLite reports a wrong key much like a broken file, so the pages themselves have to decide
  // between the two notices.
  if (is_cause(error, {SQLITE_CORRUPT, SQLITE_NOTADB})) {
    // With an encrypted file existing, the derivation makes no new material.
    auto key =
        context.secret_store && encrypted
            ? encryption::derive_db_cipher_key(dir, true, *context.secret_store, context.machine_id)
            : util::Result<encryption::Key32>(std::unexpected(util::Error{"no key"}));
    if (key && key_fits_no_page(path_text(db_path), *key)) {
      return notice(Cause::WrongKey,
                    "Your database cannot be unlocked with the key on this computer: the file "
                    ".db_cipher_salt beside it, or this computer's machine id, is not the one it "
                    "was made with.",
                    "If you restored or copied lumenwick.db, restore the .db_cipher_salt saved "
                    "with it as well." +
                        std::string(kRecoveryAdvice),
                    db_path);
    }
    // Also reached for a plain file and when no key could be derived, as neither allows the
    // wrong-key test.
    return notice(Cause::Damaged,
                  "Your database file is damaged or cut short, so Lumenwick cannot read it.",
                  "Restore lumenwick.db from a backup, together with the .db_cipher_salt saved "
                  "beside it." +
                      std::string(kRecoveryAdvice),
                  db_path);
  }
  // Takes what no check above explains, for example SQLITE_BUSY from a database locked by another
  // process.
  return notice(Cause::Other, "Lumenwick could not open its database.",
                "Start Lumenwick again. If this keeps happening, restore lumenwick.db from a "
                "backup.",
                db_path);
}

// The steps depend on each other, and the first failure ends the opening with its error. No pool
// is returned unless migrations and repairs have both succeeded.
util::Result<std::shared_ptr<Pool>> init(const OpenContext& context) {
  if (!context.data_dir) return std::unexpected(util::Error{"Failed to get app data dir"});
  const std::filesystem::path& dir = *context.data_dir;
  // The database, its key material and WebKit's stores: no other user may even list them.
  LW_TRY(util::ensure_private_folder(dir));

  const std::filesystem::path db_path = dir / kDatabaseFile;
  const std::string db_text = path_text(db_path);

  // Looked up before the key is derived: an existing encrypted file needs its old key material,
  // and newly made material could not open it.
  const bool encrypted = encrypted_db_exists(db_path);
  if (!context.secret_store) return std::unexpected(util::Error{"No secret store"});
  LW_TRY_ASSIGN(auto key, encryption::derive_db_cipher_key(dir, encrypted, *context.secret_store,
                                                           context.machine_id));

  // Called even when the file is encrypted already; the conversion notices that it cannot read it
  // and leaves it alone.
  if (auto converted = migrate_plaintext_to_cipher(db_text, key); !converted)
    return std::unexpected(converted.error().with_message("Local DB encryption migration failed: " +
                                                          converted.error().message));

  // Works on a copy of the caller's options; path, key and clock are overwritten, so values set
  // there for these have no effect.
  PoolOptions options = context.pool;
  options.path = db_path.string();
  options.key = key;
  options.clock = context.clock;
  LW_TRY_ASSIGN(auto pool, Pool::create(std::move(options)));

  // A failure here returns before the backup is dropped, so the plain copy survives until a later
  // start gets past the migrations.
  LW_TRY(run_migrations(*pool));
  drop_pre_cipher_backup(db_text);
  // Repairs come last because they work on the migrated schema; by then the backup is gone, even
  // if one of them fails.
  LW_TRY(run_data_repairs(*pool, known_repairs()));
  return pool;
}

}  // namespace lumenwick::database

// Opening: the fresh file, the one-time conversion of plain files, a wrong key, evolution of
// older files, all on real encrypted files.
#include "core/database/open.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_umask.hpp"

namespace lumenwick::test {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  // `name` is kept as a pointer, so it has to outlive the object, as a string literal does. The
  // old value is copied before the variable is changed, because the text that `getenv` returns may
  // not survive `setenv`.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Restores what was there before. Objects for the same variable have to end in reverse order of
  // their creation, which nested scopes ensure.
  ~ScopedEnv() {
    if (m_old)
      ::setenv(m_name, m_old->c_str(), 1);
    else
      ::unsetenv(m_name);
  }

 private:
  const char* m_name;
  // Empty if the variable was not set at all, which is different from being set to an empty text;
  // the destructor then removes it again.
  std::optional<std::string> m_old;
};

// Used to show that a file was not changed by a single byte. The hex buffer holds two characters
// for each byte and the closing zero, and the return copies it into a string before the local
// array goes away.
std::string sha256_hex(const fs::path& path) {
  const std::string bytes = read_text(path);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Keeps the permission bits with the set-id and sticky bits and drops the file type. A path that
// cannot be examined gives 0, the same as a file without any permissions.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The length is given because the sixteenth byte of the header is a zero, at which a plain C
// string would end.
const std::string kSqliteHeader("SQLite format 3\0", 16);

// Puts the contents of all tables into one text, ordered by table name and then by the first
// column, so two opens of the same file can be compared with a single equality.
std::string every_row(database::Pool& pool) {
  std::string out;
  auto connection = pool.acquire();
  for (const auto& table : rows(**connection,
                                "SELECT name FROM sqlite_master WHERE type = "
                                "'table' ORDER BY name"))
    for (const auto& line : rows(**connection, "SELECT * FROM " + table + " ORDER BY 1"))
      out += table + ": " + line + "\n";
  return out;
}

TEST(DatabaseOpen, DefaultAppDataDirPrefersXdgDataHome) {
  {
    // Both variables are set here, so the result shows which of them wins; the next case takes
    // away the first and falls back to the folder under the home directory.
    ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(database::default_app_data_dir(), fs::path("/x/data/io.lumenwick.desktop"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(database::default_app_data_dir(),
              fs::path("/home/u/.local/share/io.lumenwick.desktop"));
  }
  {
    // With neither variable there is no place to fall back to, and the caller gets an empty value
    // instead of a relative or made-up path.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(database::default_app_data_dir(), std::nullopt);
  }
}

TEST(DatabaseOpen, NoDataDirFails) {
  DatabaseEnv env;
  auto context = env.context();
  context.data_dir.reset();
  auto pool = database::init(context);
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().message, "Failed to get app data dir");
}

TEST(DatabaseOpen, FreshOpenCreatesAnEncryptedFileWithTheFullSchema) {
  DatabaseEnv env;
  // Points the default folder into the test's own temporary tree, so this test goes through the
  // real default path without touching the user's data.
  ScopedEnv xdg("XDG_DATA_HOME", (env.data_dir().parent_path() / "xdg").c_str());
  auto context = env.context();
  context.data_dir = database::default_app_data_dir();
  const fs::path dir = *context.data_dir;
  // The folder must not exist yet, otherwise the test could not show that the open creates it.
  ASSERT_FALSE(fs::exists(dir));

  std::string first_rows;
  {
    // The pool lives in its own block, so its connections are closed before the raw file is read
    // below and opened a second time.
    auto pool = database::init(context);
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::exists(dir / ".db_cipher_salt"));
    EXPECT_TRUE(fs::exists(dir / "lumenwick.db"));

    const std::string dump = schema_dump(**pool);
    const fs::path golden = fixtures_dir() / "schema.golden";
    // With this variable set, the golden file is rewritten from the current schema, and the
    // comparison on the next line then holds by itself. After a deliberate schema change, run once
    // with it and read the difference before keeping it.
    if (std::getenv("LUMENWICK_WRITE_GOLDEN")) write_text(golden, dump);
    EXPECT_EQ(dump, read_text(golden));
    EXPECT_EQ(one(**pool, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "25");
    // Indexes that SQLite makes by itself for primary keys and unique columns have no SQL text, so
    // the condition leaves them out and counts the ones declared by the schema.
    EXPECT_EQ(
        one(**pool, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
        "31");
    // `group_concat` lists all ids, so "1" proves both that the row is there and that it is the
    // only one.
    EXPECT_EQ(one(**pool, "SELECT group_concat(id) FROM user_stats"), "1");
    EXPECT_EQ(one(**pool, "SELECT id || ':' || data FROM settings"), "1:{}");
    EXPECT_EQ(one(**pool, "SELECT group_concat(id) FROM sync_state"), "1");
    first_rows = every_row(**pool);
  }

  const std::string header = read_text(dir / "lumenwick.db").substr(0, 16);
  EXPECT_NE(header, kSqliteHeader);
  EXPECT_TRUE(database::encrypted_db_exists(dir / "lumenwick.db"));
  {
    // Opening without a key succeeds, because SQLite does not read the file until the first
    // statement needs it. The refusal therefore has to be looked for in the query, not in the
    // open.
    auto plain = database::Connection::open((dir / "lumenwick.db").string());
    ASSERT_TRUE(plain.has_value());
    auto read = plain->exec("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "file is not a database (code: 26)");
  }

  // The second start runs over an existing, encrypted file: it has to find the same key again, and
  // its schema steps and seed rows must not add or change anything.
  auto again = database::init(context);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(schema_dump(**again), read_text(fixtures_dir() / "schema.golden"));
  EXPECT_EQ(every_row(**again), first_rows);
}

// The test goes by the first 16 bytes: a file counts as encrypted if it has that many and they are
// not SQLite's plain header. 15 bytes of x are not enough, 16 are.
TEST(DatabaseOpen, EncryptionTestReadsTheHeader) {
  TempDir dir;
  const struct {
    const char* name;
    std::optional<std::string> content;
    bool encrypted;
  } cases[] = {
      {"missing", std::nullopt, false},
      {"empty", "", false},
      {"short", std::string(15, 'x'), false},
      {"sqlite header", kSqliteHeader + "rest of page", false},
      {"other bytes", std::string(16, 'x'), true},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    // No value means that no file is created, while an empty text creates a file of length zero;
    // both have to come out as not encrypted.
    if (c.content) write_text(path, *c.content);
    EXPECT_EQ(database::encrypted_db_exists(path), c.encrypted) << c.name;
  }
}

TEST(DatabaseOpen, ConversionOfPlainFiles) {
  // `plant` prepares the files before the first open, and `check` looks at the opened database
  // afterwards, once the checks common to all cases have passed.
  struct Case {
    const char* name;
    const char* dir_name;
    std::function<void(DatabaseEnv&)> plant;
    std::optional<std::string> error;
    std::function<void(DatabaseEnv&, database::Pool&)> check;
  };
  const Case cases[] = {
      {"plain file with tasks and sessions", "data",
       [](DatabaseEnv& env) { env.plant_plain_db("plain_v1.sql"); }, std::nullopt,
       [](DatabaseEnv&, database::Pool& pool) {
         EXPECT_EQ(one(pool, "SELECT count(*) FROM tasks"), "5");
         EXPECT_EQ(one(pool, "SELECT group_concat(points_earned) FROM focus_sessions"), "25,0");
         EXPECT_EQ(one(pool, "SELECT points FROM user_stats"), "120");
       }},
      {"leftover temporary file", "data",
       [](DatabaseEnv& env) {
         env.plant_plain_db("plain_v1.sql");
         // Stands for a conversion that was broken off. The junk must neither be taken for a
         // finished result nor block the new conversion, and it has to be gone afterwards.
         write_text(env.db_path().string() + ".cipher.tmp", "half-written junk");
       },
       std::nullopt,
       [](DatabaseEnv& env, database::Pool& pool) {
         EXPECT_FALSE(fs::exists(env.db_path().string() + ".cipher.tmp"));
         EXPECT_EQ(one(pool, "SELECT count(*) FROM tasks"), "5");
       }},
      {"zero-length file", "data",
       [](DatabaseEnv& env) {
         // The folder has to be made by hand here, because this case writes the file itself
         // instead of planting a database.
         fs::create_directories(env.data_dir());
         write_text(env.db_path(), "");
       },
       std::nullopt,
       [](DatabaseEnv&, database::Pool& pool) {
         // An empty file holds nothing to keep, so it has to end up like a first start, with the
         // schema and the seed row in place.
         EXPECT_EQ(one(pool, "SELECT count(*) FROM user_stats"), "1");
       }},
      {"quote in the directory name", "it's data",
       [](DatabaseEnv& env) { env.plant_plain_db("plain_v1.sql"); }, std::nullopt,
       [](DatabaseEnv&, database::Pool& pool) {
         // A single quote ends a text in SQL, so a path with one breaks any statement into which
         // it is put without doubling the quote.
         EXPECT_EQ(one(pool, "SELECT count(*) FROM tasks"), "5");
       }},
      {"question mark and percent in the directory name", "data?mode=ro%20",
       [](DatabaseEnv& env) { env.plant_plain_db("plain_v1.sql"); }, std::nullopt,
       [](DatabaseEnv&, database::Pool& pool) {
         // In a file URI, "?mode=ro" would be read as an option and "%20" as a space. The path has
         // to be taken literally, or the open would go to another file or be read-only.
         EXPECT_EQ(one(pool, "SELECT count(*) FROM tasks"), "5");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseEnv env(c.dir_name);
    c.plant(env);
    auto pool = env.open();
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    // After a successful conversion just the encrypted file remains: the copy of the plain file
    // would otherwise leave the data readable next to it.
    EXPECT_NE(read_text(env.db_path()).substr(0, 16), kSqliteHeader);
    EXPECT_FALSE(fs::exists(env.db_path().string() + ".pre-cipher.bak"));
    EXPECT_FALSE(fs::exists(env.db_path().string() + ".cipher.tmp"));
    c.check(env, **pool);
  }
}

// The database holds personal data: owner only, whatever the umask and whoever made the file.
TEST(DatabaseOpen, TheDatabaseFileIsOwnerOnlyHoweverItCameToBe) {
  // With this umask a new file normally gets the mode 0644, so the 0600 expected below has to come
  // from the code that opens the database and not from the surroundings.
  const ScopedUmask umask(022);
  const struct {
    const char* name;
    std::function<void(DatabaseEnv&)> plant;
  } cases[] = {
      {"first start", [](DatabaseEnv&) {}},
      {"converted plain file",
       [](DatabaseEnv& env) {
         env.plant_plain_db("plain_v1.sql");
         // Set by hand after planting, so that the plain file is readable by others whatever mode
         // the fixture gave it.
         fs::permissions(env.db_path(), fs::perms(0644));
       }},
      {"encrypted file left readable by others",
       [](DatabaseEnv& env) {
         { ASSERT_NE(env.open_ok(), nullptr); }
         // The file is already encrypted and needs no conversion, so this case shows that an
         // ordinary start tightens the mode too.
         fs::permissions(env.db_path(), fs::perms(0644));
       }},
      {"a data folder of an older version",
       [](DatabaseEnv& env) {
         { ASSERT_NE(env.open_ok(), nullptr); }
         fs::permissions(env.data_dir(), fs::perms(0755));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseEnv env;
    c.plant(env);
    auto pool = env.open();
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    EXPECT_EQ(mode_of(env.db_path()), 0600u);
    // The folder of the database, its key files and WebKit's stores: no one else may list it.
    EXPECT_EQ(mode_of(env.data_dir()), 0700u);
  }
}

// The conversion comes first and the schema steps after it. If one of these fails, the open fails
// as a whole, but the data exists twice: converted in place, and as the untouched plain original
// in the backup.
TEST(DatabaseOpen, FailedSchemaStepKeepsAPrivateByteCopyOfThePlainFile) {
  DatabaseEnv env;
  env.plant_plain_db("view_time_blocks.sql");
  // Read before the open, since afterwards the file at this path is the encrypted one.
  const std::string original = read_text(env.db_path());
  auto pool = env.open();
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().message, "views may not be indexed (code: 1)");
  const fs::path backup = env.db_path().string() + ".pre-cipher.bak";
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_EQ(read_text(backup), original);
  // The backup holds the same personal data without encryption, so it needs the owner-only mode at
  // least as much as the database.
  EXPECT_EQ(mode_of(backup), 0600u);
  // The file itself was converted; the next start finds it encrypted and converts nothing.
  EXPECT_TRUE(database::encrypted_db_exists(env.db_path()));
}

TEST(DatabaseOpen, FailedSyncTableCreationFailsTheOpen) {
  DatabaseEnv env;
  std::filesystem::create_directories(env.data_dir());
  {
    // Opened without a key, so this makes a plain file with nothing but a view that occupies the
    // table's name. The block closes the connection before the real open starts converting.
    auto connection = database::Connection::open(env.db_path().string());
    ASSERT_TRUE(connection->exec("CREATE VIEW sync_state AS SELECT 1 AS id").has_value());
  }
  auto pool = env.open();
  ASSERT_FALSE(pool.has_value());
  // The name is already taken, and the step that fails is the write to it. The open must pass this
  // on instead of handing out a pool without a working sync table.
  EXPECT_EQ(pool.error().message, "cannot modify sync_state because it is a view (code: 1)");
  EXPECT_TRUE(fs::exists(env.db_path().string() + ".pre-cipher.bak"));
}

TEST(DatabaseOpen, ConversionLeavesAnEncryptedFileAlone) {
  DatabaseEnv env;
  { ASSERT_NE(env.open_ok(), nullptr); }
  const std::string before = sha256_hex(env.db_path());
  // A key that has nothing to do with the file. The conversion has to recognise the file as
  // encrypted and stop before the key matters; using it would change the bytes or give an error.
  encryption::Key32 other;
  other.mutable_bytes()[0] = 7;
  EXPECT_TRUE(database::migrate_plaintext_to_cipher(env.db_path().string(), other).has_value());
  EXPECT_EQ(sha256_hex(env.db_path()), before);
  EXPECT_FALSE(fs::exists(env.db_path().string() + ".pre-cipher.bak"));
  // A file that does not exist is nothing to convert and counts as success, since this is the
  // normal state before the first start.
  EXPECT_TRUE(database::migrate_plaintext_to_cipher((env.data_dir() / "absent.db").string(), other)
                  .has_value());
}

TEST(DatabaseOpen, WrongKeyFailsAndLeavesTheFileUntouched) {
  DatabaseEnv env;
  { ASSERT_NE(env.open_ok(), nullptr); }
  const std::string before = sha256_hex(env.db_path());
  // The key depends on the machine's id, so another id gives another key for the same file. The
  // open must fail without converting the file or putting a new database in its place.
  env.set_machine_id("fedcba9876543210fedcba9876543210");
  auto pool = env.open();
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().message, "file is not a database (code: 26)");
  EXPECT_EQ(sha256_hex(env.db_path()), before);
}

// Rows enough for pages beyond the first: 400 of some 200 bytes.
constexpr const char* kManyRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
    "INSERT INTO key_value_store (key, value) SELECT 'k' || i, hex(zeroblob(100)) FROM n";

// A file this start cannot open: the reason the user is told, and the file left as it was.
TEST(DatabaseOpen, UnreadableFilesGiveTheirPlainReasonAndStayUntouched) {
  using Cause = database::OpenFailureCause;
  // Root is not held back by permission bits, so the two cases that rely on them would open
  // without trouble.
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::function<void(DatabaseEnv&)> spoil;
    Cause cause;
    const char* reason_has;
    // Left null for the cases that behave the same under root; a text both marks the case for
    // skipping and is printed as the reason.
    const char* skip_as_root = nullptr;
  } cases[] = {
      {"cut short",
       [](DatabaseEnv& env) {
         // Half the size plus 100 bytes cannot be a multiple of the page size of 4096, so the file
         // ends in the middle of a page as well as too early.
         fs::resize_file(env.db_path(), fs::file_size(env.db_path()) / 2 + 100);
       },
       Cause::Damaged, "damaged or cut short"},
      {"damaged first page",
       [](DatabaseEnv& env) {
         std::string bytes = read_text(env.db_path());
         // Stays inside the first page and leaves its first 100 bytes alone, so the start of the
         // file still looks like that of an encrypted one. The notice has to say damaged here and
         // wrong key in the next case.
         for (std::size_t i = 100; i < 4000; ++i) bytes[i] = '\x55';
         write_text(env.db_path(), bytes);
       },
       Cause::Damaged, "damaged or cut short"},
      {"wrong key",
       [](DatabaseEnv& env) { env.set_machine_id("fedcba9876543210fedcba9876543210"); },
       Cause::WrongKey, "cannot be unlocked with the key on this computer"},
      {"salt gone",
       [](DatabaseEnv& env) {
         // The salt is kept in a file and in the key store, so both have to go; otherwise the
         // remaining one could still supply it.
         fs::remove(env.data_dir() / ".db_cipher_salt");
         (void)env.store().remove("lumenwick-encryption", "db-cipher-salt");
       },
       Cause::KeyMaterial, ".db_cipher_salt"},
      {"a folder in its place",
       [](DatabaseEnv& env) {
         fs::remove(env.db_path());
         fs::create_directory(env.db_path());
         // Sets a known mode that differs from the 0600 of a database, so the later check can show
         // that the failed open did not change the folder.
         fs::permissions(env.db_path(), fs::perms(0755));
       },
       Cause::NotAFile, "not a file"},
      {"read-only file", [](DatabaseEnv& env) { fs::permissions(env.db_path(), fs::perms(0400)); },
       Cause::NoPermission, "not allowed to read and write", "root may write to a read-only file"},
      {"unreadable file", [](DatabaseEnv& env) { fs::permissions(env.db_path(), fs::perms(0)); },
       Cause::NoPermission, "not allowed to read and write", "root may read any file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (root && c.skip_as_root) {
      // Printed by hand, because `GTEST_SKIP` would end the whole test and with it the cases that
      // root can run.
      std::cout << "[ SKIPPED  ] " << c.name << ": " << c.skip_as_root << "\n";
      continue;
    }
    DatabaseEnv env;
    {
      auto pool = env.open_ok();
      ASSERT_NE(pool, nullptr);
      // Filled and closed before it is spoiled, so that the file has several pages and cutting it
      // really loses content.
      ASSERT_TRUE(exec(*pool, kManyRows).has_value());
    }
    c.spoil(env);
    // The mode is noted before it is changed: one case takes away all permissions, and the file
    // needs 0600 for a moment to be read for the hash. The spoiled mode is put back before the
    // open, or the permission cases would test nothing.
    const auto mode_before = mode_of(env.db_path());
    std::string before;
    if (fs::is_regular_file(env.db_path())) {
      fs::permissions(env.db_path(), fs::perms(0600));
      before = sha256_hex(env.db_path());
      fs::permissions(env.db_path(), fs::perms(mode_before));
    }

    auto pool = env.open();
    ASSERT_FALSE(pool.has_value());
    // The description takes the context as well as the error, so it is given the same environment
    // in which the open failed.
    const auto notice = database::describe_open_failure(pool.error(), env.context());
    EXPECT_EQ(notice.cause, c.cause) << pool.error().message << " / " << notice.reason;
    EXPECT_NE(notice.reason.find(c.reason_has), std::string::npos) << notice.reason;
    EXPECT_FALSE(notice.advice.empty());
    EXPECT_EQ(notice.location, env.db_path().string());

    // A successful open would have set 0600; a failed one has to leave even the permissions as
    // they were.
    EXPECT_EQ(mode_of(env.db_path()), mode_before);
    // A hash is 64 characters long, so an empty text means that the path was not a regular file.
    // The folder is then checked for being still empty.
    if (!before.empty()) {
      fs::permissions(env.db_path(), fs::perms(0600));
      EXPECT_EQ(sha256_hex(env.db_path()), before);
    } else {
      EXPECT_TRUE(fs::is_empty(env.db_path()));
    }
    EXPECT_FALSE(fs::exists(env.db_path().string() + ".cipher.tmp"));
  }
}

TEST(DatabaseOpen, FailuresBeforeTheFileGiveTheirPlainReason) {
  DatabaseEnv env;
  auto context = env.context();
  context.data_dir.reset();
  // Without a data folder there is no path to name, so the location stays empty instead of showing
  // half a path.
  const auto no_dir = database::describe_open_failure(database::init(context).error(), context);
  EXPECT_EQ(no_dir.cause, database::OpenFailureCause::NoDataDir);
  EXPECT_EQ(no_dir.location, "");

  // A file where the data folder should be.
  fs::create_directories(env.data_dir().parent_path());
  write_text(env.data_dir(), "x");
  const auto folder = database::describe_open_failure(env.open().error(), env.context());
  EXPECT_EQ(folder.cause, database::OpenFailureCause::FolderUnusable);
  EXPECT_EQ(read_text(env.data_dir()), "x");
}

// A page damaged while the file is in use: every statement that reaches it fails with the one
// kind the interface tells in plain words, the others still work.
TEST(DatabaseOpen, APageDamagedLaterFailsAsDamaged) {
  DatabaseEnv env;
  {
    auto pool = env.open_ok();
    ASSERT_NE(pool, nullptr);
    ASSERT_TRUE(exec(*pool, kManyRows).has_value());
  }
  // A new pool starts with an empty page cache. The one that wrote the rows might still hold the
  // page in memory and answer without reading the damaged file.
  auto pool = env.open_ok();
  ASSERT_NE(pool, nullptr);
  {
    std::string bytes = read_text(env.db_path());
    // Start of the last page: a file of 102400 bytes has 25 pages, so (25 - 1) * 4096 = 98304. The
    // 100 bytes changed below lie within that page and leave the others whole.
    const std::size_t last_page = (bytes.size() / 4096 - 1) * 4096;
    for (std::size_t i = last_page + 100; i < last_page + 200; ++i) bytes[i] = '\x55';
    // Opened for reading and writing, the file is overwritten in place and is not truncated. The
    // pool's open connections therefore see the damage, which they would not if a new file took
    // its place.
    std::fstream(env.db_path(), std::ios::in | std::ios::out | std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Both statements have to go through the whole table, one reading and one writing, so neither
  // can get past the damaged page.
  for (const char* sql : {"SELECT count(*), sum(length(value)) FROM key_value_store",
                          "UPDATE key_value_store SET value = 'x'"}) {
    SCOPED_TRACE(sql);
    auto failed = exec(*pool, sql);
    ASSERT_FALSE(failed.has_value());
    // SQLite's extended codes carry the primary code in the low 8 bits, for example 267 & 0xff =
    // 11, which is SQLITE_CORRUPT. An error without a code becomes 0 and fails the expectation.
    const int primary = failed.error().code.value_or(0) & 0xff;
    EXPECT_TRUE(primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) << failed.error().message;
  }
  EXPECT_TRUE(exec(*pool, "SELECT count(*) FROM user_stats").has_value());
}

// The conversion's temporary file exists only while a conversion runs.
TEST(DatabaseOpen, NoStartLeavesTheTemporaryFile) {
  DatabaseEnv env;
  const std::string tmp = env.db_path().string() + ".cipher.tmp";
  { ASSERT_NE(env.open_ok(), nullptr); }
  EXPECT_FALSE(fs::exists(tmp));
  { ASSERT_NE(env.open_ok(), nullptr); }
  EXPECT_FALSE(fs::exists(tmp));

  DatabaseEnv plain;
  plain.plant_plain_db("plain_v1.sql");
  { ASSERT_NE(plain.open_ok(), nullptr); }
  EXPECT_FALSE(fs::exists(plain.db_path().string() + ".cipher.tmp"));
}

TEST(DatabaseOpen, OlderFilesEvolve) {
  DatabaseEnv env;
  env.plant_plain_db("plain_v1.sql");
  {
    auto pool = env.open_ok();
    ASSERT_NE(pool, nullptr);
    // The old focus_sessions gained the ten later columns, in the order of a new file.
    std::string columns;
    auto connection = pool->acquire();
    for (const auto& line : rows(**connection, "PRAGMA table_info(focus_sessions)"))
      columns += "focus_sessions column " + line + "\n";
    std::string golden_columns;
    std::istringstream golden(read_text(fixtures_dir() / "schema.golden"));
    for (std::string line; std::getline(golden, line);)
      if (line.starts_with("focus_sessions column ")) golden_columns += line + "\n";
    EXPECT_EQ(columns, golden_columns);
    // The old rows have no values for the new columns, so these results come from the defaults
    // with which the columns were added.
    EXPECT_EQ(rows(**connection,
                   "SELECT target_duration_minutes, elapsed_offset_seconds, is_paused FROM "
                   "focus_sessions ORDER BY id"),
              (std::vector<std::string>{"25|0|0", "25|0|0"}));
    EXPECT_EQ(rows(**connection, "SELECT symptom_type FROM symptom_entries ORDER BY id"),
              (std::vector<std::string>{"hyperactivity", "inattention"}));
    // The first open's re-baseline credited the old ended sessions, a new adjustment generation.
    EXPECT_EQ(rows(**connection, "SELECT level, total_xp, adjust_gen, points FROM user_stats"),
              (std::vector<std::string>{"1|0|1|120"}));
    // Legacy subtasks all at 0 are numbered by creation, then by id.
    EXPECT_EQ(rows(**connection,
                   "SELECT id || '=' || position FROM tasks WHERE parent_id IS NOT NULL ORDER BY "
                   "position"),
              (std::vector<std::string>{"c=0", "a=1", "b=2"}));

    // The user reorders to b, c, a and the seeds' rows go away.
    ASSERT_TRUE((*connection)
                    ->exec("UPDATE tasks SET position = CASE id WHEN 'b' THEN 0 WHEN 'c' THEN 1 "
                           "WHEN 'a' THEN 2 END WHERE parent_id IS NOT NULL;"
                           "DELETE FROM user_stats; DELETE FROM settings;")
                    .has_value());
  }
  // The second open must leave the order alone: the positions are no longer all 0, so the
  // numbering by creation may not run again. Run regardless, it would bring back c, a, b.
  auto pool = env.open_ok();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(column(*pool, "SELECT id FROM tasks WHERE parent_id IS NOT NULL ORDER BY position"),
            (std::vector<std::string>{"b", "c", "a"}));
  // The deleted rows are planted again with their starting values. The 120 points went with the
  // old row and do not return, which shows that this is a new row and not a restored one.
  EXPECT_EQ(one(*pool, "SELECT points || '|' || level FROM user_stats WHERE id = 1"), "0|1");
  EXPECT_EQ(one(*pool, "SELECT data FROM settings WHERE id = 1"), "{}");
}

}  // namespace
}  // namespace lumenwick::test

// The vendored SQLCipher build: version, the SQL features the queries rely on, and that a key
// really encrypts the file and is really checked.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

using lumenwick::test::TempDir;

// 64 hex digits, thus 32 bytes: the length SQLCipher takes as a raw key, used directly without
// deriving it from a passphrase.
constexpr const char* kKeyA = "2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99";
constexpr const char* kKeyB = "7F1D3C5B9A2E4F6081726354A5B6C7D8E9F00112233445566778899AABBCCDDE";

// Holds one connection for the length of a scope. The tests use blocks to close a file and open it
// again, so that each block starts without a key or cached pages from the one before.
class Db {
 public:
  // Opening does not read the file yet, so an encrypted one opens without complaint. EXPECT is
  // used because ASSERT returns from its function, which does not compile in a constructor.
  explicit Db(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK); }
  ~Db() { sqlite3_close(m_db); }

  // Has to come before any statement that touches the file, since the key must be set when the
  // first page is read or written.
  void key(const char* hex) { exec(std::string("PRAGMA key = \"x'") + hex + "'\""); }

  // Runs SQL; returns the result code and fills rows with the first column of each row.
  int run(const std::string& sql, std::vector<std::string>* rows = nullptr) {
    char* err = nullptr;
    // The lambda captures nothing, so it converts to the C callback type, and the row vector
    // travels through the void pointer. An SQL NULL is stored as an empty string; returning 0 lets
    // the query go on.
    const int rc = sqlite3_exec(
        m_db, sql.c_str(),
        [](void* out, int, char** values, char**) {
          if (out)
            static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
          return 0;
        },
        rows, &err);
    // Copied before the buffer is freed, and replaced on each run, so last_error speaks of the
    // latest statement alone.
    m_last_error = err ? err : "";
    sqlite3_free(err);
    return rc;
  }
  // A failure ends this helper but not the calling test, which goes on with its next line.
  void exec(const std::string& sql) {
    ASSERT_EQ(run(sql), SQLITE_OK) << sql << ": " << m_last_error;
  }
  // Gives an empty string both for no row and for NULL, so compare it with non-empty values.
  std::string one(const std::string& sql) {
    std::vector<std::string> rows;
    EXPECT_EQ(run(sql, &rows), SQLITE_OK) << sql << ": " << m_last_error;
    return rows.empty() ? "" : rows.front();
  }
  int extended_errcode() const { return sqlite3_extended_errcode(m_db); }
  const std::string& last_error() const { return m_last_error; }

 private:
  sqlite3* m_db = nullptr;
  std::string m_last_error;
};

// The buffer starts as zeros, so a missing or short file yields zeros where nothing was read.
std::string header(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(16, '\0');
  in.read(bytes.data(), 16);
  return bytes;
}

TEST(SqlcipherSmoke, VersionsAndSqlFeatures) {
  TempDir dir;
  Db db((dir / "plain.db").string());
  EXPECT_EQ(db.one("PRAGMA cipher_version"), "4.5.5 community");
  EXPECT_EQ(db.one("SELECT sqlite_version()"), "3.42.0");

  db.exec("CREATE TABLE t(k TEXT PRIMARY KEY, n INTEGER)");
  db.exec("INSERT INTO t VALUES ('a', 1), ('b', 2)");
  // The key 'a' exists, so its row is updated: 1 + 5 = 6.
  db.exec("INSERT INTO t VALUES ('a', 5) ON CONFLICT(k) DO UPDATE SET n = n + excluded.n");
  EXPECT_EQ(db.one("SELECT n FROM t WHERE k = 'a'"), "6");
  // With n at 6 for a and 2 for b, descending order ranks a first, and listing by k gives "1,2".
  // The original value 1 for a would have given "2,1".
  EXPECT_EQ(db.one("SELECT group_concat(r) FROM (SELECT ROW_NUMBER() OVER (ORDER BY n DESC) AS r,"
                   " k FROM t ORDER BY k)"),
            "1,2");
}

TEST(SqlcipherSmoke, RawKeyEncryptsAndIsChecked) {
  TempDir dir;
  const std::string path = (dir / "keyed.db").string();
  {
    Db db(path);
    db.key(kKeyA);
    db.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('kept')");
  }
  // The explicit length 16 keeps the final NUL, which belongs to the plain SQLite file signature;
  // without it the strings would differ in size and the check could not fail.
  EXPECT_NE(header(path), std::string("SQLite format 3\0", 16));
  {
    Db db(path);
    db.key(kKeyA);
    EXPECT_EQ(db.one("SELECT v FROM t"), "kept");
  }
  {
    // The key pragma itself never fails; the first read does.
    Db db(path);
    db.key(kKeyB);
    EXPECT_EQ(db.run("SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
    EXPECT_EQ(db.last_error(), "file is not a database");
    EXPECT_EQ(db.extended_errcode(), SQLITE_NOTADB);
  }
}

TEST(SqlcipherSmoke, ExportConvertsAPlainFile) {
  TempDir dir;
  const std::string plain = (dir / "plain.db").string();
  const std::string encrypted = (dir / "encrypted.db").string();
  {
    Db db(plain);
    db.exec("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3)");
    // The key applies to the attached file alone; the main database stays plain. The export then
    // copies schema and rows from main into it.
    db.exec("ATTACH DATABASE '" + encrypted + "' AS encrypted KEY \"x'" + kKeyA + "'\"");
    db.exec("SELECT sqlcipher_export('encrypted')");
    db.exec("DETACH DATABASE encrypted");
  }
  {
    Db db(encrypted);
    db.key(kKeyA);
    EXPECT_EQ(db.one("SELECT group_concat(v) FROM t"), "1,2,3");
  }
  {
    // No key is set here, and the failure shows that the exported file is really encrypted.
    Db db(encrypted);
    EXPECT_EQ(db.run("SELECT count(*) FROM t"), SQLITE_NOTADB);
  }
}

}  // namespace

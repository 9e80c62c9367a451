// The account key's three places: cache, secret store and the wrapped database copy.
#include "desktop/services/encryption/account_key_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/encryption/local_wrap.hpp"
#include "core/util/line_sink.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

using desktop::AccountKeyStore;
using encryption::AccountKey;
using Op = FakeSecretStore::Op;

// 32 consecutive byte values from fill up: key_of(0x10) is 0x10 to 0x2f. Distinct bytes make a
// shifted or cut key unequal. The cast would wrap for a fill above 0xe0.
AccountKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(fill + i);
  return AccountKey(std::span<const std::uint8_t, 32>(bytes));
}

// Two keys that differ in every byte, so the key a load returns tells which place it came from.
const AccountKey kDbKey = key_of(0x10);
const AccountKey kKeyringKey = key_of(0xa0);

// One device: its database (with a statement counter), its secret store, the stderr lines, and
// a key store per "process".
class KeyStoreWorld {
 public:
  // The sink goes in first, so anything database::init prints to stderr would count as a line of
  // the case too. The observer is also in place before init, which is why the test compares
  // differences and not totals.
  KeyStoreWorld() {
    m_previous_sink = util::set_line_sink([this](util::Stream stream, std::string_view text) {
      if (stream == util::Stream::Err) m_lines.emplace_back(text);
    });
    auto context = m_env.context();
    context.pool.observer = [this](std::string_view) { ++m_statements; };
    auto pool = database::init(context);
    EXPECT_TRUE(pool.has_value()) << pool.error().message;
    if (pool) m_pool = *pool;
    m_process = new_process();
  }
  ~KeyStoreWorld() { util::set_line_sink(m_previous_sink); }

  std::unique_ptr<AccountKeyStore> new_process() {
    return std::make_unique<AccountKeyStore>(m_secrets, m_env.context().machine_id);
  }
  // A restart: the cache is gone, both stores stay.
  void restart() { m_process = new_process(); }

  AccountKeyStore& keys() { return *m_process; }
  database::Pool* pool() { return m_pool.get(); }
  FakeSecretStore& secrets() { return m_secrets; }
  const std::vector<std::string>& lines() const { return m_lines; }
  int statements() const { return m_statements; }

  void put_secret(const std::string& text) {
    m_secrets.put(desktop::kAccountKeyService, desktop::kAccountKeyEntry, text);
  }
  std::optional<std::string> secret() const {
    return m_secrets.peek(desktop::kAccountKeyService, desktop::kAccountKeyEntry);
  }

  // The database copy exactly as given.
  void put_row(const std::string& value) {
    // ASSERT leaves only this helper; the loop at the end checks HasFatalFailure to stop a badly
    // arranged case.
    ASSERT_TRUE(database::set_key_value(*m_pool, "encryption_account_key", value).has_value());
  }
  void put_wrapped_row(const std::string& plain) {
    put_row(encryption::local_wrap(plain, m_env.context().machine_id).value());
  }
  void put_row_wrapped_elsewhere(const std::string& plain) {
    // local_wrap binds the text to the machine id, so a copy wrapped under another id does not
    // unwrap on this device. The second path names a file that does not exist. The folder may go
    // at return because wrapping is done by then.
    TempDir other;
    write_text(other / "machine-id", "fedcba9876543210fedcba9876543210\n");
    put_row(encryption::local_wrap(plain, {other / "machine-id", other / "none"}).value());
  }
  std::optional<std::string> row() {
    return database::get_key_value(*m_pool, "encryption_account_key").value();
  }
  std::optional<std::string> unwrapped_row() {
    auto stored = row();
    if (!stored) return std::nullopt;
    return encryption::local_unwrap(*stored, m_env.context().machine_id).value();
  }

 private:
  DatabaseEnv m_env;
  FakeSecretStore m_secrets;  // apart from the database key's store, so its counts are ours
  std::shared_ptr<database::Pool> m_pool;
  std::unique_ptr<AccountKeyStore> m_process;
  util::LineSink m_previous_sink;
  std::vector<std::string> m_lines;
  std::atomic<int> m_statements = 0;
};

using LoadResult = util::Result<std::optional<AccountKey>>;

// Each case gets a fresh world. arrange fills the places, act runs the step and ends in a load,
// and the loop compares the key or error, the stderr lines and the number of secret-store reads.
// Taken together the cases fix the order of a load: cache, then database copy, then secret store.
TEST(AccountKeyStore, WhereTheKeyComesFrom) {
  const std::string db_hex = kDbKey.key().hex();
  const std::string keyring_hex = kKeyringKey.key().hex();

  const struct {
    const char* name;
    std::function<void(KeyStoreWorld&)> arrange;
    // The step under test; it ends with the load whose result is checked.
    std::function<LoadResult(KeyStoreWorld&)> act;
    // Empty together with an empty expected_error means the load succeeds and finds no key.
    std::optional<AccountKey> expected_key;
    std::optional<std::string> expected_error;
    std::vector<std::string> expected_lines;  // over arrange and act
    int expected_secret_reads;                // during act
    std::optional<int> expected_statements;   // during act, when it matters
    std::function<void(KeyStoreWorld&)> check;
  } cases[] = {
      {"a stored key is served from the cache",
       [](KeyStoreWorld& w) {
         // Storing fills the cache and both lasting places. Zero reads and zero statements in act
         // then show that the cache alone answered.
         ASSERT_TRUE(w.keys().store_account_key(kDbKey, w.pool()).has_value());
       },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(w.pool()); },
       kDbKey,
       {},
       {},
       0,
       0,
       [&](KeyStoreWorld& w) {
         EXPECT_EQ(w.secret(), db_hex);
         EXPECT_TRUE(w.row().value().starts_with("$LWRAP1:"));
         EXPECT_EQ(w.unwrapped_row(), db_hex);
       }},
      {"a new process prefers the database copy",
       [&](KeyStoreWorld& w) {
         w.put_wrapped_row(db_hex);
         w.put_secret(keyring_hex);
       },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(w.pool()); },
       kDbKey,
       {},
       {"[Encryption] Loaded key from SQLite fallback"},
       0,
       {},
       {}},
      {"an unwrapped row is returned and rewritten wrapped",
       [&](KeyStoreWorld& w) { w.put_row(db_hex); },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(w.pool()); },
       kDbKey,
       {},
       {"[Encryption] Loaded key from SQLite fallback"},
       0,
       {},
       [&](KeyStoreWorld& w) {
         // The row was planted as bare hex, so this prefix can only come from the load, which
         // rewrote it with the same key inside.
         EXPECT_TRUE(w.row().value().starts_with("$LWRAP1:"));
         EXPECT_EQ(w.unwrapped_row(), db_hex);
       }},
      {"a copy wrapped on another machine falls through to the secret store",
       [&](KeyStoreWorld& w) {
         // A copy that does not unwrap is no error and prints nothing: the load goes on and makes
         // its one secret-store read.
         w.put_row_wrapped_elsewhere(db_hex);
         w.put_secret(keyring_hex);
       },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(w.pool()); },
       kKeyringKey,
       {},
       {},
       1,
       {},
       {}},
      {"an unreachable secret store still leaves the database copy for the next run",
       [](KeyStoreWorld& w) {
         // One lasting copy is enough for store_account_key to succeed, so the failed keyring
         // write shows up only on stderr. After the restart the row is the only place left that
         // can answer.
         w.secrets().make_unreachable("no bus");
         ASSERT_TRUE(w.keys().store_account_key(kDbKey, w.pool()).has_value());
         w.restart();
       },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(w.pool()); },
       kDbKey,
       {},
       {"[Encryption] Keyring write failed: no bus, using cache only",
        "[Encryption] Loaded key from SQLite fallback"},
       0,
       {},
       {}},
      {"with neither place writable the key lives on in the cache",
       [](KeyStoreWorld& w) { w.secrets().make_unreachable("no bus"); },
       [](KeyStoreWorld& w) {
         // Without a pool and without a secret store nothing lasting is written, so the call
         // fails. The key still entered the cache, and the load gets it from there.
         const auto stored = w.keys().store_account_key(kDbKey, nullptr);
         EXPECT_EQ(stored.error().message,
                   "Could not persist the encryption key to the keychain or local storage");
         return w.keys().load_account_key(nullptr);
       },
       kDbKey,
       {},
       {"[Encryption] Keyring write failed: no bus, using cache only"},
       0,
       {},
       {}},
      {"a failed database copy is reported; the secret store holds the key",
       [](KeyStoreWorld& w) {
         // Without the table the write fails, and so does the lookup after the restart. Only the
         // write is reported; the failed lookup passes silently to the secret store.
         auto connection = w.pool()->acquire();
         ASSERT_TRUE((*connection)->exec("DROP TABLE key_value_store").has_value());
       },
       [](KeyStoreWorld& w) {
         EXPECT_TRUE(w.keys().store_account_key(kKeyringKey, w.pool()).has_value());
         w.restart();
         return w.keys().load_account_key(w.pool());
       },
       kKeyringKey,
       {},
       {"[Encryption] SQLite key write failed: no such table: key_value_store (code: 1)"},
       1,
       {},
       {}},
      {"a secret-store key of 62 digits fails the load",
       [&](KeyStoreWorld& w) { w.put_secret(keyring_hex.substr(0, 62)); },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(w.pool()); },
       {},
       "Stored key has invalid length",
       {},
       1,
       {},
       {}},
      {"a database copy of 62 digits is passed over",
       [&](KeyStoreWorld& w) {
         // 62 digits make 31 bytes, one short of a key. Here a wrong length moves the load on to
         // the secret store, while the same length in the secret store, the last place asked, is
         // an error.
         w.put_wrapped_row(db_hex.substr(0, 62));
         w.put_secret(keyring_hex);
       },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(w.pool()); },
       kKeyringKey,
       {},
       {},
       1,
       {},
       {}},
      {"a database copy that is not hex fails the load",
       [&](KeyStoreWorld& w) {
         // The length is right but the digits are not, and that ends the load: the error names
         // index 0, the first z, and the good key in the secret store is not read.
         w.put_wrapped_row(std::string(64, 'z'));
         w.put_secret(keyring_hex);
       },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(w.pool()); },
       {},
       "invalid character at 0",
       {},
       0,
       {},
       {}},
      {"a secret-store key that is not hex fails the load",
       [&](KeyStoreWorld& w) { w.put_secret(keyring_hex.substr(0, 63)); },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(nullptr); },
       {},
       "odd number of digits at 62",
       {},
       1,
       {},
       {}},
      {"an unreadable secret store means no key",
       [](KeyStoreWorld& w) { w.secrets().fail(Op::Get, "locked"); },
       [](KeyStoreWorld& w) { return w.keys().load_account_key(w.pool()); },
       {},
       {},
       {"[Encryption] Keyring read failed: locked"},
       1,
       {},
       {}},
      {"deleting nothing succeeds silently",
       {},
       [](KeyStoreWorld& w) {
         // No row and no entry is a normal state for a delete, so nothing is printed. The load
         // after it has an empty cache and no database and asks the secret store once.
         w.keys().delete_account_key(w.pool());
         return w.keys().load_account_key(nullptr);
       },
       {},
       {},
       {},
       1,
       {},
       {}},
      {"a delete has removed the row when it returns",
       [](KeyStoreWorld& w) {
         ASSERT_TRUE(w.keys().store_account_key(kDbKey, w.pool()).has_value());
       },
       [](KeyStoreWorld& w) {
         w.keys().delete_account_key(w.pool());
         // Checked right after the delete, before the load. The single secret-store read that
         // follows shows the cache was emptied as well.
         EXPECT_EQ(w.row(), std::nullopt);
         return w.keys().load_account_key(w.pool());
       },
       {},
       {},
       {},
       1,
       {},
       [](KeyStoreWorld& w) { EXPECT_EQ(w.secret(), std::nullopt); }},
      {"a failed secret-store delete is reported, the other copies still go",
       [](KeyStoreWorld& w) {
         ASSERT_TRUE(w.keys().store_account_key(kDbKey, w.pool()).has_value());
         w.secrets().fail(Op::Remove, "locked");
       },
       [](KeyStoreWorld& w) {
         w.keys().delete_account_key(w.pool());
         w.secrets().heal();
         w.restart();
         // The entry that could not be removed brings the key back. The check afterwards finds the
         // row still missing: a load from the secret store does not write the key back to the
         // database.
         return w.keys().load_account_key(w.pool());
       },
       kDbKey,
       {},
       {"[Encryption] Failed to delete keyring entry: locked"},
       1,
       {},
       [](KeyStoreWorld& w) { EXPECT_EQ(w.row(), std::nullopt); }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyStoreWorld world;
    // An empty std::function throws when called, and a case may leave arrange or check out.
    if (c.arrange) c.arrange(world);
    // ASSERT inside a lambda returns only from the lambda, so the test is stopped here.
    if (::testing::Test::HasFatalFailure()) return;
    const int reads_before = world.secrets().calls(Op::Get);
    const int statements_before = world.statements();

    const auto loaded = c.act(world);

    if (c.expected_error) {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().message, *c.expected_error);
    } else {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
      EXPECT_EQ(*loaded, c.expected_key);
    }
    EXPECT_EQ(world.lines(), c.expected_lines);
    EXPECT_EQ(world.secrets().calls(Op::Get) - reads_before, c.expected_secret_reads);
    if (c.expected_statements) {
      EXPECT_EQ(world.statements() - statements_before, *c.expected_statements);
    }
    // Last, because check may read the row and so run statements of its own.
    if (c.check) c.check(world);
  }
}

}  // namespace
}  // namespace lumenwick::test

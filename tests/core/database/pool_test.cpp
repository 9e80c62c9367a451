// The keyed pool and the SQLite layer on real encrypted files: hand-out order, time-outs,
// replacement of old connections, keying and foreign keys, and the error texts.
#include "core/database/pool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_umask.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;

// Every call gives the same bytes, so a file written through one pool opens again through another.
// Byte i is i * 7: 0, 7, 14 and so on.
encryption::Key32 test_key() {
  encryption::Key32 key;
  for (std::size_t i = 0; i < key.kSize; ++i) key.mutable_bytes()[i] = static_cast<uint8_t>(i * 7);
  return key;
}

// GoogleTest builds a fresh fixture for each test, so the directory and the clock are shared by
// the pools of one test but not between tests. A pool held in a test body is released before these
// members go, which matters because its options point at the clock.
class DatabasePool : public ::testing::Test {
 protected:
  // Calls within one test open the same file with the same key, which is how a test gets a second
  // pool on existing data. If creation fails, the failure is recorded and null comes back.
  std::shared_ptr<database::Pool> make_pool(std::size_t max_connections = 1,
                                            database::StatementObserver observer = {}) {
    database::PoolOptions options;
    options.path = (m_dir / "pool.db").string();
    options.key = test_key();
    options.max_connections = max_connections;
    // Time-outs measured on this clock pass only when a test advances it, so minutes of idling
    // cost no real time.
    options.clock = &m_clock;
    options.observer = std::move(observer);
    auto pool = database::Pool::create(std::move(options));
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
    // function has to return one.
    EXPECT_TRUE(pool.has_value()) << pool.error().message;
    return pool ? *pool : nullptr;
  }

  // Spins until at least this many threads are queued in acquire. Call it after starting the
  // threads and before handing a connection back or advancing the clock. It has no limit of its
  // own, so a thread that never queues leaves it looping.
  static void wait_for_waiters(database::Pool& pool, std::size_t count) {
    while (pool.waiter_count() < count) std::this_thread::yield();
  }

  TempDir m_dir;
  FakeClock m_clock;
};

TEST_F(DatabasePool, CreationOpensOneConnection) {
  auto pool = make_pool(5);
  // Five is only the ceiling: one connection is opened up front.
  EXPECT_EQ(pool->opened_count(), 1);
  EXPECT_EQ(pool->idle_count(), 1u);
}

TEST_F(DatabasePool, WaitersAreServedInArrivalOrder) {
  auto pool = make_pool(1);
  // Taking the only connection forces every thread below to queue.
  auto held = pool->acquire();
  ASSERT_TRUE(held.has_value());

  std::mutex mutex;
  std::vector<int> served;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      auto connection = pool->acquire();
      ASSERT_TRUE(connection.has_value()) << connection.error().message;
      // The lock is declared after the connection, so it is released first and the connection goes
      // back last. With one connection in the pool, each push therefore happens before the next
      // waiter is served, and the vector records the order of lending.
      std::lock_guard lock(mutex);
      served.push_back(i);
    });
    // The next thread starts only once this one is in the queue, so the arrival order 0, 1, 2 is
    // fixed here and not left to the scheduler.
    wait_for_waiters(*pool, static_cast<std::size_t>(i + 1));
  }
  *held = database::PooledConnection();  // back to the pool: the first waiter gets it
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2}));
  // The same connection went through all three threads.
  EXPECT_EQ(pool->opened_count(), 1);
}

TEST_F(DatabasePool, AWaiterTimesOut) {
  auto pool = make_pool(1);
  auto held = pool->acquire();
  ASSERT_TRUE(held.has_value());
  // Starts out as an error with a text of its own, so the message check below fails if the thread
  // never stored a result.
  util::Result<database::PooledConnection> waited = std::unexpected(util::Error{"not run"});
  std::thread waiter([&] { waited = pool->acquire(); });
  wait_for_waiters(*pool, 1);
  // Moving the fake clock wakes nobody, so each step is followed by wake_waiters to make the
  // waiter look at the time again. The steps add up to 29 + 1 = 30 seconds, by which acquire has
  // to have given up.
  m_clock.advance(29s);
  pool->wake_waiters();
  m_clock.advance(1s);
  pool->wake_waiters();
  // Joining first makes the other thread's write to the result visible here.
  waiter.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().message, database::kPoolTimedOut);
  // A waiter that gave up has to leave the queue, or a connection handed back later could be meant
  // for a thread that is gone.
  EXPECT_EQ(pool->waiter_count(), 0u);
  // The held connection still goes back and is handed out again.
  *held = database::PooledConnection();
  EXPECT_TRUE(pool->acquire().has_value());
}

TEST_F(DatabasePool, OldConnectionsAreReplaced) {
  // The pauses 599 and 600 put the idle limit at exactly 600 seconds, with the limit itself
  // counting as past. Pauses of 500 never reach it, so only age can replace those connections:
  // three make 1500 seconds and keep the connection, the fourth makes 2000 and replaces it.
  const struct {
    const char* name;
    std::vector<std::chrono::seconds> pauses;  // between hand-backs and the next acquire
    int opened;
  } cases[] = {
      {"idle just under the time-out", {599s}, 1},
      {"idle past the time-out", {600s}, 2},
      {"in use past its lifetime", {500s, 500s, 500s, 500s}, 2},
      {"in use under its lifetime", {500s, 500s, 500s}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file and pool per case start the counts afresh. The clock runs on from case to case,
    // which does no harm because only the time since the pool was made matters.
    TempDir dir;
    database::PoolOptions options;
    options.path = (dir / "pool.db").string();
    options.key = test_key();
    options.clock = &m_clock;
    auto pool = database::Pool::create(std::move(options));
    ASSERT_TRUE(pool.has_value());
    for (auto pause : c.pauses) {
      // The connection lies idle during the pause, since the one acquired in the previous round
      // went back at the end of the loop body.
      m_clock.advance(pause);
      auto connection = (*pool)->acquire();
      ASSERT_TRUE(connection.has_value());
      // A replacement has to be usable too, not merely counted.
      EXPECT_TRUE((*connection)->exec("SELECT 1").has_value());
    }
    EXPECT_EQ((*pool)->opened_count(), c.opened);
    // Every connection but the current one has been closed, so a replaced one does not linger.
    EXPECT_EQ((*pool)->closed_count(), c.opened - 1);
  }
}

TEST_F(DatabasePool, TheConnectionHandedBackLastIsLentFirstAndIdleOnesCloseInTime) {
  auto pool = make_pool(3);
  auto first = pool->acquire();
  auto second = pool->acquire();
  auto third = pool->acquire();
  ASSERT_TRUE(first && second && third);
  // The handles are kept only to tell the connections apart. The first is closed further down, so
  // its pointer may be compared afterwards but not used.
  sqlite3* const first_handle = (*first)->handle();
  sqlite3* const third_handle = (*third)->handle();
  *first = database::PooledConnection();
  // The first connection has now been idle for 300 seconds when the other two go back, which sets
  // its time-out 300 seconds ahead of theirs.
  m_clock.advance(300s);
  *second = database::PooledConnection();
  *third = database::PooledConnection();
  {
    // Its page cache is the one still current.
    auto again = pool->acquire();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->handle(), third_handle);
  }
  EXPECT_EQ(pool->idle_count(), 3u);
  EXPECT_EQ(pool->closed_count(), 0);

  // Past the first one's time-out, the next hand-back closes it alone.
  m_clock.advance(300s);
  {
    // At 600 seconds the first connection has reached its idle limit while the other two stand at
    // 300. This acquire takes the third again, and the end of the scope hands it back.
    auto again = pool->acquire();
    ASSERT_TRUE(again.has_value());
    EXPECT_NE((*again)->handle(), first_handle);
  }
  // The counts are read after the inner scope because the closing happens at the hand-back. The
  // second and third remain, and nothing was opened in place of the first.
  EXPECT_EQ(pool->idle_count(), 2u);
  EXPECT_EQ(pool->closed_count(), 1);
  EXPECT_EQ(pool->opened_count(), 3);
}

// Masking with 07777 drops the file type and keeps the permission bits. If stat fails the result
// is 0, so a missing file fails a comparison with 0600 instead of slipping through.
unsigned mode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The file and what SQLite keeps beside it hold personal data, whatever mode the umask would
// give new files. SQLite makes the journal files itself, with the main file's mode.
TEST_F(DatabasePool, TheFileAndTheJournalsSqliteMakesBesideItAreOwnerOnly) {
  // This umask removes only write access for group and others: a file created with 0666 would end
  // up as 0644. A mode of 0600 therefore cannot be the umask's doing.
  const ScopedUmask umask(022);
  const struct {
    const char* journal_mode;
    std::vector<const char*> side_files;  // present while a write transaction is open
  } cases[] = {
      {"DELETE", {"-journal"}},
      {"WAL", {"-wal", "-shm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal_mode);
    TempDir dir;
    database::PoolOptions options;
    options.path = (dir / "pool.db").string();
    options.key = test_key();
    // The options are copied, not moved, because the path is read again below.
    auto pool = database::Pool::create(options);
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    auto connection = (*pool)->acquire();
    ASSERT_TRUE(connection.has_value());
    // The journal mode is set first, since SQLite does not switch to or from WAL inside a
    // transaction. The insert stays uncommitted so that the side files exist while their modes are
    // checked.
    ASSERT_TRUE((*connection)
                    ->exec(std::string("PRAGMA journal_mode = ") + c.journal_mode +
                           "; CREATE TABLE t (v); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)")
                    .has_value());
    EXPECT_EQ(mode_of(options.path), 0600u);
    for (const char* suffix : c.side_files) {
      SCOPED_TRACE(suffix);
      ASSERT_TRUE(std::filesystem::exists(options.path + suffix));
      EXPECT_EQ(mode_of(options.path + suffix), 0600u);
    }
    // The commit comes after the checks: in DELETE mode it removes the journal file.
    ASSERT_TRUE((*connection)->exec("COMMIT").has_value());
  }
}

// Files an earlier version left readable by others lose that access when the pool opens them.
TEST_F(DatabasePool, LooseFilesLeftBeforeAreTightenedAtOpen) {
  const struct {
    const char* journal_mode;
    std::vector<const char*> side_files;  // left after the write, the first connection open
  } cases[] = {
      {"WAL", {"-wal", "-shm"}},
      {"PERSIST", {"-journal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal_mode);
    TempDir dir;
    database::PoolOptions options;
    options.path = (dir / "pool.db").string();
    options.key = test_key();
    // This pool and its connection stay open to the end of the case. SQLite normally deletes the
    // WAL and its index when the last connection closes, which would leave nothing to loosen.
    auto earlier = database::Pool::create(options);
    ASSERT_TRUE(earlier.has_value()) << earlier.error().message;
    auto connection = (*earlier)->acquire();
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE((*connection)
                    ->exec(std::string("PRAGMA journal_mode = ") + c.journal_mode +
                           "; CREATE TABLE t (v); INSERT INTO t VALUES (1)")
                    .has_value());
    std::vector<std::string> files = {options.path};
    for (const char* suffix : c.side_files) files.push_back(options.path + suffix);
    for (const auto& file : files) {
      ASSERT_TRUE(std::filesystem::exists(file)) << file;
      // Without further options this call replaces the whole mode, so each file really is 0644
      // before the second pool opens it.
      std::filesystem::permissions(file, std::filesystem::perms(0644));
    }

    auto pool = database::Pool::create(options);
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    for (const auto& file : files) EXPECT_EQ(mode_of(file), 0600u) << file;
    // The row still reads back, so changing the modes cost no data. The connection is a temporary
    // that lives until the whole expression is done, long enough for the query.
    EXPECT_EQ(rows(**(*pool)->acquire(), "SELECT v FROM t"), (std::vector<std::string>{"1"}));
  }
}

TEST_F(DatabasePool, EveryConnectionIsKeyedAndEnforcesForeignKeys) {
  auto pool = make_pool(5);
  std::vector<database::PooledConnection> all;
  for (int i = 0; i < 5; ++i) {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection.has_value());
    // In SQLite this setting belongs to the connection and not to the file, so each of the five
    // has to be asked.
    EXPECT_EQ(database::query_int64(**connection, "PRAGMA foreign_keys").value(), 1);
    // Keeping the connections lent makes the next acquire open a new one instead of reusing an
    // idle one.
    all.push_back(std::move(*connection));
  }
  EXPECT_EQ(pool->opened_count(), 5);
  // A sixth user waits, and times out once the clock has passed the acquire time-out.
  std::thread waiter([&] { EXPECT_FALSE(pool->acquire().has_value()); });
  // The waiter has to be queued before the clock moves. If it arrived later, its 30 seconds would
  // start after the advance, nothing would move the clock again, and the join would hang.
  wait_for_waiters(*pool, 1);
  m_clock.advance(30s);
  pool->wake_waiters();
  waiter.join();
}

// A real lock held by another connection, with a short busy timeout: a new connection's probe
// waits for it (and gives up after the timeout), instead of failing at once.
TEST_F(DatabasePool, NewConnectionsWaitForALockUpToTheBusyTimeout) {
  auto holder = make_pool(1);
  auto locked = holder->acquire();
  // The transaction is left open, so the lock stays held while the second pool tries to open the
  // same file.
  ASSERT_TRUE(
      (*locked)->exec("CREATE TABLE t (v); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)").has_value());
  database::PoolOptions options;
  options.path = (m_dir / "pool.db").string();
  options.key = test_key();
  options.busy_timeout = std::chrono::milliseconds(100);
  // SQLite's busy wait runs in real time, so it is measured on the steady clock and not on the
  // fixture's.
  const auto started = std::chrono::steady_clock::now();
  auto blocked = database::Pool::create(std::move(options));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message, "database is locked (code: 5)");
  // The lower bound shows that the probe waited instead of failing at once; the upper one that it
  // kept to the 100 ms set here.
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(DatabasePool, WrongKeyFailsAtCreation) {
  {
    // The table puts an encrypted page into the file, as an empty file would give a key nothing to
    // fail on. The scope ends this pool before the file is opened again.
    auto keyed = make_pool();
    ASSERT_TRUE(exec(*keyed, "CREATE TABLE t (v)").has_value());
  }
  database::PoolOptions options;
  options.path = (m_dir / "pool.db").string();
  options.key = encryption::Key32();
  auto pool = database::Pool::create(std::move(options));
  ASSERT_FALSE(pool.has_value());
  // Under the wrong key the header does not decrypt to SQLite's own, so the error is the same as
  // for a file that is no database.
  EXPECT_EQ(pool.error().message, "file is not a database (code: 26)");
}

TEST_F(DatabasePool, ErrorTextsCarryTheExtendedCode) {
  DatabaseEnv env;
  auto pool = env.open_ok();
  ASSERT_NE(pool, nullptr);
  auto connection = pool->acquire();
  ASSERT_TRUE(connection.has_value());
  // An extended code is the primary code plus a detail times 256. All three constraint failures
  // have primary code 19: 787 is 19 + 3 * 256, 1555 is 19 + 6 * 256 and 1299 is 19 + 5 * 256. The
  // missing table has just the primary code 1.
  const struct {
    const char* sql;
    const char* message;
    int code;
  } cases[] = {
      {"INSERT INTO focus_sessions (id, task_id, started_at) VALUES ('s', 'no-such-task', 'x')",
       "FOREIGN KEY constraint failed (code: 787)", 787},
      {"INSERT INTO user_stats (id) VALUES (1)",
       "UNIQUE constraint failed: user_stats.id (code: 1555)", 1555},
      {"INSERT INTO key_value_store (key, value) VALUES ('k', NULL)",
       "NOT NULL constraint failed: key_value_store.value (code: 1299)", 1299},
      {"SELECT * FROM no_such_table", "no such table: no_such_table (code: 1)", 1},
  };
  for (const auto& c : cases) {
    auto done = database::execute(**connection, c.sql);
    ASSERT_FALSE(done.has_value()) << c.sql;
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_EQ(database::error_code(done.error()), c.code);
    // The failed statement changed nothing, so the same SQL fails again in the same way, and both
    // routes have to give the same text.
    auto via_exec = (*connection)->exec(c.sql);
    ASSERT_FALSE(via_exec.has_value());
    EXPECT_EQ(via_exec.error().message, c.message);
  }
  // An error that did not come from SQLite has no code at all, which differs from 0, SQLite's code
  // for success.
  EXPECT_EQ(database::error_code(util::Error{"plain text"}), std::nullopt);
}

TEST_F(DatabasePool, BindsEachValueKind) {
  auto pool = make_pool();
  auto connection = pool->acquire();
  // The columns have no declared type, so SQLite converts nothing on insert and typeof shows the
  // kind that was bound.
  ASSERT_TRUE((*connection)->exec("CREATE TABLE t (a, b, c, d, e)").has_value());
  const std::optional<std::string> absent;
  // 1 << 40 does not fit in 32 bits, so it would come back changed if bound as a narrower integer.
  // The empty optional has to become NULL, while the empty string has to stay text.
  auto inserted =
      database::execute(**connection, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", std::int64_t{1} << 40,
                        2.5, std::string("text"), absent, std::string());
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
  EXPECT_EQ(*inserted, 1);
  EXPECT_EQ(rows(**connection,
                 "SELECT typeof(a), a, typeof(b), b, typeof(c), c, typeof(d), "
                 "typeof(e) FROM t"),
            (std::vector<std::string>{"integer|1099511627776|real|2.5|text|text|null|text"}));
}

TEST_F(DatabasePool, QueryRowsReadsRowRecords) {
  DatabaseEnv env;
  auto pool = env.open_ok();
  ASSERT_NE(pool, nullptr);
  auto connection = pool->acquire();
  ASSERT_TRUE((*connection)
                  ->exec("INSERT INTO tasks (id, title, created_at) VALUES ('t1', 'One', 'c1'), "
                         "('t2', 'Two', 'c2')")
                  .has_value());
  auto tasks = database::query_rows<database::TaskRow>(
      **connection, "SELECT * FROM tasks WHERE id >= ? ORDER BY id", std::string("t1"));
  ASSERT_TRUE(tasks.has_value()) << tasks.error().message;
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[1].title, "Two");
  // The insert names no status, so this is the value a task gets without one.
  EXPECT_EQ((*tasks)[0].status, "inbox");
  // Columns are matched by name, so a query that leaves out a field of the record is an error and
  // not a row with gaps.
  auto broken = database::query_rows<database::TaskRow>(**connection, "SELECT id FROM tasks");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "no column found for name: title");
}

TEST_F(DatabasePool, TransactionsCommitOrRollBackWhole) {
  auto pool = make_pool();
  {
    auto connection = pool->acquire();
    ASSERT_TRUE((*connection)->exec("CREATE TABLE t (v INTEGER PRIMARY KEY)").has_value());
    // The repeated 1 breaks the primary key, so the body returns an error. SQLite undoes the
    // failed INSERT by itself but leaves the transaction open, so the check below shows that
    // with_transaction ended it.
    auto failed = database::with_transaction(**connection, [](database::Connection& c) {
      return database::execute(c, "INSERT INTO t VALUES (1), (1)");
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE((*connection)->in_transaction());
    auto done = database::with_transaction(**connection, [](database::Connection& c) {
      return database::execute(c, "INSERT INTO t VALUES (2)");
    });
    ASSERT_TRUE(done.has_value());
    // Handed back inside a transaction: rolled back before anyone else gets it.
    ASSERT_TRUE((*connection)->exec("BEGIN; INSERT INTO t VALUES (3)").has_value());
  }
  auto connection = pool->acquire();
  EXPECT_FALSE((*connection)->in_transaction());
  // Only the committed 2 is there: the 1 went with the failed body and the 3 with the hand-back.
  EXPECT_EQ(rows(**connection, "SELECT v FROM t"), (std::vector<std::string>{"2"}));
}

TEST_F(DatabasePool, ObserverSeesStatementsButNeverTheKey) {
  std::mutex mutex;
  std::vector<std::string> seen;
  // The observer is in place from creation, so it can also see statements run while a connection
  // is opened. The mutex and the vector it refers to are declared before the pool and so outlive
  // it.
  auto pool = make_pool(1, [&](std::string_view sql) {
    std::lock_guard lock(mutex);
    seen.emplace_back(sql);
  });
  {
    auto connection = pool->acquire();
    ASSERT_TRUE((*connection)->exec("SELECT 42").has_value());
  }
  std::lock_guard lock(mutex);
  // Without this, the loop below would pass on an empty list and prove nothing.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "SELECT 42"), seen.end());
  for (const auto& sql : seen) {
    EXPECT_EQ(sql.find("PRAGMA key"), std::string::npos) << sql;
    EXPECT_EQ(sql.find(test_key().hex()), std::string::npos) << sql;
  }
}

}  // namespace
// A pin lends its one connection to every acquire on its thread, so writes made through the pool
// share its transaction; another thread gets another connection, a second pin is refused, and
// the transaction left open when the pin goes is rolled back.
TEST_F(DatabasePool, APinLendsItsConnectionOnItsThreadOnly) {
  // Two connections are needed: one is pinned, and with no other the second thread would wait on a
  // clock nobody advances.
  auto pool = make_pool(2);
  ASSERT_TRUE(exec(*pool, "CREATE TABLE t (v)").has_value());
  {
    auto pin = pool->pin_to_this_thread();
    ASSERT_TRUE(pin.has_value()) << pin.error().message;
    // Refused although the pool still has room for another connection: the limit is on pins.
    EXPECT_FALSE(pool->pin_to_this_thread().has_value());
    ASSERT_TRUE((*pin)->connection().exec("BEGIN IMMEDIATE").has_value());
    {
      auto lent = pool->acquire();
      ASSERT_TRUE(lent.has_value());
      // Compares the addresses of the Connection objects, so the pinned object itself must be
      // lent.
      EXPECT_EQ(&**lent, &(*pin)->connection());
      ASSERT_TRUE((*lent)->exec("INSERT INTO t VALUES (1)").has_value());
    }
    // Giving the lent connection back neither ends the transaction nor frees the connection.
    EXPECT_TRUE((*pin)->connection().in_transaction());
    std::thread other([&] {
      auto own = pool->acquire();
      ASSERT_TRUE(own.has_value());
      EXPECT_NE(&**own, &(*pin)->connection());
      // The insert is not committed, so another connection does not see it. A count of 1 would
      // mean that the thread had got into the pin's transaction.
      EXPECT_EQ(database::query_int64(**own, "SELECT COUNT(*) FROM t").value(), 0);
    });
    // The thread refers to the pin, so it has to finish before the scope releases it.
    other.join();
  }
  auto after = pool->acquire();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(database::query_int64(**after, "SELECT COUNT(*) FROM t").value(), 0);
  EXPECT_FALSE((*after)->in_transaction());
  EXPECT_TRUE(pool->pin_to_this_thread().has_value());
}

// A pin waited for goes to the waiter first: neither a pin that does not wait nor the holder
// asking again right after giving it back takes it past the waiter.
TEST_F(DatabasePool, APinWaitedForGoesToTheWaiterBeforeALaterAsker) {
  auto pool = make_pool(3);
  auto held = pool->pin_to_this_thread();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(pool->pin_waited_for());
  std::atomic<bool> waiter_pinned = false;
  std::atomic<bool> release = false;
  std::thread waiter([&] {
    auto pin = pool->pin_to_this_thread_when_free();
    ASSERT_TRUE(pin.has_value()) << pin.error().message;
    waiter_pinned = true;
    while (!release) std::this_thread::yield();
  });
  while (!pool->pin_waited_for()) std::this_thread::yield();
  // Gives back the pin itself while the variable lives on.
  held->reset();
  // The waiter's turn, whether it has pinned yet or not.
  EXPECT_FALSE(pool->pin_to_this_thread().has_value());
  // Has to come before the next call, which waits for the pin the other thread keeps until it sees
  // this flag.
  release = true;
  auto again = pool->pin_to_this_thread_when_free();
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // The flag is set while the waiter holds the pin, so finding it set here shows that the waiter's
  // turn came first.
  EXPECT_TRUE(waiter_pinned);
  waiter.join();
  EXPECT_FALSE(pool->pin_waited_for());
}

// Inside an open transaction a failing body undoes its own writes and leaves the outer
// transaction and its earlier writes as they were; a succeeding one keeps its writes.
TEST_F(DatabasePool, ATransactionInsideAnOpenOneIsASavepoint) {
  auto pool = make_pool(1);
  auto connection = pool->acquire();
  ASSERT_TRUE(connection.has_value());
  database::Connection& c = **connection;
  ASSERT_TRUE(
      c.exec("CREATE TABLE t (v UNIQUE); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)").has_value());
  auto failed = database::with_transaction(c, [](database::Connection& t) -> util::Result<void> {
    // The 2 goes in without trouble, and only the next insert fails. SQLite would undo just that
    // failing statement, so the missing 2 in the final list shows that the savepoint was rolled
    // back.
    if (auto added = t.exec("INSERT INTO t VALUES (2)"); !added) return added;
    return t.exec("INSERT INTO t VALUES (1)");  // breaks the uniqueness
  });
  EXPECT_FALSE(failed.has_value());
  EXPECT_TRUE(c.in_transaction());
  auto kept = database::with_transaction(
      c, [](database::Connection& t) { return t.exec("INSERT INTO t VALUES (3)"); });
  EXPECT_TRUE(kept.has_value());
  // The succeeding inner body did not commit anything for good; the outer transaction is still the
  // caller's to end.
  ASSERT_TRUE(c.exec("COMMIT").has_value());
  EXPECT_EQ(database::query_texts(c, "SELECT v FROM t ORDER BY v").value(),
            (std::vector<std::string>{"1", "3"}));
}

}  // namespace lumenwick::test

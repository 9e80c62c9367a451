#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/sqlite.hpp"
#include "core/encryption/hkdf.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// The pool's error when no connection comes free within the acquire time-out.
inline constexpr std::string_view kPoolTimedOut =
    "pool timed out while waiting for an open connection";

// Sees the text of every statement a pooled connection starts (a test hook).
using StatementObserver = std::function<void(std::string_view sql)>;

struct PoolOptions {
  std::string path;                      // a plain file name, created when missing
  std::optional<encryption::Key32> key;  // absent: an unkeyed file
  std::size_t max_connections = 5;
  std::chrono::nanoseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::nanoseconds max_lifetime = std::chrono::seconds(1800);
  // How long a statement waits for another connection's lock before failing as busy.
  std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
  // Wall time for the database operations' "now", monotonic time for the time-outs. Must
  // outlive the pool.
  util::Clock* clock = &util::real_clock();
  StatementObserver observer;
};

// Creates a missing database file owner-only (0600) and takes group and other access off an
// existing one and off its "-journal", "-wal" and "-shm" files: they hold personal data. SQLite
// gives each of those it creates the main file's mode, so they stay private from then on.
// Failures are left to the open that follows; ":memory:" and "" name no file.
void make_database_files_private(const std::string& path);

class Pool;

// A connection on loan; it goes back to its pool when this goes away. A connection handed
// back inside a transaction is rolled back, or closed when that fails.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection& operator*() const { return m_borrowed ? *m_borrowed : *m_connection; }
  Connection* operator->() const { return m_borrowed ? m_borrowed : m_connection.get(); }

 private:
  friend class Pool;
  friend class ConnectionPin;
  struct Shared;
  // The pinned connection, lent again on its own thread; giving it back does nothing.
  explicit PooledConnection(Connection* borrowed) : m_borrowed(borrowed) {}
  PooledConnection(std::shared_ptr<Shared> shared, std::unique_ptr<Connection> connection,
                   util::MonotonicTime created)
      : m_shared(std::move(shared)), m_connection(std::move(connection)), m_created(created) {}
  void give_back();

  std::shared_ptr<Shared> m_shared;
  std::unique_ptr<Connection> m_connection;
  Connection* m_borrowed = nullptr;
  util::MonotonicTime m_created{};
};

// While it lives, every acquire on the thread that made it lends this one connection, so that
// a run of operations written against the pool can share one transaction. Other threads are
// served from the rest of the pool as before. One pin per pool at a time.
class ConnectionPin {
 public:
  ConnectionPin(const ConnectionPin&) = delete;
  ConnectionPin& operator=(const ConnectionPin&) = delete;
  ~ConnectionPin();

  Connection& connection() const { return *m_connection; }

 private:
  friend class Pool;
  explicit ConnectionPin(PooledConnection connection) : m_connection(std::move(connection)) {}

  PooledConnection m_connection;
};

// Up to max_connections connections to one file, none kept open beyond need. Each new
// connection gets its busy wait, runs the key pragma, turns foreign keys on and probes the file
// (a wrong key fails there, not at the pragma). A connection is pinged before it is handed out; one
// past its idle time-out or its lifetime is closed and replaced. The idle connection handed back
// last is lent first, and idle ones past their time-out close when another is handed back.
// Waiters are served strictly in arrival order. Safe from any thread.
class Pool {
 public:
  // Opens one connection at once, so a file that cannot be opened fails here.
  static util::Result<std::shared_ptr<Pool>> create(PoolOptions options);

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  util::Result<PooledConnection> acquire();
  // Fails when the pool is pinned already, another thread waits for the pin, or no connection
  // comes free.
  util::Result<std::unique_ptr<ConnectionPin>> pin_to_this_thread();
  // As pin_to_this_thread, but a pin of another thread is waited out rather than refused, after
  // the threads that began waiting earlier. Fails when this thread holds the pin already or no
  // connection comes free.
  util::Result<std::unique_ptr<ConnectionPin>> pin_to_this_thread_when_free();
  bool pinned_to_this_thread() const;
  // Whether a thread waits for the pin: a long holder gives it back between its batches then.
  bool pin_waited_for() const;

  util::Clock& clock() const;

  // Test hooks.
  int opened_count() const;
  int closed_count() const;
  std::size_t waiter_count() const;
  std::size_t idle_count() const;
  // Makes every waiter look at the clock again (after a test has moved a fake clock on).
  void wake_waiters();

 private:
  explicit Pool(std::shared_ptr<PooledConnection::Shared> shared) : m_shared(std::move(shared)) {}
  // A waiter's turn (its ticket), or none for a caller that does not wait.
  util::Result<std::unique_ptr<ConnectionPin>> pin_with_ticket(std::optional<std::uint64_t> ticket);

  std::shared_ptr<PooledConnection::Shared> m_shared;
};

}  // namespace lumenwick::database

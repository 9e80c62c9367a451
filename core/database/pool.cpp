#include "core/database/pool.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace lumenwick::database {

namespace {

struct IdleConnection {
  std::unique_ptr<Connection> connection;
  util::MonotonicTime created{};
  util::MonotonicTime idle_since{};
};

int trace_statement(unsigned type, void* context, void*, void* text) {
  if (type == SQLITE_TRACE_STMT && text) {
    const auto* observer = static_cast<const StatementObserver*>(context);
    (*observer)(static_cast<const char*>(text));
  }
  return 0;
}

// SQLite's own busy timeout sleeps whole seconds in a build without usleep; this one waits in
// the same short steps as SQLite's usleep variant, up to the pool's busy timeout in total.
int wait_while_busy(void* context, int attempts) {
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kSteps = static_cast<int>(std::size(kDelaysMs));
  const auto limit = static_cast<const std::chrono::milliseconds*>(context)->count();
  long long waited = 0;
  for (int i = 0; i < attempts && i < kSteps; ++i) waited += kDelaysMs[i];
  if (attempts >= kSteps) waited += static_cast<long long>(attempts - kSteps) * 100;
  long long delay = attempts < kSteps ? kDelaysMs[attempts] : 100;
  if (waited >= limit) return 0;
  if (waited + delay > limit) delay = limit - waited;
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return 1;
}

// Takes group and other access off the file, keeping the owner's. Anything but a regular file
// (a folder where the database should be) is left as it is.
void take_others_access(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0077) != 0)
    (void)::chmod(path.c_str(), info.st_mode & 0700);
}

}  // namespace

void make_database_files_private(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  // An empty file is an empty database to SQLite.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);  // the umask may have taken the owner's bits too
    ::close(fd);
  }
  take_others_access(path);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) take_others_access(path + suffix);
}

struct PooledConnection::Shared {
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;  // a slot is ours, with or without a connection
    std::optional<IdleConnection> connection;
  };

  explicit Shared(PoolOptions o) : options(std::move(o)) {}

  util::Result<std::unique_ptr<Connection>> open_connection();
  // Hands a slot (with a connection or without one) to the first waiter, or gives it up.
  void pass_slot_locked(std::optional<IdleConnection> connection);
  void give_back(std::unique_ptr<Connection> connection, util::MonotonicTime created);

  PoolOptions options;
  mutable std::mutex mutex;
  std::deque<IdleConnection> idle;
  std::deque<Waiter*> waiters;
  std::size_t size = 0;  // slots taken: connections lent, idle or being opened
  Connection* pinned = nullptr;
  std::thread::id pinned_thread;
  std::condition_variable unpinned;
  // Pins waited for are served in arrival order: each waiter draws a ticket and pins when the
  // pin is free and its ticket is served, and no pin is taken past a waiter.
  std::uint64_t pin_tickets = 0;  // drawn so far
  std::uint64_t pin_served = 0;   // the ticket whose turn it is
  bool pin_queued_locked() const { return pin_served != pin_tickets; }
  int opened = 0;
  int closed = 0;
};

util::Result<std::unique_ptr<Connection>> PooledConnection::Shared::open_connection() {
  // At every open, not only the first: a file replaced since then gets the same treatment.
  make_database_files_private(options.path);
  LW_TRY_ASSIGN(auto opened_connection, Connection::open(options.path));
  auto connection = std::make_unique<Connection>(std::move(opened_connection));
  // Before the probe: a connection opened while another one commits must wait, not fail.
  sqlite3_busy_handler(connection->handle(), wait_while_busy, &options.busy_timeout);

  if (options.key) {
    // The key must be the first statement. The pragma never fails on a wrong key; the probe
    // below does.
    std::string pragma = "PRAGMA key = \"x'" + options.key->hex() + "'\"";
    auto keyed = connection->exec(pragma);
    sodium_memzero(pragma.data(), pragma.size());
    if (!keyed) return std::unexpected(keyed.error());
  }
  // Observed only after the key, so the key text never reaches an observer.
  if (options.observer)
    sqlite3_trace_v2(connection->handle(), SQLITE_TRACE_STMT, trace_statement, &options.observer);
  // A silent no-op inside a transaction, so it comes right after the key.
  LW_TRY(connection->exec("PRAGMA foreign_keys = ON"));
  // 8 MiB of page cache instead of SQLite's 2 MB: with the codec, every page that falls out is
  // decrypted and checked again when read back, which costs a large transaction a third of
  // its speed. Idle connections close, so the memory goes with them.
  LW_TRY(connection->exec("PRAGMA cache_size = -8192"));
  LW_TRY(connection->exec("SELECT count(*) FROM sqlite_master"));

  std::lock_guard lock(mutex);
  ++opened;
  return connection;
}

void PooledConnection::Shared::pass_slot_locked(std::optional<IdleConnection> connection) {
  if (!waiters.empty()) {
    Waiter* first = waiters.front();
    waiters.pop_front();
    first->granted = true;
    first->connection = std::move(connection);
    first->wake.notify_one();
    return;
  }
  if (connection) {
    idle.push_back(std::move(*connection));
  } else {
    --size;
  }
}

void PooledConnection::Shared::give_back(std::unique_ptr<Connection> connection,
                                         util::MonotonicTime created) {
  const util::MonotonicTime now = options.clock->monotonic();
  if (connection && connection->in_transaction()) {
    // Whether it worked is read from the connection itself: one still in a transaction is closed.
    (void)connection->exec("ROLLBACK");
    if (connection->in_transaction()) connection.reset();
  }
  if (connection && now - created >= options.max_lifetime) connection.reset();

  // Declared before the lock, so the connections close after it is released.
  std::vector<IdleConnection> expired;
  std::lock_guard lock(mutex);
  if (!connection) {
    ++closed;
    pass_slot_locked(std::nullopt);
    return;
  }
  pass_slot_locked(IdleConnection{std::move(connection), created, now});
  // The least recently used wait at the front: those idle past the time-out close now, with
  // their page caches, rather than whenever a burst of commands next reaches them.
  while (idle.size() > 1 && now - idle.front().idle_since >= options.idle_timeout) {
    expired.push_back(std::move(idle.front()));
    idle.pop_front();
    --size;
    ++closed;
  }
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    m_shared = std::move(other.m_shared);
    m_connection = std::move(other.m_connection);
    m_borrowed = std::exchange(other.m_borrowed, nullptr);
    m_created = other.m_created;
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() {
  if (m_shared && m_connection) m_shared->give_back(std::move(m_connection), m_created);
  m_shared.reset();
}

util::Result<std::shared_ptr<Pool>> Pool::create(PoolOptions options) {
  if (options.max_connections == 0) options.max_connections = 1;
  if (!options.clock) options.clock = &util::real_clock();
  auto shared = std::make_shared<PooledConnection::Shared>(std::move(options));
  std::shared_ptr<Pool> pool(new Pool(shared));
  // Opening one connection now makes a file that cannot be opened fail here.
  LW_TRY(pool->acquire());
  return pool;
}

Pool::~Pool() = default;

ConnectionPin::~ConnectionPin() {
  if (m_connection.m_shared) {
    std::lock_guard lock(m_connection.m_shared->mutex);
    // A pin refused because another thread pinned first must leave that one's in place.
    if (m_connection.m_shared->pinned == &*m_connection) {
      m_connection.m_shared->pinned = nullptr;
      m_connection.m_shared->unpinned.notify_all();
    }
  }
}

namespace {
constexpr std::string_view kPinnedAlready = "the pool is pinned already";
}  // namespace

util::Result<std::unique_ptr<ConnectionPin>> Pool::pin_with_ticket(
    std::optional<std::uint64_t> ticket) {
  auto& shared = *m_shared;
  // Free for this caller: unpinned, and its turn (a caller without a ticket has one only while
  // nobody waits).
  const auto free_locked = [&] {
    return !shared.pinned && (ticket ? shared.pin_served == *ticket : !shared.pin_queued_locked());
  };
  if (!ticket) {
    std::lock_guard lock(shared.mutex);
    if (!free_locked()) return std::unexpected(util::Error{std::string(kPinnedAlready)});
  }
  auto connection = acquire();
  std::lock_guard lock(shared.mutex);
  if (!connection || !free_locked()) {
    if (ticket) {
      // A turn that ends without a pin passes to the next waiter.
      ++shared.pin_served;
      shared.unpinned.notify_all();
    }
    if (!connection) return std::unexpected(connection.error());
    return std::unexpected(util::Error{std::string(kPinnedAlready)});
  }
  std::unique_ptr<ConnectionPin> pin(new ConnectionPin(std::move(*connection)));
  shared.pinned = &pin->connection();
  shared.pinned_thread = std::this_thread::get_id();
  if (ticket) ++shared.pin_served;
  return pin;
}

util::Result<std::unique_ptr<ConnectionPin>> Pool::pin_to_this_thread() {
  return pin_with_ticket(std::nullopt);
}

util::Result<std::unique_ptr<ConnectionPin>> Pool::pin_to_this_thread_when_free() {
  std::uint64_t ticket = 0;
  {
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->pinned && m_shared->pinned_thread == std::this_thread::get_id()) {
      return std::unexpected(util::Error{std::string(kPinnedAlready)});
    }
    ticket = m_shared->pin_tickets++;
    m_shared->unpinned.wait(
        lock, [&] { return m_shared->pinned == nullptr && m_shared->pin_served == ticket; });
  }
  // Nobody else pins while this ticket is served.
  return pin_with_ticket(ticket);
}

bool Pool::pin_waited_for() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->pin_queued_locked();
}

bool Pool::pinned_to_this_thread() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->pinned && m_shared->pinned_thread == std::this_thread::get_id();
}

util::Clock& Pool::clock() const { return *m_shared->options.clock; }

util::Result<PooledConnection> Pool::acquire() {
  auto& shared = *m_shared;
  const auto& options = shared.options;
  std::optional<IdleConnection> taken;
  {
    std::unique_lock lock(shared.mutex);
    if (shared.pinned && shared.pinned_thread == std::this_thread::get_id())
      return PooledConnection(shared.pinned);
    bool have_slot = false;
    if (shared.waiters.empty()) {
      if (!shared.idle.empty()) {
        // The one handed back last: its page cache is still current unless another connection
        // wrote since, and the others are left to reach their idle time-out.
        taken = std::move(shared.idle.back());
        shared.idle.pop_back();
        have_slot = true;
      } else if (shared.size < options.max_connections) {
        ++shared.size;
        have_slot = true;
      }
    }
    if (!have_slot) {
      const util::MonotonicTime deadline = options.clock->monotonic() + options.acquire_timeout;
      PooledConnection::Shared::Waiter waiter;
      shared.waiters.push_back(&waiter);
      while (!waiter.granted) {
        const util::MonotonicTime now = options.clock->monotonic();
        if (now >= deadline) break;
        waiter.wake.wait_for(lock, deadline - now);
      }
      if (!waiter.granted) {
        std::erase(shared.waiters, &waiter);
        return std::unexpected(util::Error{std::string(kPoolTimedOut)});
      }
      taken = std::move(waiter.connection);
    }
  }

  // The slot is ours now: reuse its connection when it is still good, else open a new one.
  while (true) {
    if (taken) {
      const util::MonotonicTime now = options.clock->monotonic();
      const bool stale = now - taken->idle_since >= options.idle_timeout ||
                         now - taken->created >= options.max_lifetime;
      if (stale || !taken->connection->exec("SELECT 1")) {
        taken.reset();
        std::lock_guard lock(shared.mutex);
        ++shared.closed;
      } else {
        return PooledConnection(m_shared, std::move(taken->connection), taken->created);
      }
    }
    auto opened = shared.open_connection();
    if (!opened) {
      std::lock_guard lock(shared.mutex);
      shared.pass_slot_locked(std::nullopt);
      return std::unexpected(opened.error());
    }
    return PooledConnection(m_shared, std::move(*opened), options.clock->monotonic());
  }
}

int Pool::opened_count() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->opened;
}

int Pool::closed_count() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->closed;
}

std::size_t Pool::waiter_count() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->waiters.size();
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->idle.size();
}

void Pool::wake_waiters() {
  std::lock_guard lock(m_shared->mutex);
  for (auto* waiter : m_shared->waiters) waiter->wake.notify_one();
}

}  // namespace lumenwick::database

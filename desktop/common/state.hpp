#pragma once

// The three shared states the application registers before any plugin or window exists. They
// hold data only; the focus-timer, sign-in and live-event code gives them behaviour.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/models/focus_session.hpp"
#include "core/models/user_info.hpp"

namespace lumenwick::desktop {

// A lock whose waiters are served in the order they asked, with no time-out: two holders that
// queue behind a third never overtake each other.
class FifoLock {
 public:
  // Waits for this caller's turn.
  void lock();
  void unlock();

  // Holders and waiters together: 0 when free, 1 while held, 1 + n with n waiting.
  std::uint64_t queued() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_turn;
  std::uint64_t m_next_ticket = 0;  // guarded by m_mutex
  std::uint64_t m_serving = 0;      // guarded by m_mutex
};

// The focus session running on this device. Every reader and writer goes through lock(), one
// holder at a time, in arrival order.
class ActiveSession {
 public:
  // The held session while the guard lives; moving the guard moves the turn.
  class Guard {
   public:
    explicit Guard(ActiveSession& owner) : m_owner(&owner) { owner.m_lock.lock(); }
    Guard(Guard&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (m_owner) m_owner->m_lock.unlock();
    }

    std::optional<models::FocusSession>& operator*() const { return m_owner->m_session; }
    std::optional<models::FocusSession>* operator->() const { return &m_owner->m_session; }

   private:
    ActiveSession* m_owner;
  };

  [[nodiscard]] Guard lock() { return Guard(*this); }

  // Holders and waiters of the lock, for tests that line callers up.
  std::uint64_t queued() const { return m_lock.queued(); }

 private:
  FifoLock m_lock;
  std::optional<models::FocusSession> m_session;  // only through a Guard
};

struct CachedAuth {
  std::optional<models::UserInfo> user;
  bool signed_in = false;  // the profile belongs to a completed sign-in
};

// The user the last sign-in or status query found.
struct CachedAuthState {
  std::mutex mutex;
  std::optional<CachedAuth> cached;  // guarded by `mutex`
};

// Wakes whoever waits for the live-event client to stop.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable wake;
  std::uint64_t stops = 0;  // guarded by `mutex`; grows with each stop request
};

// The live-event client's state, shared by pointer.
struct SseState {
  std::shared_mutex lock;  // guards api_url and auth_token
  std::optional<std::string> api_url;
  std::optional<std::string> auth_token;
  std::atomic<bool> running = false;
  std::atomic<bool> connected = false;  // set while the event stream is open
  StopSignal stop;

  // The connection loops started, each on its own thread; finished ones are reaped at the next
  // start. Guarded by stop.mutex. Last, so that a state going away joins them first.
  struct Loop {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Loop> loops;

  // No address, no token, both flags off.
  static std::shared_ptr<SseState> make();

  // Each takes the lock for the exchange only. An empty address means none.
  void set_api_url(std::string url);
  void set_auth_token(std::optional<std::string> token);
  std::string api_url_now();
  std::optional<std::string> auth_token_now();
};

// Clears the running flag, counts the stop and wakes every waiter and every loop's stream;
// harmless when nothing runs. Never waits for a loop. Any thread.
void stop_sse_connection(SseState& state);

// Waits up to `limit` for every loop to end and joins those that did; the others are left to
// the process's end. True when all ended.
bool join_sse_loops(SseState& state, std::chrono::milliseconds limit);

}  // namespace lumenwick::desktop

#pragma once

// The three shared states the application registers before any plugin or window exists. They
// hold data only; the focus-timer, sign-in and live-event code gives them behaviour.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/models/focus_session.hpp"
#include "core/models/user_info.hpp"

namespace lumenwick::desktop {

// The focus session running on this device. One holder of `mutex` at a time.
struct ActiveSession {
  std::mutex mutex;
  std::optional<models::FocusSession> session;  // guarded by `mutex`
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

  // No address, no token, both flags off.
  static std::shared_ptr<SseState> make();
};

// Clears the running flag and wakes every waiter; harmless when nothing runs. Any thread.
void stop_sse_connection(SseState& state);

}  // namespace lumenwick::desktop

#pragma once

// The maintenance that runs once at every start, beside the event loop: open the database and
// publish its pool, hand the pool to the stores that keep their own copy, remove a legacy
// secret-store entry, settle the focus sessions an earlier run left open, and bring the
// recurrence occurrences up to date. Nothing waits for it. Only a database that cannot be opened
// ends the process; every other failure is printed and skipped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/database/recurrence.hpp"
#include "core/encryption/secret_store.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/recurrence.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"
#include "desktop/common/set_once.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/session_check.hpp"
#include "desktop/services/startup_keyring.hpp"
#include "desktop/services/timed_secret_store.hpp"
#include "desktop/services/user_auth/token_provider.hpp"
#include "shell/app.hpp"

namespace lumenwick::desktop {

// How far ahead the occurrences of each active rule are generated at start.
inline constexpr std::int64_t kStartupDaysAhead = 90;

using PoolSlot = SetOnce<std::shared_ptr<database::Pool>>;

// Everything the task calls, in the order it calls them. Each member must be set, but
// tell_open_failure may be empty.
struct StartupDeps {
  // Opens the database and registers its pool as shared state.
  std::function<util::Result<void>()> init_database;
  // Tells the user why the database could not be opened, and returns once they have read it.
  std::function<void(const util::Error&)> tell_open_failure;
  // The registered pool; null when none is.
  std::function<std::shared_ptr<database::Pool>()> registered_pool;
  // Requests the process's exit with this code; returns at once.
  std::function<void(int code)> request_exit;
  // Filled in this order with the registered pool; a slot set already keeps its value.
  std::vector<PoolSlot*> pool_slots;
  // Reports its own outcome; runs whether or not a pool is registered.
  std::function<void()> scrub_legacy_entry;
  // This device's id, which marks the session rows that belong to it.
  std::function<util::Result<std::string>(database::Pool&)> device_id;
  std::shared_ptr<ServerSessionCheck> session_check;
  std::function<util::Result<std::optional<models::FocusSession>>(database::Pool&,
                                                                  std::string_view device_id)>
      restore_orphaned_sessions;
  // The slot a restored session goes into; null when it is not registered.
  std::function<std::shared_ptr<ActiveSession>()> active_session;
  std::function<util::Result<std::vector<models::RecurrenceRule>>(database::Pool&,
                                                                  database::RuleSet)>
      get_recurrence_rules;
  std::function<util::Result<std::int64_t>(database::Pool&, const util::Uuid& rule_id,
                                           std::int64_t days_ahead)>
      generate_occurrences;
  std::function<util::Result<std::int64_t>(database::Pool&)> mark_missed_occurrences;
};

// Runs every step on the calling thread and returns when done (or when the database could not be
// opened, after requesting exit code 1).
void run_startup_maintenance(const StartupDeps& deps);

// Ends, without credit and without queueing anything, every open session of this device or of
// no device, as when another device has taken over the account's running session: the end is
// `now`, the points 0, and the paused time at least the whole time since the start, so no
// focus time remains. A row whose start cannot be read keeps its paused time. The update time
// stays as it was.
util::Result<void> end_local_open_sessions(database::Pool& pool, std::string_view device_id,
                                           util::Instant now);

// The real collaborators: the database in the application data directory, its pool registered
// with `app` and handed to the account and calendar-token stores, the legacy entry of `secrets`,
// the server check at `api_base_url` with the token of `tokens` (the account service the
// commands use), and the database operations on the pool's clock. `app` and `secrets` must
// outlive the task.
// The task's keyring: `secrets` under one deadline (kStartupKeyringDeadline) for all the
// task's calls, the database's key material and the legacy entry looked up together.
std::shared_ptr<encryption::SecretStore> startup_keyring(
    TimedSecretStore& secrets, const util::Clock& clock,
    std::chrono::milliseconds deadline = kStartupKeyringDeadline,
    std::chrono::milliseconds per_call = kStartupKeyringCallLimit);

StartupDeps production_startup_deps(shell::App& app, TimedSecretStore& secrets,
                                    std::shared_ptr<TokenProvider> tokens,
                                    std::string api_base_url);

// Starts the task detached on the application's runtime.
void spawn_startup_task(shell::App& app, StartupDeps deps);

}  // namespace lumenwick::desktop

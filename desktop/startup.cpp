/*
 * Opens the database in a spawned task and then brings the stored sessions and recurring
 * occurrences up to date. run_startup_maintenance fixes the order: open, hand the pool to its
 * slots, scrub the legacy entry, settle open sessions, regenerate occurrences. It reaches the
 * outside through StartupDeps, which production_startup_deps fills with closures over the
 * application, the keyring and the database functions. A failed open ends the process with code 1,
 * while later failures are reported or ignored and the remaining work goes on.
 */
#include "desktop/startup.hpp"

#include <mutex>
#include <utility>

#include "core/database/open.hpp"
#include "core/database/orphans.hpp"
#include "core/database/recurrence.hpp"
#include "core/device.hpp"
#include "core/encryption/db_key.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/oauth/calendar_token_pool.hpp"
#include "desktop/services/startup_keyring.hpp"
#include "desktop/services/user_auth/account_store_pool.hpp"
#include "desktop/services/user_auth/legacy_credentials.hpp"
#include "desktop/startup_failure.hpp"

namespace lumenwick::desktop {
namespace {

constexpr std::string_view kLogTarget = "lumenwick_desktop_lib";

void err(const std::string& text) { util::write_line(util::Stream::Err, text); }

// Another device runs the account's session: this device's open rows are ended, nothing is
// restored. Otherwise the newest open row may come back into ActiveSession.
void settle_open_sessions(const StartupDeps& deps, database::Pool& pool) {
  // Ending and restoring both work on this device's rows, so without an id neither is tried, and
  // the server is not asked.
  auto device_id = deps.device_id(pool);
  if (!device_id) {
    err("Failed to get device info for orphan cleanup: " + device_id.error().message);
    return;
  }

  auto remote = deps.session_check->check(pool);
  // The first test asks whether the check succeeded, the second whether it found a session
  // elsewhere. A remote session without a device name prints "Active session on another device".
  if (remote && *remote) {
    util::write_line(util::Stream::Out, "[Startup] Active session on " +
                                            (*remote)->device_name.value_or("another device") +
                                            " - skipping local orphan restoration");
    // Rows left open here are ended again by the next start, so a failure is not worth a line.
    (void)end_local_open_sessions(pool, *device_id, pool.clock().now());
    return;
  }
  // An unreachable server is treated like one that reports no remote session: the warning is
  // printed and restoration still runs, so a start without a network can recover local work.
  if (!remote) {
    err("[Startup] Server check failed (" + remote.error().message +
        "), falling back to local orphan restoration");
  }

  auto restored = deps.restore_orphaned_sessions(pool, *device_id);
  if (!restored) {
    err("Failed to restore orphaned session: " + restored.error().message);
    return;
  }
  // Success with nothing inside means there is no session to bring back, so ActiveSession is left
  // untouched.
  if (!*restored) return;
  if (auto active = deps.active_session()) {
    // The lock covers the replacement alone. `active` is declared outside this block, so it
    // outlives `held` and the lock is released before the pointer goes.
    auto held = active->lock();
    *held = std::move(*restored);
  }
}

void regenerate_occurrences(const StartupDeps& deps, database::Pool& pool) {
  // Failing to read the rules skips generation but not the marking of missed occurrences below.
  if (auto rules = deps.get_recurrence_rules(pool, database::RuleSet::ActiveOnly); !rules) {
    err("Failed to fetch recurrence rules for startup regeneration: " + rules.error().message);
  } else {
    for (const auto& rule : *rules) {
      // One rule's failure is printed and the loop moves on, so a bad rule does not hold back the
      // others.
      if (auto made = deps.generate_occurrences(pool, rule.id, kStartupDaysAhead); !made) {
        err("Failed to regenerate occurrences for rule " + util::to_string(rule.id) + ": " +
            made.error().message);
      }
    }
  }

  // Runs after generation, so rows just created are already there when past-due ones are looked
  // for. A count of 0 prints nothing.
  auto missed = deps.mark_missed_occurrences(pool);
  if (!missed) {
    err("Failed to mark missed occurrences: " + missed.error().message);
  } else if (*missed > 0) {
    err("Marked " + std::to_string(*missed) + " past-due occurrences as missed");
  }
}

}  // namespace

util::Result<void> end_local_open_sessions(database::Pool& pool, std::string_view device_id,
                                           util::Instant now) {
  LW_TRY(database::end_open_sessions(pool, device_id, now));
  return {};
}

void run_startup_maintenance(const StartupDeps& deps) {
  // The failure is logged and printed before the window is offered, and the exit is requested
  // last, so the user can be told first. Returning here keeps the steps below from running without
  // a database.
  if (auto opened = deps.init_database(); !opened) {
    const std::string text = "Failed to initialize database: " + opened.error().message;
    util::log_line(util::LogLevel::Error, kLogTarget, text);
    err(text);
    // This dependency may be left empty, so it is tested before the call.
    if (deps.tell_open_failure) deps.tell_open_failure(opened.error());
    deps.request_exit(1);
    return;
  }

  // This shared pointer is held until the function returns, so the references passed to the
  // helpers stay valid throughout.
  const std::shared_ptr<database::Pool> pool = deps.registered_pool();
  if (pool) {
    // The slots are filled before settle_open_sessions makes its server check, so the account
    // store has its pool by the time a token is asked for.
    for (PoolSlot* slot : deps.pool_slots) (void)slot->set(pool);
  }
  // Needs the keyring but no pool, so it also runs when none is registered; the two steps after it
  // do not.
  deps.scrub_legacy_entry();
  if (!pool) return;

  settle_open_sessions(deps, *pool);
  regenerate_occurrences(deps, *pool);
}

std::shared_ptr<encryption::SecretStore> startup_keyring(TimedSecretStore& secrets,
                                                         const util::Clock& clock,
                                                         std::chrono::milliseconds deadline,
                                                         std::chrono::milliseconds per_call) {
  // The key material of the database and the legacy entry: looked up together, not in turn.
  const std::vector<StartupKeyring::Entry> lookups = {
      {std::string(encryption::kEncryptionService), std::string(encryption::kIkmEntry)},
      {std::string(encryption::kEncryptionService), std::string(encryption::kSaltEntry)},
      {std::string(user_auth::kLegacyCredentialsService),
       std::string(user_auth::kLegacyCredentialsEntry)},
  };
  return std::make_shared<StartupKeyring>(secrets, deadline, per_call, clock, lookups);
}

StartupDeps production_startup_deps(shell::App& app, TimedSecretStore& secrets,
                                    std::shared_ptr<TokenProvider> tokens,
                                    std::string api_base_url) {
  StartupDeps deps;
  // Only the task's own calls go through it; the commands use `secrets` as it is.
  std::shared_ptr<encryption::SecretStore> keyring = startup_keyring(secrets, util::real_clock());
  // OpenContext takes a raw pointer to the store, and the captured shared pointer keeps that store
  // alive. If the open fails, the error returns before anything is registered with the
  // application.
  deps.init_database = [&app, keyring]() -> util::Result<void> {
    database::OpenContext context;
    context.data_dir = database::default_app_data_dir();
    context.secret_store = keyring.get();
    LW_TRY_ASSIGN(auto pool, database::init(context));
    (void)app.manage_shared<database::Pool>(std::move(pool));
    return {};
  };
  deps.tell_open_failure = [&app, keyring](const util::Error& error) {
    // Headless or under a test, the line on standard error is all.
    if (!failure_window_wanted()) return;
    // Built with the same folder and store as the open attempt, so the failure is described
    // against the same setup.
    database::OpenContext context;
    context.data_dir = database::default_app_data_dir();
    context.secret_store = keyring.get();
    show_failure_window(
        app, failure_window_text(database::describe_open_failure(error, context), error.message));
  };
  // Looked up when called, because the pool does not exist yet while these closures are being
  // built.
  deps.registered_pool = [&app] { return app.state<database::Pool>(); };
  deps.request_exit = [&app](int code) { app.exit(code); };
  deps.pool_slots = {&user_auth::account_store_pool, &oauth::calendar_token_pool};
  deps.scrub_legacy_entry = [keyring] {
    user_auth::scrub_legacy_credentials_keyring_entry(*keyring);
  };
  deps.device_id = [](database::Pool& pool) -> util::Result<std::string> {
    LW_TRY_ASSIGN(auto info, device::get_device_info(pool));
    return std::move(info.device_id);
  };
  deps.session_check =
      std::make_shared<AccountSessionCheck>(std::move(tokens), std::move(api_base_url));
  // Time is taken from the pool's clock, here and in the recurrence closures below, so a pool
  // opened with another clock governs these steps too.
  deps.restore_orphaned_sessions = [](database::Pool& pool, std::string_view device_id) {
    return database::restore_or_end_orphaned_sessions(pool, device_id, pool.clock());
  };
  deps.active_session = [&app] { return app.state<ActiveSession>(); };
  deps.get_recurrence_rules = [](database::Pool& pool, database::RuleSet which) {
    return database::get_recurrence_rules(pool, which, pool.clock());
  };
  deps.generate_occurrences = [](database::Pool& pool, const util::Uuid& rule_id,
                                 std::int64_t days_ahead) {
    return database::generate_occurrences(pool, rule_id, days_ahead, pool.clock());
  };
  deps.mark_missed_occurrences = [](database::Pool& pool) {
    return database::mark_missed_occurrences(pool, pool.clock());
  };
  return deps;
}

void spawn_startup_task(shell::App& app, StartupDeps deps) {
  // The task owns its dependencies by move, since it may run after this call has returned.
  app.spawn([deps = std::move(deps)] { run_startup_maintenance(deps); });
}

}  // namespace lumenwick::desktop

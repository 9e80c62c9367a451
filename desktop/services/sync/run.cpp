#include "desktop/services/sync/run.hpp"

#include <string>
#include <string_view>

#include "core/database/key_value.hpp"
#include "core/database/pull_watermark.hpp"
#include "core/database/schema.hpp"
#include "core/database/set_aside.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/sync/backoff.hpp"
#include "desktop/services/sync/pull.hpp"
#include "desktop/services/sync/push.hpp"

namespace lumenwick::desktop::services::sync {

namespace {

using util::Error;
using util::LogLevel;

void log(LogLevel level, const std::string& text) { util::log_line(level, kLogTarget, text); }

// Token failures that mean the sign-in itself is gone.
bool names_invalid_sign_in(const Error& error) {
  return error.kind == util::ErrorKind::Unauthorized || error.kind == util::ErrorKind::NotSignedIn;
}

bool is_auth_failure(const Error& error) { return error.kind == util::ErrorKind::Unauthorized; }

// Only a server that failed or did not answer is given time: a lost sign-in stops the
// interface's runs until a new sign-in, whose first run must not wait, and a failure on this
// device (no account key yet, a record that did not apply, a cancelled run) is over as soon as
// its cause is, which the next run finds out.
bool holds_off_automatic_runs(const Error& error) {
  switch (error.kind) {
    case util::ErrorKind::Network:
    case util::ErrorKind::Server:
    case util::ErrorKind::Limit:
    case util::ErrorKind::Forbidden:
    case util::ErrorKind::NotFound:
    case util::ErrorKind::Conflict:
    case util::ErrorKind::InvalidInput:
      return true;
    default:
      return false;
  }
}

// Ends the run's in-progress mark on every way out of it.
class SyncingGuard {
 public:
  SyncingGuard() = default;
  ~SyncingGuard() { end_sync(); }
  SyncingGuard(const SyncingGuard&) = delete;
  SyncingGuard& operator=(const SyncingGuard&) = delete;
};

}  // namespace

[[nodiscard]] util::Result<SyncResult> do_sync_with_pool(SyncDeps& deps) {
  log(LogLevel::Debug, "[Sync] Starting sync...");
  log(LogLevel::Debug, "[Sync] Initializing sync tables...");
  LW_TRY(sync_queue::init_sync_tables(deps.pool));

  log(LogLevel::Debug, "[Sync] Getting valid token...");
  auto token = deps.tokens.get_valid_token();
  if (!token) {
    if (names_invalid_sign_in(token.error())) {
      log(LogLevel::Info, "[Sync] Auth is invalid, clearing SQLite auth fallback...");
      // The run fails with the token's own message whatever happens here.
      (void)database::delete_auth_copies(deps.pool);
    }
    return std::unexpected(token.error());
  }
  log(LogLevel::Debug, "[Sync] Token obtained successfully");

  SyncResult result;
  // The whole account comes back before anything goes out (see begin_full_pull_if_needed); a
  // check that fails counts as a catch-up, which only delays this run's push.
  const bool full_pull = database::begin_full_pull_if_needed(deps.pool).value_or(true);
  std::optional<Error> push_failure;
  if (full_pull) {
    log(LogLevel::Info, "[Sync] Pulling the whole account before pushing local changes");
  } else {
    log(LogLevel::Debug, "[Sync] Pushing local changes...");
    if (auto pushed = push_changes(deps, *token)) {
      log(LogLevel::Debug, "[Sync] Push successful: " + std::to_string(*pushed) + " operations");
      result.pushed = *pushed;
    } else {
      log(LogLevel::Info, "[Sync] Push failed: " + pushed.error().message);
      if (is_auth_failure(pushed.error()))
        return std::unexpected(
            pushed.error().with_message("Auth failed: " + pushed.error().message));
      // The pull still runs; the run then reports that its changes did not go out.
      push_failure = pushed.error();
    }
  }

  if (auto dead = sync_queue::count_dead_letters(deps.pool)) {
    if (*dead >= 1) {
      log(LogLevel::Warn, "[Sync] Purging " + std::to_string(*dead) +
                              " dead-lettered operations (10+ failed push attempts)");
      // A purge that fails is tried again by the next run.
      (void)sync_queue::purge_dead_letters(deps.pool);
    }
    set_dead_letter_count(0);
  }

  // What the pull itself queues (a session it re-asserts or ends) goes out in this run too.
  const auto before_pull = sync_queue::pushable_stamp(deps.pool);

  log(LogLevel::Debug, "[Sync] Pulling remote changes...");
  std::optional<Error> pull_failure;
  if (auto pulled = pull_changes(deps, *token)) {
    log(LogLevel::Debug, "[Sync] Pull successful: " + std::to_string(pulled->applied) +
                             " entities (" + std::to_string(pulled->tasks) + " tasks)");
    result.pulled = pulled->applied;
    result.tasks_pulled = pulled->tasks;
    const std::string now = util::format_instant(deps.clock.now(), util::Suffix::PlusZero);
    const std::string& watermark =
        util::parse_instant(pulled->server_timestamp) ? pulled->server_timestamp : now;
    if (auto stored = database::update_last_sync(deps.pool, now, watermark, pulled->resume_after);
        !stored)
      return std::unexpected(stored.error());
    set_last_sync(now);
    result.has_more = pulled->resume_after.has_value();
    // Subtasks pulled beside this device's own under one parent can share a position: each
    // device renumbers them the same way now, not at its next start, and sends what it moved.
    if (pulled->tasks > 0) database::renumber_colliding_subtasks(deps.pool);

    bool complete = full_pull && !pulled->resume_after;
    if (complete) {
      if (auto ended = database::end_full_pull(deps.pool); !ended) {
        // Asked again next run; until then nothing is pushed.
        log(LogLevel::Info,
            "[Sync] Could not record the whole-account pull: " + ended.error().message);
        complete = false;
      }
    }
    const auto after_pull = sync_queue::pushable_stamp(deps.pool);
    const bool pull_queued =
        before_pull && after_pull && after_pull->rows > 0 && *after_pull != *before_pull;
    // A pull cut short during a catch-up holds everything back until the rest has come.
    if (complete || (!full_pull && pull_queued)) {
      log(LogLevel::Debug, complete ? "[Sync] Pushing local changes after the whole-account pull..."
                                    : "[Sync] Pushing what the pull queued...");
      if (auto pushed = push_changes(deps, *token)) {
        result.pushed += *pushed;
      } else {
        log(LogLevel::Info, "[Sync] Push failed: " + pushed.error().message);
        if (is_auth_failure(pushed.error()))
          return std::unexpected(
              pushed.error().with_message("Auth failed: " + pushed.error().message));
        // The held-back changes are this run's own push: the run reports that they did not go.
        if (complete) push_failure = pushed.error();
      }
    }
  } else {
    log(LogLevel::Info, "[Sync] Pull failed: " + pulled.error().message);
    if (is_auth_failure(pulled.error()))
      return std::unexpected(pulled.error().with_message("Auth failed: " + pulled.error().message));
    // The rest of the run still happens; the run then reports the pull's failure rather than
    // a success with nothing pulled.
    pull_failure = pulled.error();
  }

  if (auto kept = database::count_set_aside(deps.pool)) {
    set_set_aside_count(*kept);
    result.set_aside = *kept;
  }

  LW_TRY(sync_queue::clear_synced_entries(deps.pool));
  LW_TRY_ASSIGN(const auto pending, sync_queue::count_pending_changes(deps.pool));
  sync_queue::set_pending_count(pending);
  // The pull's failure speaks for a run where both failed.
  if (pull_failure) return std::unexpected(std::move(*pull_failure));
  if (push_failure) return std::unexpected(std::move(*push_failure));

  result.last_sync = last_sync().value_or("");
  return result;
}

[[nodiscard]] util::Result<SyncResult> sync_data(SyncDeps& deps, SyncTrigger trigger) {
  SyncBackoff& backoff = sync_backoff();
  if (trigger == SyncTrigger::User) {
    backoff.reset();
  } else if (const auto next = backoff.next_try(); next && deps.clock.now() < *next) {
    SyncResult skipped;
    skipped.last_sync = last_sync().value_or("");
    skipped.skipped = true;
    skipped.next_try_at = util::format_instant(*next, util::Suffix::PlusZero);
    log(LogLevel::Debug,
        "[Sync] Skipped: backing off after a failed run until " + skipped.next_try_at);
    return skipped;
  }
  if (!try_begin_sync()) return std::unexpected(Error{"Sync already in progress"});
  const SyncingGuard guard;
  set_last_error(std::nullopt);
  (void)take_retry_after();  // only this run's refusals count
  auto result = do_sync_with_pool(deps);
  const std::optional<std::chrono::seconds> retry_after = take_retry_after();
  if (!result) {
    if (database::is_disk_full(result.error()))
      result.error().message = std::string(kDiskFullPrefix) + result.error().message;
    set_last_error(result.error().message);
    if (holds_off_automatic_runs(result.error())) {
      const util::Instant next = backoff.failed(deps.clock.now(), retry_after);
      log(LogLevel::Info, "[Sync] Run failed; automatic runs wait until " +
                              util::format_instant(next, util::Suffix::PlusZero));
    }
  } else {
    backoff.reset();
  }
  return result;
}

[[nodiscard]] util::Result<std::int32_t> clear_sync_queue(database::Pool& pool) {
  LW_TRY_ASSIGN(const auto deleted, sync_queue::clear_unsynced(pool));
  sync_queue::set_pending_count(0);
  log(LogLevel::Info, "[Sync] Cleared " + std::to_string(deleted) + " pending sync operations");
  return static_cast<std::int32_t>(deleted);
}

}  // namespace lumenwick::desktop::services::sync

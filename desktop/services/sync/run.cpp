#include "desktop/services/sync/run.hpp"

#include <optional>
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

// The account's token, or the run's failure: a sign-in found invalid takes its plain copies
// with it, so that they cannot restore it.
util::Result<std::string> run_token(SyncDeps& deps) {
  auto token = deps.tokens.get_valid_token();
  if (!token && names_invalid_sign_in(token.error())) {
    log(LogLevel::Info, "[Sync] Auth is invalid, clearing SQLite auth fallback...");
    // The run fails with the token's own message whatever happens here.
    (void)database::delete_auth_copies(deps.pool);
  }
  return token;
}

Error auth_failed(const Error& error) {
  return error.with_message("Auth failed: " + error.message);
}

struct Drained {
  std::int32_t pushed = 0;
  std::int32_t pulled = 0;
  std::int32_t tasks_pulled = 0;
  // The run's cap stopped it with more waiting.
  bool more = false;
  // The push's or the pull's own failure, after which the run goes on.
  std::optional<Error> failure;
};

// Pushes batch after batch until the queue holds nothing else to send, the server refuses or
// the run's batches are spent. The token is asked for again before each further batch: a long
// backlog outlives a token, and a sign-out begun meanwhile stops the run there.
util::Result<Drained> drain_push(SyncDeps& deps, std::string& token) {
  Drained drained;
  for (int batch = 0;; ++batch) {
    if (batch == deps.push_batches_per_run) {
      log(LogLevel::Info, "[Sync] Pushed " + std::to_string(batch) +
                              " batches; the rest goes out with the next run");
      drained.more = true;
      break;
    }
    if (batch > 0) {
      LW_TRY_ASSIGN(token, run_token(deps));
    }
    auto pushed = push_batch(deps, token);
    if (!pushed) {
      log(LogLevel::Info, "[Sync] Push failed: " + pushed.error().message);
      if (is_auth_failure(pushed.error())) return std::unexpected(auth_failed(pushed.error()));
      drained.failure = pushed.error();
      break;
    }
    log(LogLevel::Debug,
        "[Sync] Push successful: " + std::to_string(pushed->accepted) + " operations");
    drained.pushed += pushed->accepted;
    // The status follows the backlog as it goes out.
    if (auto pending = sync_queue::count_pending_changes(deps.pool))
      sync_queue::set_pending_count(*pending);
    if (!pushed->more) break;
  }
  return drained;
}

// Pulls until caught up: a pull stopped at its page cap records where it stopped and the next
// goes on from there, until one is complete, one fails or the run's pulls are spent. Each
// successful pull moves the watermark and the last sync's time, so what came stays counted
// whatever stops the run later.
util::Result<Drained> drain_pull(SyncDeps& deps, std::string& token) {
  Drained drained;
  for (int pull = 0; pull < deps.pulls_per_run; ++pull) {
    if (pull > 0) {
      LW_TRY_ASSIGN(token, run_token(deps));
    }
    auto pulled = pull_changes(deps, token);
    if (!pulled) {
      log(LogLevel::Info, "[Sync] Pull failed: " + pulled.error().message);
      if (is_auth_failure(pulled.error())) return std::unexpected(auth_failed(pulled.error()));
      drained.failure = pulled.error();
      return drained;
    }
    log(LogLevel::Debug, "[Sync] Pull successful: " + std::to_string(pulled->applied) +
                             " entities (" + std::to_string(pulled->tasks) + " tasks)");
    drained.pulled += pulled->applied;
    drained.tasks_pulled += pulled->tasks;
    const std::string now = util::format_instant(deps.clock.now(), util::Suffix::PlusZero);
    const std::string& watermark =
        util::parse_instant(pulled->server_timestamp) ? pulled->server_timestamp : now;
    LW_TRY(database::update_last_sync(deps.pool, now, watermark, pulled->resume_after));
    set_last_sync(now);
    drained.more = pulled->resume_after.has_value();
    if (!drained.more) return drained;
  }
  log(LogLevel::Info, "[Sync] Pulled " + std::to_string(deps.pulls_per_run) +
                          " times; the rest comes with the next run");
  return drained;
}

}  // namespace

util::Result<SyncResult> do_sync_with_pool(SyncDeps& deps) {
  log(LogLevel::Debug, "[Sync] Starting sync...");
  log(LogLevel::Debug, "[Sync] Initializing sync tables...");
  LW_TRY(sync_queue::init_sync_tables(deps.pool));

  log(LogLevel::Debug, "[Sync] Getting valid token...");
  LW_TRY_ASSIGN(std::string token, run_token(deps));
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
    LW_TRY_ASSIGN(const Drained pushed, drain_push(deps, token));
    result.pushed = pushed.pushed;
    result.has_more = pushed.more;
    // The pull still runs; the run then reports that its changes did not go out.
    push_failure = pushed.failure;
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
  LW_TRY_ASSIGN(const Drained pulled, drain_pull(deps, token));
  result.pulled = pulled.pulled;
  result.tasks_pulled = pulled.tasks_pulled;
  result.has_more = result.has_more || pulled.more;
  // Subtasks pulled beside this device's own under one parent can share a position: each
  // device renumbers them the same way now, not at its next start, and sends what it moved.
  if (pulled.tasks_pulled > 0) database::renumber_colliding_subtasks(deps.pool);
  // The rest of the run still happens after a failed pull; the run then reports the pull's
  // failure rather than a success with nothing pulled.
  const std::optional<Error> pull_failure = pulled.failure;
  if (!pull_failure) {
    bool complete = full_pull && !pulled.more;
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
    // A catch-up the run's cap cut short holds everything back until the rest has come.
    if (complete || (!full_pull && pull_queued)) {
      log(LogLevel::Debug, complete ? "[Sync] Pushing local changes after the whole-account pull..."
                                    : "[Sync] Pushing what the pull queued...");
      LW_TRY_ASSIGN(const Drained pushed, drain_push(deps, token));
      result.pushed += pushed.pushed;
      result.has_more = result.has_more || pushed.more;
      // The held-back changes are this run's own push: the run reports that they did not go.
      if (complete && pushed.failure) push_failure = pushed.failure;
    }
  }

  if (auto kept = database::count_set_aside(deps.pool)) {
    set_set_aside_count(*kept);
    result.set_aside = *kept;
  }

  LW_TRY(sync_queue::clear_synced_entries(deps.pool));
  LW_TRY_ASSIGN(const auto pending, sync_queue::count_pending_changes(deps.pool));
  sync_queue::set_pending_count(pending);
  // The pull's failure speaks for a run where both failed.
  if (pull_failure) return std::unexpected(*pull_failure);
  if (push_failure) return std::unexpected(*push_failure);

  result.last_sync = last_sync().value_or("");
  return result;
}

util::Result<SyncResult> sync_data(SyncDeps& deps, SyncTrigger trigger) {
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

util::Result<std::int32_t> clear_sync_queue(database::Pool& pool) {
  LW_TRY_ASSIGN(const auto deleted, sync_queue::clear_unsynced(pool));
  sync_queue::set_pending_count(0);
  log(LogLevel::Info, "[Sync] Cleared " + std::to_string(deleted) + " pending sync operations");
  return static_cast<std::int32_t>(deleted);
}

}  // namespace lumenwick::desktop::services::sync

/*
 * Keeps the process's sync state in file-local variables and hands it out as copies or as JSON. A
 * run claims the in-progress flag through try_begin_sync, clears the last error, posts its times
 * and counts through the setters as it goes, and gives the flag back with end_sync. Readers on
 * other threads call get_sync_status at any point in between. Results and statuses have two JSON
 * forms, a to_json tree and a streamed write, whose keys and order have to be changed together.
 */
#include "desktop/services/sync/status.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "core/database/sync_queue.hpp"
#include "desktop/services/sync/backoff.hpp"

namespace lumenwick::desktop::services::sync {

namespace {

std::atomic<bool> g_is_syncing{false};  // a run is in progress

std::mutex g_last_sync_mutex;
std::optional<std::string>
    g_last_sync;  // the last pull that moved the watermark; guarded by its mutex

std::mutex g_last_error_mutex;
std::optional<std::string> g_last_error;  // the last failed run's message; guarded by its mutex

std::mutex g_dead_letter_mutex;
std::int32_t g_dead_letter_count = 0;  // guarded by g_dead_letter_mutex

// A lone number that no other field has to agree with, so an atomic does without a mutex.
std::atomic<std::int32_t> g_set_aside_count{0};

void write_text_or_null(util::JsonWriter& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.value(*text);
  } else {
    writer.value(nullptr);
  }
}

}  // namespace

// ordered_json keeps keys in insertion order, where plain nlohmann::json would sort them, so the
// order of these assignments is the order of the output.
nlohmann::ordered_json SyncResult::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["pushed"] = pushed;
  out["pulled"] = pulled;
  out["tasks_pulled"] = tasks_pulled;
  out["last_sync"] = last_sync;
  out["has_more"] = has_more;
  out["set_aside"] = set_aside;
  // An ordinary run leaves both keys out instead of sending false and an empty time.
  if (skipped) {
    out["skipped"] = true;
    out["next_try_at"] = next_try_at;
  }
  return out;
}

nlohmann::ordered_json SyncStatus::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["is_syncing"] = is_syncing;
  // Wrapping the text makes both arms ordered_json, so that nullptr becomes a JSON null and is
  // never converted to a std::string.
  out["last_sync"] = last_sync ? nlohmann::ordered_json(*last_sync) : nullptr;
  out["last_error"] = last_error ? nlohmann::ordered_json(*last_error) : nullptr;
  out["pending_changes"] = pending_changes;
  out["dead_lettered"] = dead_lettered;
  out["set_aside"] = set_aside;
  return out;
}

util::Result<SetAsideReport> get_set_aside_changes(database::Pool& pool) {
  LW_TRY_ASSIGN(auto changes, database::list_set_aside(pool));
  return SetAsideReport{std::move(changes)};
}

// No changes give an empty array, not null.
void write(util::JsonWriter& writer, const SetAsideReport& report) {
  writer.begin_array();
  for (const auto& change : report.changes) {
    writer.begin_object()
        .key("entity_type")
        .value(change.entity_type)
        .key("entity_id")
        .value(change.entity_id)
        .key("error")
        .value(change.error)
        .key("set_aside_at")
        .value(change.set_aside_at)
        .end_object();
  }
  writer.end_array();
}

void write(util::JsonWriter& writer, const SyncResult& result) {
  writer.begin_object()
      .key("pushed")
      .value(result.pushed)
      .key("pulled")
      .value(result.pulled)
      .key("tasks_pulled")
      .value(result.tasks_pulled)
      .key("last_sync")
      .value(result.last_sync)
      .key("has_more")
      .value(result.has_more)
      .key("set_aside")
      .value(result.set_aside);
  if (result.skipped)
    writer.key("skipped").value(true).key("next_try_at").value(result.next_try_at);
  writer.end_object();
}

void write(util::JsonWriter& writer, const SyncStatus& status) {
  writer.begin_object().key("is_syncing").value(status.is_syncing).key("last_sync");
  write_text_or_null(writer, status.last_sync);
  writer.key("last_error");
  write_text_or_null(writer, status.last_error);
  writer.key("pending_changes")
      .value(status.pending_changes)
      .key("dead_lettered")
      .value(status.dead_lettered)
      .key("set_aside")
      .value(status.set_aside)
      .end_object();
}

SyncStatus get_sync_status() {
  SyncStatus status;
  status.is_syncing = g_is_syncing.load();
  // Taken in this order and held together; every writer holds one at a time.
  std::scoped_lock lock(g_last_sync_mutex, g_last_error_mutex, g_dead_letter_mutex);
  status.last_sync = g_last_sync;
  status.last_error = g_last_error;
  // Called with all three mutexes held: nothing reached from here may call a setter of this file,
  // since std::mutex is not recursive.
  status.pending_changes = sync_queue::pending_count();
  status.dead_lettered = g_dead_letter_count;
  status.set_aside = g_set_aside_count.load();
  return status;
}

// exchange sets the flag and returns its old value in one step: false means this caller now owns
// the run, true means another does and nothing changed. A separate load and store could let two
// callers both start.
bool try_begin_sync() { return !g_is_syncing.exchange(true); }

// Stores unconditionally, so only the caller whose try_begin_sync returned true may call it;
// sync_data creates its guard after that check for this reason.
void end_sync() { g_is_syncing.store(false); }

std::optional<std::string> last_sync() {
  std::lock_guard lock(g_last_sync_mutex);
  return g_last_sync;
}

void set_last_sync(std::string instant) {
  std::lock_guard lock(g_last_sync_mutex);
  g_last_sync = std::move(instant);
}

void set_last_error(std::optional<std::string> message) {
  std::lock_guard lock(g_last_error_mutex);
  g_last_error = std::move(message);
}

void set_dead_letter_count(std::int32_t count) {
  std::lock_guard lock(g_dead_letter_mutex);
  g_dead_letter_count = count;
}

void set_set_aside_count(std::int32_t count) { g_set_aside_count.store(count); }

void reset_sync_status() {
  g_is_syncing.store(false);
  g_set_aside_count.store(0);
  sync_backoff().reset();
  (void)take_retry_after();
  set_last_error(std::nullopt);
  set_dead_letter_count(0);
  // Locked only after the setters above have released their own mutexes, which keeps to one lock
  // at a time.
  std::lock_guard lock(g_last_sync_mutex);
  g_last_sync.reset();
}

}  // namespace lumenwick::desktop::services::sync

#pragma once

// The process-wide state of synchronisation: whether a run is going, when the last pull
// succeeded, why the last run failed and how many dead letters are left. Created empty at start,
// never stored; the pending count lives with the queue.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/database/pool.hpp"
#include "core/database/set_aside.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"

namespace lumenwick::desktop::services::sync {

// What "sync_data" answers.
struct SyncResult {
  std::int32_t pushed = 0;
  std::int32_t pulled = 0;
  std::int32_t tasks_pulled = 0;
  std::string last_sync;  // "" while no pull has succeeded in this process
  // The run stopped at its cap of pulls or of pushed batches: more changes wait for the next
  // run.
  bool has_more = false;
  // Pulled changes this device keeps aside because they cannot be applied here.
  std::int32_t set_aside = 0;
  // No run: automatic runs are held off after a failure until next_try_at (RFC 3339 UTC).
  bool skipped = false;
  std::string next_try_at;

  // {"pushed","pulled","tasks_pulled","last_sync","has_more","set_aside"}, in that order, then
  // "skipped":true and "next_try_at" for a run that was held off.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const SyncResult&, const SyncResult&) = default;
};

// What "get_sync_status" answers.
struct SyncStatus {
  bool is_syncing = false;
  std::optional<std::string> last_sync;
  std::optional<std::string> last_error;
  std::int32_t pending_changes = 0;
  std::int32_t dead_lettered = 0;
  // As the last run that counted them found them; 0 until then.
  std::int32_t set_aside = 0;

  // {"is_syncing","last_sync","last_error","pending_changes","dead_lettered","set_aside"}, in
  // that order, absent texts as null.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// What the diagnostics show of the changes kept aside: their type, id, error and time, never
// their sealed data.
struct SetAsideReport {
  std::vector<database::SetAsideChange> changes;
};

// [{"entity_type","entity_id","error","set_aside_at"}, …], oldest first.
util::Result<SetAsideReport> get_set_aside_changes(database::Pool& pool);

void write(util::JsonWriter& writer, const SetAsideReport& report);
void write(util::JsonWriter& writer, const SyncResult& result);
void write(util::JsonWriter& writer, const SyncStatus& status);

// A copy of the values, taken together; never touches the database.
SyncStatus get_sync_status();

// Marks a run as in progress; false when a run already is.
bool try_begin_sync();
void end_sync();

// The last sync's time, the last error and the dead-letter count, one lock each.
std::optional<std::string> last_sync();
void set_last_sync(std::string instant);
void set_last_error(std::optional<std::string> message);
void set_dead_letter_count(std::int32_t count);
void set_set_aside_count(std::int32_t count);

// Back to the state at process start.
void reset_sync_status();

}  // namespace lumenwick::desktop::services::sync

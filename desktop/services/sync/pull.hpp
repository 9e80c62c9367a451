#pragma once

// The pull: other devices' changes since the watermark, page by page, each opened and handed to
// its type's apply rule in a fixed order of types, behind the gates that keep local work.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encryption/account_key.hpp"
#include "core/models/enums.hpp"
#include "core/util/result.hpp"
#include "desktop/services/sync/deps.hpp"

namespace lumenwick::desktop::services::sync {

inline constexpr std::string_view kPullPath = "/api/sync/pull";
inline constexpr std::string_view kPullEpoch = "1970-01-01T00:00:00Z";
// Requests of one pull, the first included.
inline constexpr int kMaxPullPages = 50;
// Records applied in one transaction: few enough that the write lock and the pool's pin are
// never held long against the window's own writes.
inline constexpr std::size_t kApplyBatchSize = 200;

// One element of `encrypted_entities`, read as plain values: a key of another type counts as
// missing.
struct EncryptedChange {
  std::string entity_type;
  std::string entity_id;
  bool is_tombstone = false;           // `deleted_at` is a string
  std::optional<nlohmann::json> data;  // absent when the key is missing
  std::optional<std::string> updated_at;
};

struct PullResponse {
  // Absent or null: nothing to apply.
  std::optional<std::vector<EncryptedChange>> encrypted_entities;
  std::string server_timestamp;
  bool has_more = false;
};

// Strict: a repeated key, a missing required key or a value of the wrong type fails with the
// reader's message (and position).
util::Result<PullResponse> parse_pull_response(std::string_view body);

// The table whose rows a local tombstone purges, and whether a server tombstone deletes the row
// now (the recurrence rules and occurrences wait for the next purge).
std::optional<std::string_view> purge_table(models::SyncEntity entity);
bool deleted_by_server_tombstone(models::SyncEntity entity);

// Lower applies first; 9 for a type that does not resolve.
int apply_rank(std::optional<models::SyncEntity> entity);

// "focus_session" as itself, then a token the map knows, then a plain name; else none.
std::optional<models::SyncEntity> resolve_wire_entity_type(
    std::string_view wire_type, const std::map<std::string, std::string>& reverse_map);

// Whether the queue holds an unsynced change of the entity; a failing query says false.
bool has_pending_local_op(database::Pool& pool, models::SyncEntity entity,
                          std::string_view entity_id);

// The watermark's `since`: 30 s before the stored instant in the stored offset ("Z" written
// "+00:00"), other text unchanged, the epoch for none.
std::string pull_since(const std::optional<std::string>& last_pull_at);

// How a failed apply is met: retried after the rest of the pull (a parent may come, the
// database may be free), held with the watermark for a later pull (the database could not
// write), or set aside on the device (the same record would fail the same way every time).
enum class ApplyFailure { Defer, Hold, SetAside };
ApplyFailure classify_apply_failure(const util::Error& error);

// The record inside an envelope sealed for (entity, id): fails when the envelope does not open
// with the key or the opened text is not JSON.
util::Result<nlohmann::json> open_record(const encryption::AccountKey& key,
                                         models::SyncEntity entity, std::string_view id,
                                         const nlohmann::json& envelope);

// Hands an opened record to its type's rule, once its own id is the one it was sealed for.
util::Result<void> apply_opened(const SyncDeps& deps, models::SyncEntity entity,
                                std::string_view id, const nlohmann::json& record);

// open_record, then apply_opened.
util::Result<void> open_and_apply(const SyncDeps& deps, const encryption::AccountKey& key,
                                  models::SyncEntity entity, std::string_view id,
                                  const nlohmann::json& envelope);

struct PullOutcome {
  std::int32_t applied = 0;
  std::int32_t tasks = 0;
  // The first page's, as sent; when a backlog outgrew the page cap, the last record's time.
  std::string server_timestamp;
  // Set when the page cap cut the pull short: the last applied record's time, where the next
  // pull goes on.
  std::optional<std::string> resume_after;
};

util::Result<PullOutcome> pull_changes(SyncDeps& deps, const std::string& token);

}  // namespace lumenwick::desktop::services::sync

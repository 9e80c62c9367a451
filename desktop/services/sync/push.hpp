#pragma once

// The push: the oldest pending changes go to the API server sealed in envelopes, and the
// server's verdict is recorded in the queue.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"
#include "desktop/services/sync/deps.hpp"

namespace lumenwick::desktop::services::sync {

inline constexpr std::string_view kPushPath = "/api/sync/push";

// One change on the wire.
struct SyncOperation {
  std::string id;
  std::string entity_type;  // "focus_session", or the type's token
  std::string entity_id;    // lowercase hyphenated, or the nil UUID
  std::string operation;
  std::optional<nlohmann::json> data;  // the envelope; null on the wire when absent
  std::string updated_at;

  // Keys in the order above; `data` always present.
  nlohmann::ordered_json to_json() const;
};

struct PushRequest {
  std::vector<SyncOperation> operations;
  std::string client_timestamp;

  nlohmann::ordered_json to_json() const;
};

struct SyncConflict {
  std::optional<std::string> operation_id;
  std::string entity_type;
  std::string entity_id;
  std::string local_updated_at;
  std::string server_updated_at;
  // The server's record, sealed as a pulled one; none when it sent null.
  std::optional<nlohmann::json> server_data;
};

struct PushResponse {
  std::int32_t processed = 0;
  std::vector<SyncConflict> conflicts;
  std::vector<std::string> failed;
  std::string server_timestamp;
};

// Strict: a repeated or missing required key or a value of the wrong type fails, with the
// reader's message (and position).
util::Result<PushResponse> parse_push_response(std::string_view body);

// What one push did.
struct PushBatch {
  std::int32_t accepted = 0;
  // The selection was full and some of it left the queue's pending rows (accepted, overruled
  // or dead-lettered): a next push finds other changes to send. False once the queue is
  // drained, and when nothing left it (every row listed as failed or not sealed), which a next
  // push at once would only send again.
  bool more = false;
};

// Sends up to kPushBatchSize pending changes and records the answer.
util::Result<PushBatch> push_batch(SyncDeps& deps, const std::string& token);

// push_batch's number of changes the server accepted.
util::Result<std::int32_t> push_changes(SyncDeps& deps, const std::string& token);

}  // namespace lumenwick::desktop::services::sync

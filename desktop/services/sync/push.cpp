#include "desktop/services/sync/push.hpp"

#include <array>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/database/kept_members.hpp"
#include "core/database/pull_watermark.hpp"
#include "core/database/sync_queue.hpp"
#include "core/encryption/envelope.hpp"
#include "core/encryption/type_token.hpp"
#include "core/models/json_read.hpp"
#include "core/util/http_status.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/sync/backoff.hpp"
#include "desktop/services/sync/http_client.hpp"
#include "desktop/services/sync/pull.hpp"

namespace lumenwick::desktop::services::sync {

namespace {

using models::FieldSpec;
using models::Presence;
using util::Error;
using util::JsonNode;
using util::LogLevel;
using util::ReadResult;

void log(LogLevel level, const std::string& text) { util::log_line(level, kLogTarget, text); }

// Required, and any value at all, null included.
ReadResult<void> read_server_data(SyncConflict& record, const JsonNode& value) {
  if (value.kind != util::JsonKind::Null) record.server_data = util::to_document(JsonNode(value));
  return {};
}

constexpr std::array<FieldSpec<SyncConflict>, 6> kConflictFields{
    models::optional_field<&SyncConflict::operation_id>("operation_id"),
    models::required_field<&SyncConflict::entity_type>("entity_type"),
    models::required_field<&SyncConflict::entity_id>("entity_id"),
    models::required_field<&SyncConflict::local_updated_at>("local_updated_at"),
    models::required_field<&SyncConflict::server_updated_at>("server_updated_at"),
    FieldSpec<SyncConflict>{"server_data", Presence::Required, &read_server_data},
};

ReadResult<void> read_conflicts(PushResponse& record, const JsonNode& value) {
  if (value.kind != util::JsonKind::Array)
    return std::unexpected(util::invalid_type(value, "a sequence"));
  for (const JsonNode& element : value.elements) {
    LW_TRY_ASSIGN(auto conflict, models::read_record(element, "SyncConflict", kConflictFields));
    record.conflicts.push_back(std::move(conflict));
  }
  return {};
}

constexpr std::array<FieldSpec<PushResponse>, 4> kResponseFields{
    models::required_field<&PushResponse::processed>("processed"),
    FieldSpec<PushResponse>{"conflicts", Presence::Required, &read_conflicts},
    models::defaulted_field<&PushResponse::failed>("failed"),
    models::required_field<&PushResponse::server_timestamp>("server_timestamp"),
};

bool is_success(int status) { return status >= 200 && status <= 299; }

// The row's id on the wire: a UUID in any usual form written lowercase hyphenated, anything
// else the nil UUID.
std::string wire_entity_id(const sync_queue::PendingChange& row) {
  if (auto parsed = util::parse_uuid(row.entity_id)) return util::to_string(*parsed);
  log(LogLevel::Info, "[Sync] Replacing non-UUID entity_id '" + row.entity_id +
                          "' with nil UUID for " + std::string(models::name(row.entity)));
  return std::string(util::kNilUuid);
}

std::vector<sync_queue::PushedRow> pairs_of(
    const std::vector<const sync_queue::PendingChange*>& rows) {
  std::vector<sync_queue::PushedRow> pairs;
  pairs.reserve(rows.size());
  for (const auto* row : rows) pairs.push_back({row->id, row->created_at});
  return pairs;
}

// After a refused change the device takes the server's version: the record the server sent,
// opened and applied as a pulled one, else that entity fetched again by the next pull. Left
// alone, the device would keep its own edit for good whenever the server's record is older
// than the pull's look-back (clocks of two devices apart by more than that).
void take_servers_version(const SyncDeps& deps, const encryption::AccountKey& key,
                          const sync_queue::PendingChange& row, const SyncConflict& conflict) {
  const std::string type(models::name(row.entity));
  if (conflict.server_data && encryption::is_encrypted_envelope(*conflict.server_data)) {
    const std::string wire_id = util::parse_uuid(row.entity_id)
                                    ? util::to_string(*util::parse_uuid(row.entity_id))
                                    : std::string(util::kNilUuid);
    auto done = open_and_apply(deps, key, row.entity, wire_id, *conflict.server_data);
    if (done) {
      log(LogLevel::Info, "[Sync] Applied the server's version of " + type + " " + row.entity_id);
      return;
    }
    log(LogLevel::Warn, "[Sync] The server's version of " + type + " " + row.entity_id +
                            " did not apply: " + done.error().message + "; fetching it again");
  }
  if (auto rewound = database::rewind_pull_watermark(deps.pool, conflict.server_updated_at);
      !rewound) {
    log(LogLevel::Warn, "[Sync] Could not ask for " + type + " " + row.entity_id +
                            " again: " + rewound.error().message);
  }
}

}  // namespace

nlohmann::ordered_json SyncOperation::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["entity_type"] = entity_type;
  out["entity_id"] = entity_id;
  out["operation"] = operation;
  out["data"] = data ? nlohmann::ordered_json::parse(data->dump()) : nullptr;
  out["updated_at"] = updated_at;
  return out;
}

nlohmann::ordered_json PushRequest::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& operation : operations) list.push_back(operation.to_json());
  out["operations"] = std::move(list);
  out["client_timestamp"] = client_timestamp;
  return out;
}

util::Result<PushResponse> parse_push_response(std::string_view body) {
  auto node = util::parse_json_text(body);
  if (!node) return std::unexpected(Error{node.error().text()});
  auto record = models::read_record(*node, "PushResponse", kResponseFields);
  if (!record) return std::unexpected(Error{record.error().text()});
  return std::move(*record);
}

namespace {

using PendingRows = std::vector<const sync_queue::PendingChange*>;

// Rows of a type or an operation this version does not know are made dead letters at once; the
// number that left the pending rows so.
std::size_t dead_letter_unknown(const SyncDeps& deps, const sync_queue::PendingChanges& pending) {
  const auto& unsupported = pending.unknown;
  if (unsupported.empty()) return 0;
  std::vector<std::string> ids;
  for (const auto& row : unsupported) ids.push_back(row.id);
  // The run purges them either way; a failure leaves them to the next push.
  const std::size_t settled = sync_queue::dead_letter(deps.pool, ids) ? ids.size() : 0;
  for (const auto& row : unsupported) {
    log(LogLevel::Warn,
        "[Sync] Dead-lettered unsupported entity type: " + row.entity_type + " " + row.entity_id);
  }
  return settled;
}

// The request of the rows that could be sealed, and the ids of the rows it carries.
struct SealedBatch {
  PushRequest request;
  std::unordered_set<std::string> sent;
};

// Each row's payload with the members kept for it, sealed for its type and id under the type's
// token; a row that cannot be sealed stays queued, unsent.
SealedBatch seal_rows(const SyncDeps& deps, const encryption::AccountKey& key,
                      const PendingRows& rows) {
  SealedBatch batch;
  for (const auto* row : rows) {
    const std::string entity_type(models::name(row->entity));
    std::optional<nlohmann::json> payload;
    if (row->data) {
      auto parsed = util::parse_json_document(*row->data);
      if (parsed) payload = std::move(*parsed);
    }
    if (payload && row->operation != models::SyncOperation::Delete) {
      database::add_kept_members(deps.pool, row->entity, row->entity_id, *payload);
      // The interface's record carries no time of its own: the copy says when it was queued,
      // so that a device answering it with a merge can date its answer after it.
      if (row->entity == models::SyncEntity::Progression && payload->is_object()) {
        (*payload)["updated_at"] = row->created_at;
      }
    }
    const std::string wire_id = wire_entity_id(*row);
    std::optional<nlohmann::json> envelope;
    if (payload) {
      auto sealed =
          encryption::encrypt_entity_bound(key, util::write_json(*payload), entity_type, wire_id);
      if (!sealed) {
        log(LogLevel::Warn, "[Sync] Encryption failed for " + entity_type + " " + row->entity_id +
                                ": " + sealed.error().message +
                                " - keeping queued for retry (not sending)");
        continue;
      }
      envelope = std::move(*sealed);
    }
    const std::string wire_type = entity_type == encryption::kUntokenisedEntityType
                                      ? entity_type
                                      : encryption::tokenize_entity_type(key, entity_type);
    batch.sent.insert(row->id);
    batch.request.operations.push_back(SyncOperation{row->id, wire_type, wire_id,
                                                     std::string(models::name(row->operation)),
                                                     std::move(envelope), row->created_at});
  }
  return batch;
}

// Posts the batch as this device and reads the server's answer. A refusal (403) counts one
// more refused push for every row sent.
util::Result<PushResponse> send_batch(const SyncDeps& deps, const std::string& token,
                                      const SealedBatch& batch) {
  LW_TRY_ASSIGN(auto device,
                deps.device_info ? deps.device_info() : device::get_device_info(deps.pool));

  util::HttpRequest http_request;
  http_request.method = util::HttpMethod::Post;
  http_request.url = deps.base_url + std::string(kPushPath);
  http_request.headers.add("Authorization", "Bearer " + token);
  http_request.headers.add("X-Device-ID", device.device_id);
  http_request.headers.add("X-Device-Name", device.device_name);
  http_request.headers.add("Content-Type", "application/json");
  http_request.body = util::write_json(batch.request.to_json());

  auto response = deps.http.send(http_request);
  int status = 0;
  std::optional<std::string> body;
  std::optional<std::chrono::seconds> retry_after;
  if (response) {
    status = response->status;
    body = std::move(response->body);
    retry_after = retry_after_of(response->headers, deps.clock.now());
  } else if (is_oversize(response.error())) {
    return std::unexpected(reply_error(response.error()));
  } else if (response.error().kind == util::HttpErrorKind::Body && response.error().status) {
    status = *response.error().status;
  } else {
    return std::unexpected(reply_error(response.error()));
  }

  if (!is_success(status)) {
    if (status == 403) {
      const std::vector<std::string> ids(batch.sent.begin(), batch.sent.end());
      // A refusal that cannot be counted is retried as if it had not happened.
      (void)sync_queue::increment_retry_count(deps.pool, ids);
    }
    if (retry_after) note_retry_after(*retry_after);
    return std::unexpected(
        refusal_error("Push failed: " + util::status_text(status) + " - " + body.value_or(""),
                      status, body.value_or("")));
  }
  log(LogLevel::Debug, "[Sync] Push server response: " + util::status_text(status));
  if (!body) return std::unexpected(response.error().to_error());
  auto reply = parse_push_response(*body);
  if (!reply) {
    return std::unexpected(
        Error{util::decode_error(http_request.url).text() + ": " + reply.error().message});
  }
  return reply;
}

// How many rows of the batch the server took and how many it overruled.
struct Verdict {
  std::size_t accepted = 0;
  std::size_t overruled = 0;
};

// Marks the rows the server took as synced, and the ones it overruled too, each of these then
// taking the server's version (a deletion that lost also loses its tombstone); a row listed as
// failed, or not sent, stays queued.
util::Result<Verdict> record_verdict(const SyncDeps& deps, const encryption::AccountKey& key,
                                     const PendingRows& rows, const SealedBatch& batch,
                                     const PushResponse& reply) {
  std::set<std::string> conflicted;
  std::map<std::string, const SyncConflict*> conflict_of;  // row id -> its first conflict
  for (const auto& conflict : reply.conflicts) {
    if (conflict.operation_id) {
      conflicted.insert(*conflict.operation_id);
      conflict_of.try_emplace(*conflict.operation_id, &conflict);
      continue;
    }
    for (const auto* row : rows) {
      if (models::name(row->entity) == conflict.entity_type &&
          row->entity_id == conflict.entity_id) {
        conflicted.insert(row->id);
        conflict_of.try_emplace(row->id, &conflict);
        break;
      }
    }
  }
  const std::set<std::string> failed(reply.failed.begin(), reply.failed.end());
  if (!failed.empty()) {
    log(LogLevel::Warn, "[Sync] Server reported " + std::to_string(failed.size()) +
                            " failed op(s); keeping them queued for retry");
  }

  PendingRows accepted;
  PendingRows lost;
  for (const auto* row : rows) {
    if (conflicted.contains(row->id)) {
      lost.push_back(row);
    } else if (batch.sent.contains(row->id) && !failed.contains(row->id)) {
      accepted.push_back(row);
    }
  }
  if (!accepted.empty()) {
    LW_TRY(sync_queue::mark_synced(deps.pool, pairs_of(accepted)));
  }
  if (!conflicted.empty()) {
    LW_TRY(sync_queue::mark_synced(deps.pool, pairs_of(lost)));
    for (const auto* row : lost) {
      if (row->operation != models::SyncOperation::Delete) continue;
      // Left in place, the tombstone only keeps the server's surviving edit out a while longer.
      (void)sync_queue::remove_tombstone(deps.pool, row->entity, row->entity_id);
      log(LogLevel::Info, "[Sync] Delete lost conflict for " +
                              std::string(models::name(row->entity)) + " " + row->entity_id +
                              "; removed local tombstone so the server edit re-applies");
    }
    for (const auto& conflict : reply.conflicts) {
      log(LogLevel::Info, "[Sync] CONFLICT resolved (server-wins): " + conflict.entity_type + " " +
                              conflict.entity_id +
                              " - dropped local change, server has data from " +
                              conflict.server_updated_at);
    }
    for (const auto* row : lost) take_servers_version(deps, key, *row, *conflict_of.at(row->id));
  }
  if (!accepted.empty() || !conflicted.empty()) {
    log(LogLevel::Info, "[Sync] Marked " + std::to_string(accepted.size()) +
                            " operations as synced, " + std::to_string(conflicted.size()) +
                            " conflicts resolved (server-wins)");
  }
  return Verdict{accepted.size(), lost.size()};
}

}  // namespace

util::Result<std::int32_t> push_changes(SyncDeps& deps, const std::string& token) {
  LW_TRY_ASSIGN(const PushBatch pushed, push_batch(deps, token));
  return pushed.accepted;
}

util::Result<PushBatch> push_batch(SyncDeps& deps, const std::string& token) {
  LW_TRY_ASSIGN(const sync_queue::PendingChanges pending,
                sync_queue::get_pending_changes(deps.pool));
  if (pending.empty()) return PushBatch{};
  // Another batch follows a full one that moved the queue on: a row the server could not store
  // or that could not be sealed comes first again, with new rows behind it, and a batch of
  // nothing but such rows ends the run's pushing.
  const bool full = pending.size() >= sync_queue::kPushBatchSize;
  log(LogLevel::Info,
      "[Sync PUSH] Found " + std::to_string(pending.size()) + " pending changes in sync_queue");

  PendingRows supported;
  for (const auto& row : pending.known) supported.push_back(&row);
  std::size_t settled = dead_letter_unknown(deps, pending);
  if (supported.empty()) return PushBatch{0, full && settled > 0};
  for (const auto* row : supported) {
    log(LogLevel::Debug, "[Sync] Pushing: " + std::string(models::name(row->entity)) + " " +
                             row->entity_id + " (" + std::string(models::name(row->operation)) +
                             ")");
  }

  auto loaded = deps.load_key();
  if (!loaded)
    return std::unexpected(Error{"Failed to load encryption key: " + loaded.error().message});
  if (!*loaded)
    return std::unexpected(
        Error{"Encryption key not configured. Set up encryption before syncing."});
  // The only copy of the key here; it wipes itself when the push returns.
  const encryption::AccountKey key = std::move(**loaded);
  loaded->reset();
  log(LogLevel::Info, "[Sync] Encryption key loaded (32 bytes), encrypting " +
                          std::to_string(supported.size()) + " pending operations");

  SealedBatch batch = seal_rows(deps, key, supported);
  if (batch.request.operations.empty()) return PushBatch{};
  batch.request.client_timestamp = util::format_instant(deps.clock.now(), util::Suffix::PlusZero);
  LW_TRY_ASSIGN(const PushResponse reply, send_batch(deps, token, batch));
  LW_TRY_ASSIGN(const Verdict verdict, record_verdict(deps, key, supported, batch, reply));
  settled += verdict.accepted + verdict.overruled;
  return PushBatch{static_cast<std::int32_t>(verdict.accepted), full && settled > 0};
}

}  // namespace lumenwick::desktop::services::sync

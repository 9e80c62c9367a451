#include "desktop/services/sync/pull.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/database/pull_watermark.hpp"
#include "core/database/set_aside.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/transactions.hpp"
#include "core/encryption/envelope.hpp"
#include "core/encryption/type_token.hpp"
#include "core/models/json_read.hpp"
#include "core/models/sync_entities.hpp"
#include "core/util/debug_text.hpp"
#include "core/util/http_status.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/sync/backoff.hpp"
#include "desktop/services/sync/http_client.hpp"

namespace lumenwick::desktop::services::sync {

namespace {

using models::FieldSpec;
using models::Presence;
using models::SyncEntity;
using util::Error;
using util::JsonKind;
using util::JsonNode;
using util::LogLevel;
using util::ReadResult;

constexpr std::string_view kPagingIncomplete =
    "Pull did not fully paginate (50 page cap or empty cursor); resuming next cycle";

void log(LogLevel level, const std::string& text) { util::log_line(level, kLogTarget, text); }

// What the strict reader checks of a reply; the values used are then taken from the document.
struct PullShape {
  bool has_entities = false;
  std::string server_timestamp;
  bool has_more = false;
};

ReadResult<void> require_array(PullShape& /*record*/, const JsonNode& value) {
  if (value.kind != JsonKind::Array)
    return std::unexpected(util::invalid_type(value, "a sequence"));
  return {};
}

ReadResult<void> accept_any(PullShape& /*record*/, const JsonNode& /*value*/) { return {}; }

ReadResult<void> read_entities(PullShape& record, const JsonNode& value) {
  if (value.kind != JsonKind::Array)
    return std::unexpected(util::invalid_type(value, "a sequence"));
  record.has_entities = true;
  return {};
}

// The synced entities' members in their table's order: a table's is a list, a singleton's one
// record that its apply rule reads. Then the rest of the reply.
constexpr auto kPullFields = [] {
  std::array<FieldSpec<PullShape>, models::kSyncEntities.size() + 3> fields{};
  std::size_t i = 0;
  for (const models::SyncEntityInfo& info : models::kSyncEntities) {
    fields[i++] = {info.reply_key, info.reply_presence,
                   info.local_table ? &require_array : &accept_any};
  }
  fields[i++] = {"encrypted_entities", Presence::Optional, &read_entities};
  fields[i++] = models::required_field<&PullShape::server_timestamp>("server_timestamp");
  fields[i++] = models::required_field<&PullShape::has_more>("has_more");
  return fields;
}();

std::string text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

EncryptedChange read_change(const nlohmann::json& value) {
  EncryptedChange change;
  if (!value.is_object()) return change;
  change.entity_type = text_member(value, "entity_type");
  change.entity_id = text_member(value, "entity_id");
  const auto deleted = value.find("deleted_at");
  change.is_tombstone = deleted != value.end() && deleted->is_string();
  if (const auto data = value.find("data"); data != value.end() && data->is_object()) {
    change.data = *data;
  }
  if (const auto updated = value.find("updated_at");
      updated != value.end() && updated->is_string()) {
    change.updated_at = updated->get<std::string>();
  }
  return change;
}

// A reply whose status line arrived, with its body unless that broke off.
struct Reply {
  int status = 0;
  std::optional<std::string> body;
  std::optional<util::HttpError> body_error;
  std::optional<std::chrono::seconds> retry_after;  // what the server's Retry-After asked
};

[[nodiscard]] std::expected<Reply, Error> fetch(const SyncDeps& deps, const std::string& url,
                                                const std::string& token,
                                                const std::string& since) {
  util::HttpRequest request;
  request.method = util::HttpMethod::Get;
  request.url = url;
  request.query = {{"since", since}};
  request.headers.add("Authorization", "Bearer " + token);
  auto response = deps.http.send(request);
  if (response) {
    return Reply{response->status, std::move(response->body), std::nullopt,
                 retry_after_of(response->headers, deps.clock.now())};
  }
  if (is_oversize(response.error())) return std::unexpected(reply_error(response.error()));
  if (response.error().kind == util::HttpErrorKind::Body && response.error().status)
    return Reply{*response.error().status, std::nullopt, response.error(), std::nullopt};
  return std::unexpected(reply_error(response.error()));
}

util::Result<PullResponse> decode(const std::string& url, const Reply& reply) {
  if (!reply.body) return std::unexpected(reply.body_error->to_error());
  auto parsed = parse_pull_response(*reply.body);
  if (!parsed)
    return std::unexpected(Error{util::decode_error(url).text() + ": " + parsed.error().message});
  return parsed;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// A failing apply that waits for the rest of the pull: a missing parent row, or a busy database.
bool is_deferrable(const util::Error& error) {
  if (error.kind == util::ErrorKind::DatabaseBusy) return true;
  return database::error_code(error) == SQLITE_CONSTRAINT_FOREIGNKEY;
}

// Failures of the database itself, which the same statements may get past later; any other
// failure of a record (a value its rules refuse, a constraint it breaks, a statement this
// version cannot run) comes back the same way every time.
bool is_curable(const util::Error& error) {
  if (error.kind == util::ErrorKind::DatabaseBusy) return true;
  if (error.message == database::kPoolTimedOut) return true;
  if (error.kind != util::ErrorKind::Database) return false;
  if (!error.code) return true;
  switch (*error.code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
    case SQLITE_NOLFS:
      return true;
    default:
      return false;
  }
}

bool is_singleton(SyncEntity entity) { return !models::sync_entity_info(entity).local_table; }

// The envelope is sealed for one id, and the record inside names the row it writes: a record
// moved under another record's envelope must not write that other row.
util::Result<void> check_bound_id(SyncEntity entity, const nlohmann::json& record,
                                  std::string_view bound_id) {
  if (is_singleton(entity) || !record.is_object()) return {};
  const auto inner = record.find("id");
  // No text id: the rule refuses the record with its own message.
  if (inner == record.end() || !inner->is_string()) return {};
  if (inner->get_ref<const std::string&>() == bound_id) return {};
  return std::unexpected(Error{"Record id does not match the id its envelope is bound to"});
}

util::Result<void> apply_one(const SyncDeps& deps, SyncEntity entity,
                             const nlohmann::json& record) {
  const ApplyFn* apply = deps.registry.find(entity);
  if (!apply)
    return std::unexpected(Error{"No apply rule for " + std::string(models::name(entity))});
  return (*apply)(deps.pool, record);
}

// Records applied in one transaction on one pinned connection, so that a page pays one commit
// per batch rather than one per record. Each record's statements keep their own outcome as
// when each committed alone (a failing statement undoes only itself); what a lost batch costs
// is counted as failed, which holds the watermark so that the next pull brings them again.
// Without a pin or a transaction the records are applied one by one, as before. A command
// waiting for the pin (a session's end, a statistics write) gets it between two batches.
class ApplyBatch {
 public:
  static constexpr std::size_t kSize = kApplyBatchSize;

  explicit ApplyBatch(database::Pool& pool) : m_pool(pool) {
    auto pin = pool.pin_to_this_thread();
    if (pin) m_pin = std::move(*pin);
  }
  ApplyBatch(const ApplyBatch&) = delete;
  ApplyBatch& operator=(const ApplyBatch&) = delete;
  ~ApplyBatch() { (void)finish(); }

  // Before a record's first write.
  void begin() {
    if (m_gave_back) {
      // After the waiters that came first; without it the records go one by one.
      m_gave_back = false;
      auto pin = m_pool.pin_to_this_thread_when_free();
      if (pin) m_pin = std::move(*pin);
    }
    if (!m_pin || m_open) return;
    // A file too busy to lock now gets the records one by one.
    m_open = static_cast<bool>(database::begin_transaction(m_pin->connection()));
    m_held = 0;
  }

  // After a record: the number of records already counted that were lost with the batch.
  [[nodiscard]] std::uint64_t after_record() {
    if (!m_open) return 0;
    ++m_held;
    if (!m_pin->connection().in_transaction()) return lost();  // SQLite rolled it back
    if (m_held < kSize) return 0;
    const std::uint64_t lost_records = finish();
    if (m_pool.pin_waited_for()) {
      m_pin.reset();
      m_gave_back = true;
    }
    return lost_records;
  }

  // A commit failed because the disk is full.
  bool disk_full() const { return m_disk_full; }

  [[nodiscard]] std::uint64_t finish() {
    if (!m_open) return 0;
    Connection& connection = m_pin->connection();
    if (!connection.in_transaction()) return lost();
    if (auto committed = database::commit_transaction(connection); !committed) {
      log(LogLevel::Warn, "[Sync] Commit of applied records failed: " + committed.error().message);
      m_disk_full = m_disk_full || database::is_disk_full(committed.error());
      return lost();
    }
    m_open = false;
    return 0;
  }

 private:
  using Connection = database::Connection;

  std::uint64_t lost() {
    m_open = false;
    log(LogLevel::Warn,
        "[Sync] " + std::to_string(m_held) + " applied records were rolled back; retrying later");
    return std::exchange(m_held, 0);
  }

  database::Pool& m_pool;
  std::unique_ptr<database::ConnectionPin> m_pin;
  bool m_gave_back = false;  // the pin went to a waiting command after the last batch
  bool m_open = false;
  std::uint64_t m_held = 0;
  bool m_disk_full = false;
};

struct Deferred {
  SyncEntity entity;
  std::string id;
  nlohmann::json record;
  const nlohmann::json* envelope;
};

using EntityKey = std::pair<std::string, std::string>;  // plain type name, id

}  // namespace

util::Result<PullResponse> parse_pull_response(std::string_view body) {
  auto node = util::parse_json_text(body);
  if (!node) return std::unexpected(Error{node.error().text()});
  auto shape = models::read_record(*node, "PullResponse", kPullFields);
  if (!shape) return std::unexpected(Error{shape.error().text()});
  PullResponse response;
  response.server_timestamp = std::move(shape->server_timestamp);
  response.has_more = shape->has_more;
  if (shape->has_entities) {
    std::vector<EncryptedChange> changes;
    // The shape refuses a repeated key: one member of the name, an array.
    for (util::JsonMember& member : node->members) {
      if (member.key != "encrypted_entities") continue;
      changes.reserve(member.value.elements.size());
      for (JsonNode& element : member.value.elements) {
        changes.push_back(read_change(util::to_document(std::move(element))));
      }
    }
    response.encrypted_entities = std::move(changes);
  }
  return response;
}

ApplyFailure classify_apply_failure(const util::Error& error) {
  if (is_deferrable(error)) return ApplyFailure::Defer;
  return is_curable(error) ? ApplyFailure::Hold : ApplyFailure::SetAside;
}

util::Result<nlohmann::json> open_record(const encryption::AccountKey& key, SyncEntity entity,
                                         std::string_view id, const nlohmann::json& envelope) {
  auto opened = encryption::decrypt_entity_bound(key, envelope, models::name(entity), id);
  if (!opened) return std::unexpected(Error{"Decryption failed: " + opened.error().message});
  auto record = util::parse_json_document(*opened);
  if (!record)
    return std::unexpected(Error{"Decrypted data is not valid JSON: " + record.error().text()});
  return std::move(*record);
}

util::Result<void> apply_opened(const SyncDeps& deps, SyncEntity entity, std::string_view id,
                                const nlohmann::json& record) {
  LW_TRY(check_bound_id(entity, record, id));
  return apply_one(deps, entity, record);
}

util::Result<void> open_and_apply(const SyncDeps& deps, const encryption::AccountKey& key,
                                  SyncEntity entity, std::string_view id,
                                  const nlohmann::json& envelope) {
  LW_TRY_ASSIGN(const auto record, open_record(key, entity, id, envelope));
  return apply_opened(deps, entity, id, record);
}

std::optional<std::string_view> purge_table(SyncEntity entity) {
  return sync_queue::local_table(entity);
}

bool deleted_by_server_tombstone(SyncEntity entity) {
  return models::sync_entity_info(entity).server_tombstone == models::ServerTombstone::DeletesRow;
}

int apply_rank(std::optional<SyncEntity> entity) {
  return entity ? models::sync_entity_info(*entity).apply_rank : models::kUnknownApplyRank;
}

std::optional<SyncEntity> resolve_wire_entity_type(
    std::string_view wire_type, const std::map<std::string, std::string>& reverse_map) {
  if (wire_type == encryption::kUntokenisedEntityType) return SyncEntity::FocusSession;
  if (!reverse_map.empty()) {
    if (const auto found = reverse_map.find(std::string(wire_type)); found != reverse_map.end())
      return sync_entity_from_name(found->second);
  }
  return sync_entity_from_name(wire_type);
}

bool has_pending_local_op(database::Pool& pool, SyncEntity entity, std::string_view entity_id) {
  auto found = sync_queue::has_unsynced_change(pool, entity, entity_id);
  return found && *found;
}

std::string pull_since(const std::optional<std::string>& last_pull_at) {
  if (!last_pull_at) return std::string(kPullEpoch);
  const std::string& text = *last_pull_at;
  auto instant = util::parse_instant(text);
  if (!instant) return text;
  // The stored offset: "Z" or "±hh:mm" at the end (parse_instant accepted one of them).
  std::string offset = "+00:00";
  std::chrono::minutes shift{0};
  if (text.back() != 'Z' && text.back() != 'z' && text.size() >= 6) {
    offset = text.substr(text.size() - 6);
    const int hours = (offset[1] - '0') * 10 + (offset[2] - '0');
    const int minutes = (offset[4] - '0') * 10 + (offset[5] - '0');
    shift = std::chrono::minutes(hours * 60 + minutes) * (offset[0] == '-' ? -1 : 1);
  }
  const util::Instant local = *instant - std::chrono::seconds(30) + shift;
  std::string out = util::format_instant(local, util::Suffix::PlusZero);
  out.replace(out.size() - 6, 6, offset);
  return out;
}

namespace {

// What the pages of one pull brought: none when the first page had nothing to apply.
struct FetchedPages {
  std::optional<std::vector<EncryptedChange>> changes;
  // The first page's, or the last record's time when the page cap cut the pull short.
  std::string server_timestamp;
  std::optional<std::string> resume_after;
};

// The first page, then the next ones after the last record of each while the server has more,
// up to the page cap; past the cap with a known cursor the pull resumes there next time.
util::Result<FetchedPages> fetch_pages(const SyncDeps& deps, const std::string& token,
                                       const std::string& since) {
  const std::string url = deps.base_url + std::string(kPullPath);
  LW_TRY_ASSIGN(auto first, fetch(deps, url, token, since));
  if (!is_success(first.status)) {
    if (first.retry_after) note_retry_after(*first.retry_after);
    return std::unexpected(refusal_error(
        "Pull failed: " + util::status_text(first.status) + " - " + first.body.value_or(""),
        first.status, first.body.value_or("")));
  }
  LW_TRY_ASSIGN(auto page, decode(url, first));
  FetchedPages fetched;
  fetched.server_timestamp = page.server_timestamp;
  log(LogLevel::Debug,
      "[Sync] Pull since=" + since + ", has_more=" + (page.has_more ? "true" : "false") +
          ", encrypted_entities=" +
          util::some_or_none(page.encrypted_entities,
                             [](const auto& changes) { return std::to_string(changes.size()); }));

  fetched.changes = std::move(page.encrypted_entities);
  std::optional<std::vector<EncryptedChange>>& collected = fetched.changes;
  if (!collected || collected->empty()) return fetched;
  log(LogLevel::Debug,
      "[Sync] Pull received " + std::to_string(collected->size()) + " encrypted entities");
  bool complete = !page.has_more;
  std::optional<std::string> cursor = collected->back().updated_at;
  for (int number = 2; !complete && number <= kMaxPullPages && cursor; ++number) {
    LW_TRY_ASSIGN(auto next, fetch(deps, url, token, *cursor));
    if (!is_success(next.status)) {
      if (next.retry_after) note_retry_after(*next.retry_after);
      return std::unexpected(refusal_error("Pull pagination failed on page " +
                                               std::to_string(number) + ": " +
                                               util::status_text(next.status),
                                           next.status, ""));
    }
    LW_TRY_ASSIGN(auto more, decode(url, next));
    if (more.encrypted_entities && !more.encrypted_entities->empty()) {
      log(LogLevel::Debug, "[Sync] Pull page " + std::to_string(number) + ": " +
                               std::to_string(more.encrypted_entities->size()) +
                               " more encrypted entities");
      cursor = more.encrypted_entities->back().updated_at;
      for (auto& change : *more.encrypted_entities) collected->push_back(std::move(change));
    }
    complete = !more.has_more;
  }
  if (!complete) {
    // Past the page cap with a known cursor, the pages fetched are applied and the next pull
    // resumes right after the last of them, so a long backlog is worked off over several
    // runs instead of being fetched again from the same point every time.
    if (!cursor) return std::unexpected(Error{std::string(kPagingIncomplete)});
    log(LogLevel::Info, std::string(kPagingIncomplete));
    fetched.server_timestamp = *cursor;
    fetched.resume_after = *cursor;
  } else {
    log(LogLevel::Debug,
        "[Sync] Pull complete: " + std::to_string(collected->size()) + " total encrypted entities");
  }
  return fetched;
}

// Rows deleted here that came back with a pull before the deletion was pushed are deleted
// again; the ids of every tombstone, which the pull then leaves alone.
std::unordered_set<std::string> purge_tombstoned(database::Pool& pool) {
  std::unordered_set<std::string> tombstoned;
  auto tombstones = sync_queue::list_tombstones(pool);
  if (!tombstones) return tombstoned;
  for (const auto& tombstone : *tombstones) {
    tombstoned.insert(tombstone.entity_id);
    const auto& entity = tombstone.entity;
    if (!entity || !purge_table(*entity)) continue;
    auto deleted = sync_queue::delete_local_row(pool, *entity, tombstone.entity_id);
    if (deleted && *deleted > 0) {
      log(LogLevel::Info, "[Sync] Purged stale re-inserted " + std::string(models::name(*entity)) +
                              " " + tombstone.entity_id + " (tombstoned)");
    }
  }
  return tombstoned;
}

// One pull's changes opened and applied in the order of their types, then the deferred ones
// and the changes kept aside earlier tried again, in batches that each commit once; what it
// applied, failed or set aside is counted for the pull's outcome.
class ChangeApplier {
 public:
  ChangeApplier(const SyncDeps& deps, const encryption::AccountKey& key,
                const std::unordered_set<std::string>& tombstoned,
                const std::vector<database::SetAsideChange>& kept)
      : m_deps(deps),
        m_key(key),
        m_tombstoned(tombstoned),
        m_kept(kept),
        m_now(util::format_instant(deps.clock.now(), util::Suffix::PlusZero)),
        m_batch(deps.pool) {
    for (const auto& change : kept) m_kept_keys.emplace(change.entity_type, change.entity_id);
  }

  void apply_all(const std::vector<EncryptedChange>& changes,
                 const std::map<std::string, std::string>& reverse_map) {
    std::vector<std::pair<std::optional<SyncEntity>, const EncryptedChange*>> ordered;
    ordered.reserve(changes.size());
    for (const auto& change : changes) {
      ordered.emplace_back(resolve_wire_entity_type(change.entity_type, reverse_map), &change);
    }
    std::ranges::stable_sort(ordered, {},
                             [](const auto& entry) { return apply_rank(entry.first); });
    for (const auto& [entity, change] : ordered) {
      m_batch.begin();
      apply_change(entity, change);
      m_failed += m_batch.after_record();
    }
  }

  void retry_deferred();
  void retry_kept();

  // Commits the last batch and tells what the pull did.
  util::Result<PullOutcome> finish(const std::string& server_timestamp,
                                   const std::optional<std::string>& resume_after);

 private:
  void apply_change(const std::optional<SyncEntity>& entity, const EncryptedChange* change);
  void apply_server_tombstone(SyncEntity entity, const std::string& id);
  void forget_kept(const std::string& type, const std::string& id) {
    if (!m_kept_keys.contains({type, id})) return;
    // Kept a while longer, it is only tried again, and settled then.
    (void)database::forget_set_aside(m_deps.pool, type, id);
  }
  // Keeps the change aside; a change that cannot even be kept holds the watermark.
  void set_aside(SyncEntity entity, const std::string& id, const nlohmann::json& envelope,
                 const Error& error, database::SetAsideCause cause);
  void note(const Error& error) { m_disk_full = m_disk_full || database::is_disk_full(error); }
  void count_applied(SyncEntity entity) {
    ++m_applied;
    if (entity == SyncEntity::Task) ++m_tasks;
  }

  const SyncDeps& m_deps;
  const encryption::AccountKey& m_key;
  const std::unordered_set<std::string>& m_tombstoned;
  const std::vector<database::SetAsideChange>& m_kept;
  const std::string m_now;
  ApplyBatch m_batch;

  std::int32_t m_applied = 0;
  std::int32_t m_tasks = 0;
  std::uint32_t m_med_profiles = 0;
  std::uint32_t m_dose_logs = 0;
  std::uint64_t m_failed = 0;
  std::int32_t m_set_aside = 0;
  // Whether a failure came of a full disk, which the pull's error then names.
  bool m_disk_full = false;
  std::vector<Deferred> m_deferred;
  // Remembered as applied only once the whole pull holds: a batch rolled back applies again.
  std::vector<std::tuple<std::string, std::string, std::string>> m_applied_envelopes;
  std::set<EntityKey> m_kept_keys;
  // Entities this pull brought a version of: what was kept of them is settled by that version.
  std::set<EntityKey> m_brought;
};

void ChangeApplier::set_aside(SyncEntity entity, const std::string& id,
                              const nlohmann::json& envelope, const Error& error,
                              database::SetAsideCause cause) {
  const std::string type(models::name(entity));
  auto stored = database::set_aside_change(
      m_deps.pool,
      {type, id, util::write_json(envelope), error.message, m_now, m_deps.app_version, cause});
  if (!stored) {
    log(LogLevel::Warn,
        "[Sync] ERROR: Could not set aside " + type + " " + id + ": " + stored.error().message);
    note(stored.error());
    ++m_failed;
    return;
  }
  ++m_set_aside;
  if (*stored)
    log(LogLevel::Warn, "[Sync] Set aside " + type + " " + id + ": it cannot be applied here");
}

void ChangeApplier::apply_server_tombstone(SyncEntity entity, const std::string& id) {
  const std::string type(models::name(entity));
  if (m_deps.pulled) m_deps.pulled->forget(type, id);
  if (has_pending_local_op(m_deps.pool, entity, id)) {
    log(LogLevel::Info,
        "[Sync] Skipping server tombstone for " + type + " " + id + "; local edit pending");
    return;
  }
  if (deleted_by_server_tombstone(entity)) {
    auto deleted = sync_queue::delete_local_row(m_deps.pool, entity, id);
    if (!deleted) {
      log(LogLevel::Warn,
          "[Sync] ERROR: Failed to delete " + type + " " + id + ": " + deleted.error().message);
      note(deleted.error());
      ++m_failed;
      return;
    }
    if (*deleted > 0)
      log(LogLevel::Info, "[Sync] Deleted " + type + " " + id + " (server tombstone)");
    ++m_applied;
  }
  // A missing tombstone only lets a stale copy back until the next deletion arrives.
  (void)sync_queue::record_tombstone(m_deps.pool, entity, id);
  m_brought.emplace(type, id);
  forget_kept(type, id);
}

void ChangeApplier::apply_change(const std::optional<SyncEntity>& entity,
                                 const EncryptedChange* change) {
  if (!entity) {
    log(LogLevel::Warn, "[Sync] Unknown encrypted entity type on wire: " + change->entity_type);
    return;
  }
  const std::string type(models::name(*entity));
  const std::string& id = change->entity_id;
  log(LogLevel::Debug, "[Sync] Pulling encrypted: " + type + " " + id);
  if (m_tombstoned.contains(id)) {
    log(LogLevel::Warn, "[Sync] Skipping encrypted " + type + " " + id + " — locally deleted");
    return;
  }
  if (change->is_tombstone) {
    apply_server_tombstone(*entity, id);
    return;
  }
  if (!change->data) {
    log(LogLevel::Warn, "[Sync] WARNING: No data field for " + type + " " + id + ", skipping");
    return;
  }
  if (!encryption::is_encrypted_envelope(*change->data)) {
    log(LogLevel::Warn, "[Sync] SECURITY: Rejecting unencrypted entity " + type + " " + id +
                            " — data must be an encrypted envelope");
    return;
  }
  m_brought.emplace(type, id);
  // The look-back brings a record changed just before the last pull again: the same envelope
  // over a row still here changes nothing.
  const std::string envelope = m_deps.pulled ? util::write_json(*change->data) : std::string();
  if (m_deps.pulled && m_deps.pulled->same_as_applied(type, id, envelope)) {
    auto present = sync_queue::has_local_row(m_deps.pool, *entity, id);
    if (present && *present) {
      log(LogLevel::Debug, "[Sync] Unchanged " + type + " " + id + ", already applied");
      return;
    }
  }
  if (m_deps.pulled) m_deps.pulled->forget(type, id);
  // An envelope that does not open, or opens to no record, never will with this key.
  auto opened = encryption::decrypt_entity_bound(m_key, *change->data, type, id);
  if (!opened) {
    log(LogLevel::Warn,
        "[Sync] ERROR: Decryption failed for " + type + " " + id + ": " + opened.error().message);
    set_aside(*entity, id, *change->data, Error{"Decryption failed: " + opened.error().message},
              database::SetAsideCause::Refused);
    return;
  }
  auto record = util::parse_json_document(*opened);
  if (!record) {
    log(LogLevel::Warn, "[Sync] ERROR: Decrypted data is not valid JSON for " + type + " " + id +
                            ": " + record.error().text());
    set_aside(*entity, id, *change->data,
              Error{"Decrypted data is not valid JSON: " + record.error().text()},
              database::SetAsideCause::Refused);
    return;
  }
  log(LogLevel::Debug, "[Sync] DECRYPTED " + type + " " + id + " successfully");
  auto done = apply_opened(m_deps, *entity, id, *record);
  if (done) {
    log(LogLevel::Debug, "[Sync] APPLIED " + type + " " + id + " to local DB");
    if (m_deps.pulled) m_applied_envelopes.emplace_back(type, id, envelope);
    count_applied(*entity);
    if (*entity == SyncEntity::MedicationProfile) ++m_med_profiles;
    if (*entity == SyncEntity::DoseLog) ++m_dose_logs;
    forget_kept(type, id);
    return;
  }
  switch (classify_apply_failure(done.error())) {
    case ApplyFailure::Defer:
      log(LogLevel::Warn,
          "[Sync] Deferring " + type + " " + id + " for retry (FK dependency or DB busy)");
      m_deferred.push_back(Deferred{*entity, id, std::move(*record), &*change->data});
      return;
    case ApplyFailure::Hold:
      log(LogLevel::Warn, "[Sync] ERROR: Failed to apply decrypted " + type + " " + id + ": " +
                              done.error().message);
      note(done.error());
      ++m_failed;
      return;
    case ApplyFailure::SetAside:
      set_aside(*entity, id, *change->data, done.error(), database::SetAsideCause::Refused);
      return;
  }
}

void ChangeApplier::retry_deferred() {
  if (m_deferred.empty()) return;
  log(LogLevel::Warn, "[Sync] Retrying " + std::to_string(m_deferred.size()) +
                          " deferred entities (FK dependency resolution)");
  for (const auto& entry : m_deferred) {
    const std::string type(models::name(entry.entity));
    if (is_singleton(entry.entity)) {
      log(LogLevel::Warn,
          "[Sync] Deferred entity of unhandled type " + type + " " + entry.id + "; skipping");
      continue;
    }
    m_batch.begin();
    auto done = apply_one(m_deps, entry.entity, entry.record);
    if (done) {
      if (m_deps.pulled)
        m_applied_envelopes.emplace_back(type, entry.id, util::write_json(*entry.envelope));
      count_applied(entry.entity);
      forget_kept(type, entry.id);
      log(LogLevel::Warn,
          "[Sync] Deferred " + type + " " + entry.id + " applied successfully on retry");
    } else if (is_curable(done.error())) {
      log(LogLevel::Warn, "[Sync] ERROR: Deferred " + type + " " + entry.id +
                              " still failed: " + done.error().message);
      note(done.error());
      ++m_failed;
    } else {
      // Its parent did not come with this pull; a later one may bring it.
      const bool orphan = is_deferrable(done.error());
      set_aside(entry.entity, entry.id, *entry.envelope, done.error(),
                orphan ? database::SetAsideCause::MissingParent : database::SetAsideCause::Refused);
    }
    m_failed += m_batch.after_record();
  }
}

// Kept changes this pull did not settle: tried again under another version, or, waiting for a
// parent, once this pull brought records.
void ChangeApplier::retry_kept() {
  for (const auto& change : m_kept) {
    const bool retry = change.app_version != m_deps.app_version ||
                       (change.cause == database::SetAsideCause::MissingParent && m_applied > 0);
    if (!retry || m_brought.contains({change.entity_type, change.entity_id})) continue;
    const auto entity = sync_entity_from_name(change.entity_type);
    auto envelope = util::parse_json_document(change.envelope);
    // A type or a text no version reads any more, or an entity deleted here since.
    if (!entity || !envelope || m_tombstoned.contains(change.entity_id)) {
      (void)database::forget_set_aside(m_deps.pool, change.entity_type, change.entity_id);
      continue;
    }
    m_batch.begin();
    auto done = open_and_apply(m_deps, m_key, *entity, change.entity_id, *envelope);
    if (done) {
      count_applied(*entity);
      (void)database::forget_set_aside(m_deps.pool, change.entity_type, change.entity_id);
      log(LogLevel::Info,
          "[Sync] Set-aside " + change.entity_type + " " + change.entity_id + " applied on retry");
    } else if (!is_curable(done.error())) {
      // Kept again under this version, without a second log line.
      const bool orphan = is_deferrable(done.error());
      (void)database::set_aside_change(
          m_deps.pool,
          {change.entity_type, change.entity_id, change.envelope, done.error().message,
           change.set_aside_at, m_deps.app_version,
           orphan ? database::SetAsideCause::MissingParent : database::SetAsideCause::Refused});
    }
    (void)m_batch.after_record();
  }
}

util::Result<PullOutcome> ChangeApplier::finish(const std::string& server_timestamp,
                                                const std::optional<std::string>& resume_after) {
  m_failed += m_batch.finish();
  log(LogLevel::Info, "[Sync] Decrypted and applied " + std::to_string(m_applied) +
                          " encrypted entities (" + std::to_string(m_tasks) + " tasks, " +
                          std::to_string(m_med_profiles) + " med_profiles, " +
                          std::to_string(m_dose_logs) + " dose_logs)");
  if (m_set_aside > 0) {
    log(LogLevel::Warn, "[Sync] Set aside " + std::to_string(m_set_aside) +
                            " changes that cannot be applied on this device");
  }
  if (m_failed > 0) {
    Error failed{std::to_string(m_failed) +
                 " entities failed to apply; holding sync watermark for retry"};
    if (m_disk_full || m_batch.disk_full()) {
      failed.kind = util::ErrorKind::Database;
      failed.code = SQLITE_FULL;
    }
    return std::unexpected(std::move(failed));
  }
  if (m_deps.pulled) {
    for (auto& [type, id, envelope] : m_applied_envelopes)
      m_deps.pulled->remember(type, id, std::move(envelope));
  }
  return PullOutcome{m_applied, m_tasks, server_timestamp, resume_after};
}

// The fetched changes opened with the account key and applied, with the changes kept aside
// earlier; fails without the key only when the pull brought changes.
util::Result<PullOutcome> open_and_apply_changes(
    const SyncDeps& deps, const FetchedPages& fetched,
    const std::unordered_set<std::string>& tombstoned,
    const std::vector<database::SetAsideChange>& kept) {
  const std::vector<EncryptedChange> none;
  const std::vector<EncryptedChange>& changes = fetched.changes ? *fetched.changes : none;
  log(LogLevel::Debug,
      "[Sync PULL] Received " + std::to_string(changes.size()) + " encrypted entities");
  auto loaded = deps.load_key();
  if (!loaded || !*loaded) {
    // Nothing came to apply: the kept changes wait for a pull with the key.
    if (!fetched.changes) return PullOutcome{0, 0, fetched.server_timestamp, std::nullopt};
    log(LogLevel::Warn, "[Sync] Cannot pull: encryption key not available, skipping this cycle");
    return std::unexpected(Error{"encryption key not available"});
  }
  const encryption::AccountKey key = std::move(**loaded);
  loaded->reset();
  // Never more of the key's digest than this.
  log(LogLevel::Info, "[Sync PULL] Key fingerprint: " + key.verification_hash().substr(0, 8));

  ChangeApplier applier(deps, key, tombstoned, kept);
  applier.apply_all(changes, encryption::entity_type_reverse_map(key));
  applier.retry_deferred();
  applier.retry_kept();
  return applier.finish(fetched.server_timestamp, fetched.resume_after);
}

}  // namespace

util::Result<PullOutcome> pull_changes(SyncDeps& deps, const std::string& token) {
  LW_TRY_ASSIGN(const auto watermark, database::read_pull_watermark(deps.pool));
  // A pull cut short goes on exactly after its last record; only a fresh one looks back.
  LW_TRY_ASSIGN(const auto resume, database::read_pull_resume(deps.pool));
  const std::string since = resume ? *resume : pull_since(watermark);
  LW_TRY_ASSIGN(const FetchedPages fetched, fetch_pages(deps, token, since));

  const std::unordered_set<std::string> tombstoned = purge_tombstoned(deps.pool);
  // Changes kept aside earlier: another version of the application may apply them now.
  std::vector<database::SetAsideChange> kept;
  if (auto listed = database::list_set_aside(deps.pool)) kept = std::move(*listed);
  const bool version_changed = std::ranges::any_of(
      kept, [&](const auto& change) { return change.app_version != deps.app_version; });
  if (!fetched.changes && !version_changed)
    return PullOutcome{0, 0, fetched.server_timestamp, std::nullopt};
  return open_and_apply_changes(deps, fetched, tombstoned, kept);
}

}  // namespace lumenwick::desktop::services::sync

/*
 * Keeps a single focus session reported from elsewhere in one process-wide cache, filled from two
 * sources. A pulled record is read leniently and replaces what is cached, while the server's reply
 * to a direct request is read strictly and then weighed against this device's id and its own
 * database row. That weighing either clears the cache, or stores the session, enriched from the
 * local row where that is still open under another device. Readers get a copy, and a session begun
 * on an earlier logical day is marked stale when stored and again when read. The cache's mutex
 * guards each access.
 */
#include "desktop/services/sync/remote_session.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/database/sessions.hpp"
#include "core/device.hpp"
#include "core/models/json_read.hpp"
#include "core/models/record_json.hpp"
#include "core/util/debug_text.hpp"
#include "core/util/http_client.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/sync/apply/debug_form.hpp"
#include "desktop/services/sync/http_client.hpp"

namespace lumenwick::desktop::services::sync {
namespace {

constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::sync";

void log_info(const std::string& text) { util::log_line(util::LogLevel::Info, kLogTarget, text); }

// The fields of the read form in member order, each under both of its spellings.
enum class Field : std::size_t {
  // The numbering starts at 0 and doubles as the index into kSpellings and into the reader's table
  // of fields already seen, so entries of the two lists must stay in step. TaskId is 4, and row 4
  // of kSpellings must be the one for taskId.
  SessionId,
  DeviceId,
  DeviceName,
  StartedAt,
  TaskId,
  UpdatedAt,
  IsStale,
  IsPaused,
  PauseIntervals,
  TargetDurationMinutes,
  ElapsedOffsetSeconds,
  PausedDurationSeconds,
};

struct Spelling {
  std::string_view camel;
  std::string_view snake;
};

// A new field needs its row here at the position it has in Field, and a case in read_field. If the
// size were raised without adding the row, the last entry would hold two empty names and match an
// empty key.
constexpr std::array<Spelling, 12> kSpellings{{
    {"sessionId", "session_id"},
    {"deviceId", "device_id"},
    {"deviceName", "device_name"},
    {"startedAt", "started_at"},
    {"taskId", "task_id"},
    {"updatedAt", "updated_at"},
    {"isStale", "is_stale"},
    {"isPaused", "is_paused"},
    {"pauseIntervals", "pause_intervals"},
    {"targetDurationMinutes", "target_duration_minutes"},
    {"elapsedOffsetSeconds", "elapsed_offset_seconds"},
    {"pausedDurationSeconds", "paused_duration_seconds"},
}};

// The target is assigned only after the read succeeded, so a failed read leaves it as it was and
// hands the reader's error up. Null gets no special treatment here: it goes to the reader like
// other values.
template <typename T, typename Read>
[[nodiscard]] util::ReadResult<void> read_into(T& target, const util::JsonNode& node, Read read) {
  LW_TRY_ASSIGN(auto value, read(node));
  target = std::move(value);
  return {};
}

// Null leaves the field absent.
template <typename T, typename Read>
[[nodiscard]] util::ReadResult<void> read_optional(std::optional<T>& target,
                                                   const util::JsonNode& node, Read read) {
  if (node.kind == util::JsonKind::Null) {
    target.reset();
    return {};
  }
  LW_TRY_ASSIGN(auto value, read(node));
  target = std::move(value);
  return {};
}

// The helper chosen in each case decides what null means: through read_optional it is an absent
// value, through read_into it is left to the field's reader to judge.
[[nodiscard]] util::ReadResult<void> read_field(RemoteActiveSession& session, Field field,
                                                const util::JsonNode& node) {
  switch (field) {
    case Field::SessionId:
      return read_into(session.session_id, node, util::read_string);
    case Field::DeviceId:
      return read_optional(session.device_id, node, util::read_string);
    case Field::DeviceName:
      return read_optional(session.device_name, node, util::read_string);
    case Field::StartedAt:
      return read_into(session.started_at, node, util::read_string);
    case Field::TaskId:
      return read_optional(session.task_id, node, util::read_string);
    case Field::UpdatedAt:
      return read_optional(session.updated_at, node, util::read_string);
    case Field::IsStale:
      return read_optional(session.is_stale, node, util::read_bool);
    case Field::IsPaused:
      return read_into(session.is_paused, node, util::read_bool);
    case Field::PauseIntervals:
      // read_pause_intervals is also called with a nlohmann value further down; the lambda settles
      // on the JsonNode call, which a bare overloaded name could not do for a deduced parameter.
      return read_into(session.pause_intervals, node, [](const util::JsonNode& value) {
        return models::read_pause_intervals(value);
      });
    case Field::TargetDurationMinutes:
      return read_optional(session.target_duration_minutes, node, util::read_i32);
    case Field::ElapsedOffsetSeconds:
      return read_optional(session.elapsed_offset_seconds, node, util::read_i64);
    case Field::PausedDurationSeconds:
      return read_optional(session.paused_duration_seconds, node, util::read_i64);
  }
  // Not reached for a Field that came from field_of, since each of its values has a case above.
  return {};
}

// The match is exact and case-sensitive, and the row number is cast straight to the enum:
// "is_paused" is found in row 7, which is Field::IsPaused. An unknown key gives nullopt, which the
// reader takes as a key to skip.
std::optional<Field> field_of(std::string_view key) {
  for (std::size_t i = 0; i < kSpellings.size(); ++i) {
    if (key == kSpellings[i].camel || key == kSpellings[i].snake) return static_cast<Field>(i);
  }
  return std::nullopt;
}

constexpr std::array<models::FieldSpec<TakeoverResponse>, 4> kTakeoverFields{
    models::required_field<&TakeoverResponse::success>("success"),
    models::optional_field<&TakeoverResponse::session_id>("session_id"),
    models::optional_field<&TakeoverResponse::transferred_from>("transferred_from"),
    models::required_field<&TakeoverResponse::message>("message"),
};

// The open local row's state replaces the server's; the server keeps its names and times.
void enrich(RemoteActiveSession& session, const database::FocusSessionRow& row) {
  // A NULL column counts as not paused, even when the server said the session was paused.
  session.is_paused = row.is_paused.value_or(0) != 0;
  // With a NULL column, or a text that does not parse, the server's intervals stay.
  if (row.pause_intervals) {
    if (auto intervals = models::pause_intervals_from_json(*row.pause_intervals)) {
      session.pause_intervals = std::move(*intervals);
    }
  }
  // The column is NOT NULL; an empty text is what a NULL would read as.
  if (!row.started_at.empty()) session.started_at = row.started_at;
  // These three are copied even when the row has no value, so a NULL here clears what the server
  // sent.
  session.target_duration_minutes = row.target_duration_minutes;
  session.elapsed_offset_seconds = row.elapsed_offset_seconds;
  session.paused_duration_seconds = row.paused_duration_seconds;
  // The order of preference is reversed for the task: the server's value wins and the row only
  // fills a gap.
  if (!session.task_id) session.task_id = row.task_id;
}

// The pulled record's lenient readers.
const nlohmann::json* member(const nlohmann::json& record, std::string_view key) {
  // The pointer handed back points into the record and must not outlive it. A member whose value
  // is JSON null counts as found, so callers check the type themselves.
  if (!record.is_object()) return nullptr;
  const auto found = record.find(std::string(key));
  return found == record.end() ? nullptr : &*found;
}

// A spelling with a value of another type is passed over, not treated as an error: {"deviceId": 5,
// "device_id": "a"} gives "a".
std::optional<std::string> first_text(const nlohmann::json& record, std::string_view camel,
                                      std::string_view snake) {
  for (const std::string_view key : {camel, snake}) {
    if (const auto* value = member(record, key); value && value->is_string()) {
      return value->get<std::string>();
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> first_integer(const nlohmann::json& record, std::string_view camel,
                                          std::string_view snake) {
  for (const std::string_view key : {camel, snake}) {
    const auto* value = member(record, key);
    if (!value) continue;
    // The unsigned test has to come first, because nlohmann's is_number_integer is true for
    // unsigned values too and would let a large one wrap to a negative. 9223372036854775808, one
    // past the maximum, is passed over and the other spelling tried; so is a fraction or a float
    // such as 25.0.
    if (value->is_number_unsigned()) {
      const auto number = value->get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
    } else if (value->is_number_integer()) {
      return value->get<std::int64_t>();
    }
  }
  return std::nullopt;
}

// The first key when present, else the second.
const nlohmann::json* present_of(const nlohmann::json& record, std::string_view first,
                                 std::string_view second) {
  const auto* value = member(record, first);
  // Presence alone decides, unlike in first_text: {"isPaused": null, "is_paused": true} yields the
  // null, and the session is then stored as not paused.
  return value ? value : member(record, second);
}

template <typename T>
std::string debug_number(const std::optional<T>& value) {
  return util::some_or_none(value, [](const T& number) { return std::to_string(number); });
}

}  // namespace

// Only the camelCase names are written, although the reader accepts both spellings.
void write(util::JsonWriter& writer, const RemoteActiveSession& session) {
  using models::field;
  using models::field_or_null;
  writer.begin_object();
  field(writer, "sessionId", session.session_id);
  field_or_null(writer, "deviceId", session.device_id);
  field_or_null(writer, "deviceName", session.device_name);
  field(writer, "startedAt", session.started_at);
  field_or_null(writer, "taskId", session.task_id);
  field_or_null(writer, "updatedAt", session.updated_at);
  field_or_null(writer, "isStale", session.is_stale);
  field(writer, "isPaused", session.is_paused);
  field(writer, "pauseIntervals", session.pause_intervals);
  field_or_null(writer, "targetDurationMinutes", session.target_duration_minutes);
  field_or_null(writer, "elapsedOffsetSeconds", session.elapsed_offset_seconds);
  field_or_null(writer, "pausedDurationSeconds", session.paused_duration_seconds);
  writer.end_object();
}

util::ReadResult<std::optional<RemoteActiveSession>> read_remote_active_session(
    const util::JsonNode& node) {
  // Null is a successful read with no session in it, which callers must tell apart from an error.
  if (node.kind == util::JsonKind::Null) return std::optional<RemoteActiveSession>{};
  if (node.kind != util::JsonKind::Object) {
    return std::unexpected(util::invalid_type(node, "struct RemoteActiveSession"));
  }
  RemoteActiveSession session;
  // Indexed by field and not by key text, so "sessionId" and "session_id" in one object count as a
  // duplicate and fail the read.
  std::array<bool, kSpellings.size()> seen{};
  for (const util::JsonMember& member : node.members) {
    const auto field = field_of(member.key);
    // Unknown keys are skipped, so a server that adds members does not break the reading.
    if (!field) continue;
    const auto index = static_cast<std::size_t>(*field);
    if (seen[index]) return std::unexpected(util::duplicate_field(member));
    seen[index] = true;
    if (auto read = read_field(session, *field, member.value); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  // The session id is the only key that must be there; other fields left out keep the defaults of
  // the struct.
  if (!seen[static_cast<std::size_t>(Field::SessionId)]) {
    return std::unexpected(util::missing_field(node, "sessionId"));
  }
  return std::optional<RemoteActiveSession>(std::move(session));
}

util::ReadResult<TakeoverResponse> read_takeover_response(const util::JsonNode& node) {
  return models::read_record(node, "TakeoverResponse", kTakeoverFields);
}

// The names here are snake_case, the same ones kTakeoverFields reads, unlike the camelCase of the
// session above.
void write(util::JsonWriter& writer, const TakeoverResponse& response) {
  using models::field;
  using models::field_or_null;
  writer.begin_object();
  field(writer, "success", response.success);
  field_or_null(writer, "session_id", response.session_id);
  field_or_null(writer, "transferred_from", response.transferred_from);
  field(writer, "message", response.message);
  writer.end_object();
}

// Compares logical dates, not elapsed hours. A start that does not parse gives false, as does one
// later than now, so neither makes a session stale.
bool started_on_previous_logical_day(std::string_view started_at, util::Instant now) {
  auto start = util::parse_instant(started_at);
  if (!start) return false;
  return util::logical_date(*start) < util::logical_date(now);
}

RemoteSessionCache& remote_session_cache() {
  // Lives until the process ends, so no late caller finds it destroyed.
  static auto* cache = new RemoteSessionCache();
  return *cache;
}

// Takes the cache's mutex itself, so call it without holding that lock.
void clear_remote_active_session() {
  RemoteSessionCache& cache = remote_session_cache();
  std::lock_guard lock(cache.mutex);
  cache.session.reset();
}

void store_remote_active_session(const nlohmann::json& record, util::Instant now) {
  RemoteActiveSession session;
  // The pulled record names its id "id", not "sessionId". Without a text there the session is
  // still stored, with its id left at the default.
  if (const auto* id = member(record, "id"); id && id->is_string()) {
    session.session_id = id->get<std::string>();
  }
  session.device_id = first_text(record, "deviceId", "device_id");
  session.device_name = first_text(record, "deviceName", "device_name");
  session.started_at = first_text(record, "startedAt", "started_at").value_or("");
  session.task_id = first_text(record, "taskId", "task_id");
  session.updated_at = first_text(record, "updatedAt", "updated_at");
  if (const auto* paused = present_of(record, "isPaused", "is_paused")) {
    session.is_paused = paused->is_boolean() && paused->get<bool>();
  }
  if (const auto* intervals = present_of(record, "pauseIntervals", "pause_intervals")) {
    if (auto read = models::read_pause_intervals(*intervals)) session.pause_intervals = *read;
  }
  // For example 4294967321, which is 2^32 + 25, ends as 25, and -1 stays -1.
  if (auto target = first_integer(record, "targetDurationMinutes", "target_duration_minutes")) {
    // The low 32 bits, as a narrowing cast keeps them.
    session.target_duration_minutes =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*target)));
  }
  session.elapsed_offset_seconds =
      first_integer(record, "elapsedOffsetSeconds", "elapsed_offset_seconds");
  session.paused_duration_seconds =
      first_integer(record, "pausedDurationSeconds", "paused_duration_seconds");
  // An earlier start day outranks the record's own flag, so a record saying it is not stale is
  // still marked.
  if (started_on_previous_logical_day(session.started_at, now)) {
    session.is_stale = true;
  } else {
    // The snake_case spelling is tried first here, and a value that is not a boolean is passed
    // over. If neither holds one, the flag stays unset.
    for (const std::string_view key : {"is_stale", "isStale"}) {
      if (const auto* stale = member(record, key); stale && stale->is_boolean()) {
        session.is_stale = stale->get<bool>();
        break;
      }
    }
  }
  // Logged before the session is moved into the cache, after which its texts could no longer be
  // relied on.
  log_info("[Sync] Remote session details: task_id=" + apply::debug_text(session.task_id) +
           ", device_name=" + apply::debug_text(session.device_name) +
           ", target_duration=" + debug_number(session.target_duration_minutes) +
           ", is_paused=" + (session.is_paused ? "true" : "false") +
           ", elapsed_offset=" + debug_number(session.elapsed_offset_seconds) +
           ", paused_dur=" + debug_number(session.paused_duration_seconds));
  RemoteSessionCache& cache = remote_session_cache();
  // The session was built without the lock, which is held just for the replacement; a reader sees
  // either the old session or the whole new one.
  std::lock_guard lock(cache.mutex);
  cache.session = std::move(session);
}

std::optional<RemoteActiveSession> get_remote_active_session(util::Instant now) {
  RemoteSessionCache& cache = remote_session_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.session) return std::nullopt;
  // The day is checked again on each read because it may have changed since the session was
  // stored. An unset flag passes this test like a false one; once set to true in the cache, later
  // reads skip the check and the log line.
  if (cache.session->is_stale != true &&
      started_on_previous_logical_day(cache.session->started_at, now)) {
    log_info("[Sync] Cached remote session " + cache.session->session_id +
             " started on a previous day; marking stale");
    cache.session->is_stale = true;
  }
  // A copy made under the lock, so the caller can use it after another thread replaces or clears
  // the cache.
  return cache.session;
}

// An empty result means there is no session to show, an error that the question could not be
// answered. The returns before the device comparison leave the cache as it was; those after it
// clear the cache when this device's own knowledge rules the session out.
util::Result<std::optional<RemoteActiveSession>> check_server_active_session(
    database::Pool& pool, const SyncServer& server) {
  LW_TRY_ASSIGN(auto token, server.tokens.get_valid_token());
  LW_TRY_ASSIGN(auto device, device::get_device_info(pool));

  util::HttpRequest request;
  request.method = util::HttpMethod::Get;
  request.url = server.base_url + std::string(kActiveSessionPath);
  request.headers.add("Authorization", "Bearer " + token);
  auto response = sync_http_client().send(request);
  if (!response) {
    // The status line came but the body broke off: an unsuccessful status is still no session.
    // A successful one whose body cannot be read fails as a body that does not decode.
    const util::HttpError& failed = response.error();
    // Tested first, so that an oversized reply keeps its own error whatever kind and status the
    // failure carries.
    if (is_oversize(failed)) return std::unexpected(reply_error(failed));
    if (failed.kind == util::HttpErrorKind::Body && failed.status) {
      if (*failed.status < 200 || *failed.status > 299) return std::optional<RemoteActiveSession>{};
      return std::unexpected(util::decode_error(request.url).to_error());
    }
    // No usable status came at all, so this is reported as an error and not as the absence of a
    // session.
    return std::unexpected(reply_error(failed));
  }
  if (response->status < 200 || response->status > 299) return std::optional<RemoteActiveSession>{};

  auto node = util::parse_json_text(response->body);
  if (!node) return std::unexpected(util::decode_error(request.url).to_error());
  auto read = read_remote_active_session(*node);
  if (!read) return std::unexpected(util::decode_error(request.url).to_error());
  if (!*read) return std::optional<RemoteActiveSession>{};
  RemoteActiveSession session = std::move(**read);

  // A session this device runs itself is not a remote one. A reply without a device id goes on to
  // the comparison with the local row.
  if (session.device_id && *session.device_id == device.device_id) {
    clear_remote_active_session();
    return std::optional<RemoteActiveSession>{};
  }

  // A row that cannot be read only costs the enrichment.
  if (auto row = database::get_focus_session_row(pool, session.session_id); row && *row) {
    // The outer test was for a failed read, the inner one for a missing row; in both cases the
    // server's values go on unchanged.
    const database::FocusSessionRow& local = **row;
    if (local.ended_at) {
      const std::string local_device = local.device_id.value_or("");
      const std::string server_device = session.device_id.value_or("");
      // Two missing devices compare as equal, both being empty texts, so a row ended here without
      // a device also settles a reply that names none.
      if (local_device == server_device) {
        log_info("[Sync] Remote session " + session.session_id +
                 " is ended locally (ended_at=" + *local.ended_at + ", device=" + local_device +
                 "), ignoring stale server metadata");
        clear_remote_active_session();
        return std::optional<RemoteActiveSession>{};
      }
      log_info("[Sync] Remote session " + session.session_id +
               " has local ended_at but device mismatch (local=" + local_device +
               ", server=" + server_device + "), showing as remote without enrichment");
    } else if (!local.device_id || *local.device_id == device.device_id) {
      // The reply has no claim time, and its updated_at moves with the heartbeat of a device
      // that missed a takeover as well, so it cannot tell which device claimed last. The row
      // is this device's until a pulled copy with a later claim hands it over.
      log_info("[Sync] Remote session " + session.session_id +
               " is open here on this device; the server names device " +
               session.device_id.value_or("") + ", leaving it to the pulled copies' claims");
      clear_remote_active_session();
      return std::optional<RemoteActiveSession>{};
    } else {
      // Reached only when the row is still open and names a device other than this one.
      enrich(session, local);
    }
  }

  // Comes after the enrichment because that may have replaced the start time. It only ever sets
  // the flag, so a stale mark from the server survives a start of today.
  if (started_on_previous_logical_day(session.started_at, pool.clock().now())) {
    session.is_stale = true;
  }
  {
    RemoteSessionCache& cache = remote_session_cache();
    std::lock_guard lock(cache.mutex);
    // Copied, not moved, since the same session is returned below; the block ends first to release
    // the lock.
    cache.session = session;
  }
  return std::optional<RemoteActiveSession>(std::move(session));
}

}  // namespace lumenwick::desktop::services::sync

// One device of an account as a process of its own, for tests of several devices: the sync
// status, the remote-session cache and the takeover guard are process-wide, so two devices in
// one process would share them.
//
//   lumenwick-sync-device DATA_DIR DEVICE_ID TOKEN KEY_HEX SERVER_URL STEP...
//
// Steps run in order, over the product's command bodies, apply rules and queue:
//   create-task JSON | edit-task ID JSON | delete-task ID | delete-recurring-task ID |
//   start-session ID STARTED_AT |
//   hold-session ID | takeover | heartbeat | end-session | end-session-with-duration MINUTES |
//   discard-session | current-session | remote-session |
//   save-progression JSON | set-stats JSON | queue-change TYPE ID JSON | sync | dump TABLE |
//   dump-active-session | dump-remote-cache | check-in JSON | sign-out | guard ID
// sign-out wipes the account's data as signing out does (the device id stays); guard sets the
// takeover guard, as a takeover within its last 15 s in this process would have.
// LUMENWICK_SYNC_DEVICE_CLOCK_AHEAD_S in the environment sets this device's clock that many
// seconds ahead of the system's (the database's, the rules' and the run's clock);
// LUMENWICK_SYNC_DEVICE_PULLS_PER_RUN caps the pulls of each sync run.
// Each step prints one line, {"step":…,"ok":…} or {"step":…,"error":…}; the first failure
// ends the run with exit code 1, a usage error with 2.

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/journal.hpp"
#include "core/database/key_value.hpp"
#include "core/database/open.hpp"
#include "core/database/sessions.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/stats.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/wipe.hpp"
#include "core/encryption/account_key.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/journal.hpp"
#include "core/models/requests.hpp"
#include "core/models/task.hpp"
#include "core/util/http_client.hpp"
#include "core/util/json_read.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/commands/codec.hpp"
#include "desktop/commands/progression.hpp"
#include "desktop/commands/recurring.hpp"
#include "desktop/commands/tasks.hpp"
#include "desktop/commands/timer.hpp"
#include "desktop/common/state.hpp"
#include "desktop/services/focus_session/devices.hpp"
#include "desktop/services/focus_session/session.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/sync/remote_session.hpp"
#include "desktop/services/sync/run.hpp"
#include "tests/support/fake_secret_store.hpp"
#include "tests/support/fake_token_provider.hpp"

namespace {

using namespace lumenwick;
using nlohmann::json;

// Keeps the tasks it is given and never runs them.
class NeverScheduler final : public desktop::services::DelayScheduler {
 public:
  // The task is destroyed unrun when the call returns, so what a takeover step hands over here has
  // no effect on the steps after it.
  void run_after(std::chrono::nanoseconds /*delay*/, std::function<void()> /*task*/) override {}
};

// The system's clock, set ahead by a fixed amount.
class AheadClock final : public util::Clock {
 public:
  // The offset is added as it is given, so zero leaves the system's time and a negative value sets
  // the clock back.
  explicit AheadClock(std::chrono::seconds ahead) : m_ahead(ahead) {}
  // Wall time alone is shifted. monotonic() and sleep_for() pass straight through, so measured
  // durations and waits keep their real length whatever the offset.
  util::Instant now() const override { return util::real_clock().now() + m_ahead; }
  util::MonotonicTime monotonic() const override { return util::real_clock().monotonic(); }
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
    return util::real_clock().sleep_for(duration, std::move(stop));
  }

 private:
  std::chrono::seconds m_ahead;
};

// A whole number from the environment, or `fallback`.
int env_int(const char* name, int fallback) {
  // std::from_chars leaves its target untouched when the text does not start with a number or the
  // number does not fit, so the fallback survives both cases as well as an unset variable.
  const char* text = std::getenv(name);
  int value = fallback;
  if (text) (void)std::from_chars(text, text + std::strlen(text), value);
  return value;
}

// Built on the first call and then shared: the database, each sync run and check-in take their
// time from this one object, so they agree on the offset. Being static, it also outlives the pool
// that is opened with a pointer to it.
AheadClock& device_clock() {
  static AheadClock clock([] {
    const char* text = std::getenv("LUMENWICK_SYNC_DEVICE_CLOCK_AHEAD_S");
    // With "120" in the environment now() is two minutes later than the system's; unset or
    // unreadable text keeps the zero set here.
    long long seconds = 0;
    // Not a number: no offset.
    if (text) (void)std::from_chars(text, text + std::strlen(text), seconds);
    return std::chrono::seconds(seconds);
  }());
  return clock;
}

// Tables a dump may name; nothing else reaches the SQL text.
constexpr std::array<std::string_view, 13> kDumpTables{
    "tasks",        "focus_sessions",   "sync_queue",       "sync_tombstones", "key_value_store",
    "user_stats",   "recurrence_rules", "task_occurrences", "settings",        "sync_set_aside",
    "mood_entries", "symptom_entries",  "sync_kept_members"};

// The steps and how many arguments each takes.
const std::map<std::string, int, std::less<>> kSteps{{"create-task", 1},
                                                     {"edit-task", 2},
                                                     {"delete-task", 1},
                                                     {"delete-recurring-task", 1},
                                                     {"start-session", 2},
                                                     {"hold-session", 1},
                                                     {"takeover", 0},
                                                     {"heartbeat", 0},
                                                     {"end-session", 0},
                                                     {"end-session-with-duration", 1},
                                                     {"discard-session", 0},
                                                     {"current-session", 0},
                                                     {"remote-session", 0},
                                                     {"save-progression", 1},
                                                     {"set-stats", 1},
                                                     {"queue-change", 3},
                                                     {"sync", 0},
                                                     {"dump", 1},
                                                     {"dump-active-session", 0},
                                                     {"dump-remote-cache", 0},
                                                     {"check-in", 1},
                                                     {"sign-out", 0},
                                                     {"guard", 1}};

// Reads two digits per byte, first pair first: a text starting "0aff" gives the bytes 0x0a and
// 0xff. A wrong length, or a pair that sscanf cannot read, gives no key, and main() then stops
// with a usage error.
std::optional<encryption::AccountKey> key_from_hex(std::string_view hex) {
  // With the length fixed here, each substr(i * 2, 2) in the loop lies inside the text and holds
  // two characters.
  if (hex.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned value = 0;
    // The pair is copied into a std::string because sscanf needs a terminating NUL, which a
    // string_view does not promise.
    if (std::sscanf(std::string(hex.substr(i * 2, 2)).c_str(), "%2x", &value) != 1) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(value);
  }
  return encryption::AccountKey(std::span<const std::uint8_t, 32>(bytes));
}

// Turns the parser's own error into a util::Error, the type the steps pass upwards through
// LW_TRY_ASSIGN.
util::Result<json> parse(std::string_view text) {
  auto parsed = util::parse_json_document(text);
  if (!parsed) return std::unexpected(util::Error{parsed.error().text()});
  return std::move(*parsed);
}

// For JSON text the codecs and writers produced: parsing it again lets main() nest it in the
// step's output line as a value instead of printing it as one quoted string.
util::Result<json> as_json(std::string text) {
  auto parsed = util::parse_json_document(text);
  if (!parsed) return std::unexpected(util::Error{parsed.error().text()});
  return std::move(*parsed);
}

util::Result<util::Uuid> uuid(std::string_view text) { return util::parse_uuid(text); }

// Gives an array with one object per row, keyed by column name. Rows are sorted by the table's
// first column, so the order of a dump does not hang on how SQLite happens to scan the table.
util::Result<json> dump_table(database::Pool& pool, std::string_view table) {
  // SQLite cannot bind a table name as a parameter, so the name has to be joined into the
  // statement; this check must stay ahead of that.
  if (std::ranges::find(kDumpTables, table) == kDumpTables.end()) {
    return std::unexpected(util::Error{"unknown table " + std::string(table)});
  }
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  LW_TRY_ASSIGN(auto statement,
                connection->prepare("SELECT * FROM " + std::string(table) + " ORDER BY 1"));
  json rows = json::array();
  while (true) {
    LW_TRY_ASSIGN(auto row, statement.step());
    // No row means the statement is finished. An empty table therefore gives [] and not an error.
    if (!row) return rows;
    json out = json::object();
    for (int i = 0; i < statement.column_count(); ++i) {
      const std::string name = sqlite3_column_name(statement.handle(), i);
      if (statement.column_is_null(i)) {
        out[name] = nullptr;
      } else if (sqlite3_column_type(statement.handle(), i) == SQLITE_INTEGER) {
        out[name] = statement.column_int64(i);
      } else {
        out[name] = statement.column_text(i).value_or("");
      }
    }
    rows.push_back(std::move(out));
  }
}

// The state that lasts from one step to the next: the open database, the credentials for the
// server and the session this device holds in memory. Each step returns either the JSON for "ok"
// or the error that ends the program.
class Device {
 public:
  Device(std::shared_ptr<database::Pool> pool, std::string token, encryption::AccountKey key,
         std::string url)
      : m_pool(std::move(pool)), m_tokens(std::move(token)), m_key(key), m_url(std::move(url)) {}

  // Reads args by index without checking its size. main() guarantees the count by comparing the
  // command line with kSteps first, so a new step needs an entry there as well as a branch here,
  // and the two must agree on the number of arguments.
  util::Result<json> run(std::string_view step, const std::vector<std::string>& args) {
    database::Pool& pool = *m_pool;
    if (step == "create-task") {
      LW_TRY_ASSIGN(auto request, parse(args[0]));
      // The argument is decoded and the task encoded by the ipc codecs, so this step and edit-task
      // take and print the codecs' JSON form and need none of their own.
      LW_TRY_ASSIGN(auto read, shell::ipc::Codec<models::CreateTaskRequest>::read(request));
      LW_TRY_ASSIGN(auto task, desktop::commands::create_task(pool, read));
      return as_json(shell::ipc::Codec<models::Task>::write(task));
    }
    if (step == "edit-task") {
      LW_TRY_ASSIGN(auto id, uuid(args[0]));
      LW_TRY_ASSIGN(auto request, parse(args[1]));
      LW_TRY_ASSIGN(auto read, shell::ipc::Codec<models::UpdateTaskRequest>::read(request));
      LW_TRY_ASSIGN(auto task, desktop::commands::update_task(pool, id, read));
      return as_json(shell::ipc::Codec<models::Task>::write(task));
    }
    if (step == "delete-task") {
      LW_TRY_ASSIGN(auto id, uuid(args[0]));
      LW_TRY(desktop::commands::delete_task(pool, id));
      return json(nullptr);
    }
    if (step == "delete-recurring-task") {
      LW_TRY_ASSIGN(auto id, uuid(args[0]));
      LW_TRY(desktop::commands::delete_recurring_task(pool, id));
      return json(nullptr);
    }
    // Writes the session's row directly, with the start the test asks for, which may lie in the
    // past. It does not touch m_active: a test that wants this process to hold the session follows
    // up with hold-session.
    if (step == "start-session") {
      LW_TRY_ASSIGN(auto id, uuid(args[0]));
      auto started = util::parse_instant(args[1]);
      if (!started) return std::unexpected(util::Error{"not an instant: " + args[1]});
      // The new session carries this device's id and name, so that it counts as started here.
      LW_TRY_ASSIGN(auto device, device::get_device_info(pool));
      models::FocusSession session;
      session.id = id;
      session.started_at = *started;
      session.target_duration_minutes = 25;
      session.device_id = device.device_id;
      session.device_name = device.device_name;
      LW_TRY(database::create_focus_session(pool, session));
      return json(nullptr);
    }
    if (step == "hold-session") {
      // Only sessions the database still reports as open can be held; an ended one gives the error
      // below.
      LW_TRY_ASSIGN(auto open, database::get_open_focus_sessions(pool));
      for (const models::FocusSession& session : open) {
        // The argument is compared as text and not parsed, so it must be spelled the way
        // util::to_string writes an id.
        if (util::to_string(session.id) == args[0]) {
          *m_active.lock() = session;
          return json(nullptr);
        }
      }
      return std::unexpected(util::Error{"no open session " + args[0]});
    }
    if (step == "takeover") {
      // The guard's expiry never comes within one run of the program.
      const desktop::services::focus_session::TakeoverDeps deps{
          .server = server(),
          .guard = desktop::services::takeover_session_id(),
          .scheduler = m_never,
      };
      LW_TRY_ASSIGN(auto reply,
                    desktop::services::focus_session::takeover_session(pool, m_active, deps));
      // A reply without success is still an "ok" step: the line reads {"success":false} and the
      // run goes on, so a test has to look at the field and not just at the exit code.
      return json{{"success", reply.success}};
    }
    if (step == "heartbeat") {
      LW_TRY(desktop::services::focus_session::heartbeat_session(pool, m_active));
      return json(nullptr);
    }
    // Both steps share one branch because they differ only in the minutes. For plain end-session
    // the zero below is never passed on.
    if (step == "end-session" || step == "end-session-with-duration") {
      std::int32_t minutes = 0;
      if (step != "end-session") {
        const auto [end, failed] =
            std::from_chars(args[0].data(), args[0].data() + args[0].size(), minutes);
        // std::from_chars stops at the first character that does not fit and reports no error for
        // it: "25min" yields 25 with `end` at the "m". Comparing `end` with the end of the text
        // refuses such input; an empty text or a number too large is caught by `failed`.
        if (failed != std::errc{} || end != args[0].data() + args[0].size()) {
          return std::unexpected(util::Error{"not a number of minutes: " + args[0]});
        }
      }
      LW_TRY_ASSIGN(auto ended, step == "end-session"
                                    ? desktop::services::focus_session::end_session(pool, m_active)
                                    : desktop::services::focus_session::end_session_with_duration(
                                          pool, m_active, minutes));
      util::JsonWriter writer;
      models::write(writer, ended);
      return as_json(std::move(writer).take());
    }
    if (step == "discard-session") {
      LW_TRY(desktop::services::focus_session::discard_session(pool, m_active));
      return json(nullptr);
    }
    // Unlike dump-active-session, which reads m_active and nothing else, this goes through the
    // product's lookup with the database and the server at hand. No session prints null.
    if (step == "current-session") {
      LW_TRY_ASSIGN(auto current, desktop::services::focus_session::get_current_session(
                                      pool, m_active, server()));
      if (!current) return json(nullptr);
      util::JsonWriter writer;
      models::write(writer, *current);
      return as_json(std::move(writer).take());
    }
    if (step == "remote-session") {
      auto remote = desktop::services::focus_session::get_remote_active_session(pool, server());
      // An empty answer prints null and does not fail the step, so the steps behind it still run.
      if (!remote) return json(nullptr);
      util::JsonWriter writer;
      desktop::services::sync::write(writer, *remote);
      return as_json(std::move(writer).take());
    }
    if (step == "save-progression") {
      // The text is handed over unparsed, so judging it is left to save_progression.
      LW_TRY(desktop::commands::save_progression(pool, args[0]));
      return json(nullptr);
    }
    if (step == "set-stats") return set_stats(args[0]);
    if (step == "queue-change") {
      // A change as any version might have written it, to test what the others make of it.
      const auto entity = desktop::services::sync::sync_entity_from_name(args[0]);
      if (!entity) return std::unexpected(util::Error{"unknown entity type " + args[0]});
      LW_TRY(sync_queue::queue_sync_operation(pool, *entity, args[1], models::SyncOperation::Create,
                                              args[2]));
      return json(nullptr);
    }
    if (step == "sync") return sync();
    if (step == "dump") return dump_table(pool, args[0]);
    if (step == "dump-active-session") {
      // `held` keeps the lock until the branch returns, because the writer reads the session in
      // place and not from a copy.
      auto held = m_active.lock();
      if (!held->has_value()) return json(nullptr);
      util::JsonWriter writer;
      models::write(writer, **held);
      return as_json(std::move(writer).take());
    }
    if (step == "check-in") return check_in(args[0]);
    if (step == "sign-out") {
      // The call gets the pool alone; a session that an earlier step put into m_active stays there
      // for the steps that follow.
      LW_TRY(database::clear_all_user_data(pool));
      return json(nullptr);
    }
    if (step == "guard") {
      (void)desktop::services::takeover_session_id().set(args[0]);
      return json(nullptr);
    }
    if (step == "dump-remote-cache") {
      // No server is passed, unlike in remote-session: this looks at the process-wide cache as the
      // earlier steps left it. The instant is the system's, without this device's offset.
      auto cached = desktop::services::sync::get_remote_active_session(util::real_clock().now());
      if (!cached) return json(nullptr);
      util::JsonWriter writer;
      desktop::services::sync::write(writer, *cached);
      return as_json(std::move(writer).take());
    }
    // Reached only when a name in kSteps has no branch above, since main() refuses names that are
    // not in kSteps before the first step runs.
    return std::unexpected(util::Error{"unknown step " + std::string(step)});
  }

 private:
  // Gives takeover, current-session and remote-session the same tokens and address that a sync run
  // uses.
  desktop::services::sync::SyncServer server() { return {.tokens = m_tokens, .base_url = m_url}; }

  // Performs one sync run and reports its totals. A failed run becomes the step's error and so
  // ends the program.
  util::Result<json> sync() {
    namespace sync = desktop::services::sync;
    // The rules receive the address of m_active so that what a pull applies can reach the session
    // held in memory as well as the database. They are built before `deps`, which refers to them,
    // and so outlive it.
    const sync::ApplyRegistry rules =
        sync::make_apply_registry(sync::default_apply_context(*m_pool, &m_active));
    sync::SyncDeps deps{
        .pool = *m_pool,
        .tokens = m_tokens,
        .load_key = [this]() -> util::Result<std::optional<encryption::AccountKey>> {
          // The key given on the command line is always present, so a run here never meets the
          // case of an account without a key.
          return std::optional<encryption::AccountKey>(m_key);
        },
        .clock = device_clock(),
        .base_url = m_url,
        .http = m_http,
        .device_info = {},
        .registry = rules,
        .pulls_per_run = env_int("LUMENWICK_SYNC_DEVICE_PULLS_PER_RUN", sync::kPullsPerRun),
    };
    LW_TRY_ASSIGN(auto result, sync::sync_data(deps));
    // The totals are for this run alone; two sync steps in one command line print two separate
    // sets.
    return json{{"pushed", result.pushed},
                {"pulled", result.pulled},
                {"tasks_pulled", result.tasks_pulled},
                {"has_more", result.has_more},
                {"set_aside", result.set_aside}};
  }

  // A check-in as create_mood_entry stores it, recorded at the request's "recordedAt" (now when
  // absent): {"id": …, "symptoms": [ids]}.
  util::Result<json> check_in(const std::string& text) {
    LW_TRY_ASSIGN(auto given, parse(text));
    LW_TRY_ASSIGN(auto request, shell::ipc::Codec<models::CreateMoodEntryRequest>::read(given));
    // The default comes from the device's clock and not the system's, so a device set ahead also
    // records its check-ins ahead.
    util::Instant recorded = device_clock().now();
    // "recordedAt" is looked up in the raw JSON because the time is taken from there and not from
    // the decoded request.
    if (given.contains("recordedAt")) {
      LW_TRY_ASSIGN(auto parsed, util::parse_instant(given.at("recordedAt").get<std::string>()));
      recorded = parsed;
    }
    models::MoodEntry entry;
    entry.id = util::uuid_v4();
    entry.recorded_at = recorded;
    entry.entry_type = request.entry_type;
    entry.mood_score = request.mood_score;
    // Creation time follows the recorded time, so a check-in dated back to last week also looks as
    // if it had been created then.
    entry.created_at = recorded;
    // The entry is stored before its symptoms because each of them refers to it through
    // mood_entry_id.
    LW_TRY(database::create_mood_entry(*m_pool, entry));
    json out = {{"id", util::to_string(entry.id)}, {"symptoms", json::array()}};
    // A request without symptoms loops over an empty vector, and the step then prints "symptoms"
    // as an empty array.
    for (const auto& symptom_request :
         request.symptoms.value_or(std::vector<models::CreateSymptomRequest>{})) {
      models::SymptomEntry symptom;
      symptom.id = util::uuid_v4();
      symptom.mood_entry_id = entry.id;
      symptom.symptom_type = symptom_request.symptom_type;
      symptom.severity = symptom_request.severity;
      symptom.created_at = recorded;
      LW_TRY(database::create_symptom_entry(*m_pool, symptom));
      // Ids are listed in the order of the request, so a test can match each one to the symptom it
      // sent.
      out["symptoms"].push_back(util::to_string(symptom.id));
    }
    return out;
  }

  // Columns of the statistics row a test may set, by their record keys.
  util::Result<json> set_stats(const std::string& text) {
    // Doubles as the list of permitted columns: the SQL text below takes its column name from this
    // map's values and not from the argument.
    static const std::map<std::string, std::string> columns{
        {"totalFocusMinutes", "total_focus_minutes"}, {"tasksCompleted", "tasks_completed"},
        {"currentStreakDays", "current_streak_days"}, {"points", "points"},
        {"lastActiveDate", "last_active_date"},       {"adjustGen", "adjust_gen"}};
    LW_TRY_ASSIGN(auto values, parse(text));
    // Needed before the loop: items() would also walk an array, with the indexes as keys.
    if (!values.is_object()) return std::unexpected(util::Error{"set-stats takes an object"});
    LW_TRY_ASSIGN(auto connection, m_pool->acquire());
    // Makes sure row 1 exists. On a fresh database the UPDATE below would otherwise match no row,
    // change nothing and still succeed. A row that is already there is left as it is.
    if (auto made =
            database::execute(*connection, "INSERT OR IGNORE INTO user_stats (id) VALUES (1)");
        !made) {
      return std::unexpected(made.error());
    }
    for (const auto& [key, value] : values.items()) {
      const auto column = columns.find(key);
      if (column == columns.end()) return std::unexpected(util::Error{"unknown stat " + key});
      // {"points":40} becomes "UPDATE user_stats SET points = ? WHERE id = 1" with 40 bound to the
      // placeholder.
      const std::string sql = "UPDATE user_stats SET " + column->second + " = ? WHERE id = 1";
      // Strings, such as a lastActiveDate, are bound as text and other values as 64-bit integers,
      // so the JSON type chosen by the test decides what is stored.
      LW_TRY(value.is_string() ? database::execute(*connection, sql, value.get<std::string>())
                               : database::execute(*connection, sql, value.get<std::int64_t>()));
    }
    // The updates above are plain SQL and queue nothing themselves; this puts the changed row in
    // line for the next sync step. It comes last so that the new values are already in the table.
    database::queue_user_stats_change(*m_pool);
    return json(nullptr);
  }

  std::shared_ptr<database::Pool> m_pool;
  test::FakeTokenProvider m_tokens;
  encryption::AccountKey m_key;
  std::string m_url;
  util::HttpClient m_http;
  // Lives only as long as the process. A test that starts the program again on the same DATA_DIR
  // finds the session's row but nothing held, and uses hold-session to restore that.
  desktop::ActiveSession m_active;
  NeverScheduler m_never;
};

}  // namespace

// Works in a fixed order: check the arguments, open the database, store the device id, then run
// the steps one by one on a single Device.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The five fixed arguments are enough. With no steps the program opens the database, stores the
  // device id and exits with 0.
  if (args.size() < 5) {
    std::cerr << "usage: lumenwick-sync-device DATA_DIR DEVICE_ID TOKEN KEY_HEX SERVER_URL "
                 "STEP...\n";
    return 2;
  }
  const std::filesystem::path data_dir = args[0];
  const auto key = key_from_hex(args[3]);
  if (!key) {
    std::cerr << "the account key must be 64 hexadecimal digits\n";
    return 2;
  }
  // Check the whole list before anything runs, so a typo changes nothing.
  for (std::size_t i = 5; i < args.size();) {
    const auto step = kSteps.find(args[i]);
    // A step at index 5 that takes two arguments needs 5 + 1 + 2 = 8 entries in total, and the
    // next step is then looked for at index 8.
    if (step == kSteps.end() || i + 1 + static_cast<std::size_t>(step->second) > args.size()) {
      std::cerr << "bad step at " << args[i] << "\n";
      return 2;
    }
    i += 1 + static_cast<std::size_t>(step->second);
  }

  std::filesystem::create_directories(data_dir);
  const std::filesystem::path machine_id = data_dir / "machine-id";
  // Written once per data directory, so later runs on the same directory find the machine id they
  // were first opened with.
  if (!std::filesystem::exists(machine_id)) {
    std::ofstream(machine_id) << "0123456789abcdef0123456789abcdef\n";
  }
  // Declared ahead of the pool, which is opened with a pointer to it, so that it is destroyed
  // after it.
  test::FakeSecretStore secrets;
  database::OpenContext context;
  context.data_dir = data_dir;
  context.secret_store = &secrets;
  // Both paths lie in the data directory, so the machine id of the host is not among them. The
  // second names a file that is not created here.
  context.machine_id = {machine_id, data_dir / "no-such-machine-id"};
  context.clock = &device_clock();
  auto pool = database::init(context);
  if (!pool) {
    std::cerr << "open: " << pool.error().message << "\n";
    return 1;
  }
  // Has to happen before the first step, since steps such as start-session ask this database who
  // the device is.
  if (auto stored = database::set_key_value(**pool, "device_id", args[1]); !stored) {
    std::cerr << "device id: " << stored.error().message << "\n";
    return 1;
  }

  Device device(*pool, args[2], *key, args[4]);
  for (std::size_t i = 5; i < args.size();) {
    const std::string& step = args[i];
    // The find cannot miss: the check above walked the same positions and accepted each name.
    const auto count = static_cast<std::size_t>(kSteps.find(step)->second);
    const std::vector<std::string> step_args(
        args.begin() + static_cast<std::ptrdiff_t>(i + 1),
        args.begin() + static_cast<std::ptrdiff_t>(i + 1 + count));
    i += 1 + count;
    auto result = device.run(step, step_args);
    json line = {{"step", step}};
    if (result) {
      line["ok"] = *result;
    } else {
      line["error"] = result.error().message;
    }
    // std::endl flushes, so a test reading from a pipe gets each line as soon as its step is done,
    // even if a later step hangs.
    std::cout << util::write_json(line) << std::endl;
    if (!result) return 1;
  }
  return 0;
}

// Writing focus sessions back to their rows and reading rows into session lists, on a real
// encrypted database.
#include "core/database/sessions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/database/payloads.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono;
using util::Instant;

constexpr const char* kSessionId = "11111111-2222-3333-4444-555555555555";
constexpr const char* kTaskId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
// The instant SetUp gives the clock, 14:05 plus 120 ms, in the text form that updated_at is
// expected to hold after a write.
constexpr const char* kNow = "2025-03-12T14:05:00.120+00:00";

// An instant on 12 March 2025 in UTC. The last argument carries seconds and fractions, so at(13,
// 40, 123ms) is 13:40:00.123Z.
Instant at(int h, int m = 0, nanoseconds rest = nanoseconds(0)) {
  return Instant{sys_days{year{2025} / 3 / 12}} + hours(h) + minutes(m) + rest;
}

util::Uuid uuid(const char* text) { return *util::parse_uuid(text); }

// Tests put rows in with raw SQL, run the library's write or read, and compare the raw columns and
// the queue with text built here. Writing and reading are thus checked apart from each other, and
// a mistake shared by both cannot cancel out.
class FocusSessionRows : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env.clock().set_now(at(14, 5, 120ms));
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    ASSERT_TRUE(exec(*m_pool, std::string("INSERT INTO tasks (id, title, created_at) VALUES ('") +
                                  kTaskId + "', 'Write report', '2025-03-12T09:00:00+00:00')")
                    .has_value());
  }

  // An open session started at 13:00Z, with the given columns set afterwards.
  void insert_session(const std::string& id, const std::string& assignments = "") {
    ASSERT_TRUE(
        exec(*m_pool,
             "INSERT INTO focus_sessions (id, task_id, started_at, target_duration_minutes, "
             "elapsed_offset_seconds, device_id, device_name) VALUES ('" +
                 id + "', '" + kTaskId + "', '2025-03-12T13:00:00+00:00', 25, 60, 'dev-1', 'Desk')")
            .has_value());
    // The assignments are raw SQL for a SET clause, run as a second statement. They can therefore
    // replace values the insert has just given, such as started_at, as well as fill columns it
    // left out.
    if (!assignments.empty()) {
      ASSERT_TRUE(
          exec(*m_pool, "UPDATE focus_sessions SET " + assignments + " WHERE id = '" + id + "'")
              .has_value());
    }
  }

  // The second argument of the query is SQL placed after its own text, where s names the sessions
  // table. Ordering by rowid gives insertion order. A failed read is recorded as a test failure
  // and returns an empty list, so the caller can go on without touching a missing value.
  std::vector<database::FocusSessionRow> read_rows() {
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    auto read = database::query_focus_sessions(**connection, "ORDER BY s.rowid");
    EXPECT_TRUE(read.has_value()) << read.error().message;
    return read ? std::move(*read) : std::vector<database::FocusSessionRow>{};
  }

  // All the listed columns come back as one line joined with "|", in the order selected here,
  // which the expected text in the update test must follow. A missing row gives an empty string,
  // so a before and after comparison also works when there is no row.
  std::string session_columns(const std::string& id) {
    auto connection = m_pool->acquire();
    const auto found = rows(**connection,
                            "SELECT task_id, started_at, ended_at, paused_duration_seconds, "
                            "points_earned, target_duration_minutes, elapsed_offset_seconds, "
                            "auto_paused_at, auto_pause_reason, device_id, device_name, is_paused, "
                            "paused_at, pause_intervals, updated_at FROM focus_sessions WHERE id "
                            "= '" +
                                id + "'");
    return found.empty() ? "" : found.front();
  }

  std::vector<std::string> queued() {
    auto connection = m_pool->acquire();
    return rows(**connection,
                "SELECT entity_type, entity_id, operation, data FROM sync_queue ORDER BY rowid");
  }

  // The payload is built from the fixture's clock, so it equals the queued one only while the
  // clock still stands where it stood at the write. No test using this fixture moves it after
  // SetUp.
  std::string queued_line(const models::FocusSession& session) {
    return "focus_session|" + util::to_string(session.id) + "|update|" +
           util::write_json(database::sync_json(session, m_env.clock()));
  }

  // The session as it comes back from its row (the task joined, the end absent while open).
  models::FocusSession sample_session() {
    models::FocusSession session;
    session.id = uuid(kSessionId);
    session.task_id = uuid(kTaskId);
    session.started_at = at(13);
    session.target_duration_minutes = 25;
    session.elapsed_offset_seconds = 60;
    session.device_id = "dev-1";
    session.device_name = "Desk";
    session.task_title = "Write report";
    return session;
  }

  // A zone away from UTC makes any local-time reading visible: 10:00 on 1 May taken as New York
  // time would come out as 14:00Z. It is the first member, so the zone is set before the
  // environment and pool are constructed and put back after they are gone.
  ScopedTz m_tz{"America/New_York"};
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

TEST_F(FocusSessionRows, UpdateWritesTheStoredFormsAndQueuesTheRecord) {
  insert_session(kSessionId);
  // This copy is what the row should read back as. The one actually written differs from it in
  // five fields that the update must not store, so the two expectations below use different
  // records.
  auto session = sample_session();
  session.ended_at = at(13, 40, 123ms);
  session.paused_duration_seconds = 300;
  session.points_earned = 35;
  session.is_paused = true;
  session.paused_at = at(13, 30);
  session.auto_paused_at = at(13, 31);
  session.auto_pause_reason = models::AutoPauseReason::MaxDuration;
  session.pause_intervals = {{"2025-03-12T13:10:00Z", "2025-03-12T13:15:00Z"},
                             {"2025-03-12T13:30:00Z", std::nullopt}};
  // Columns this write leaves alone, whatever the record says.
  auto written = session;
  written.task_id.reset();
  written.started_at = at(1);
  written.target_duration_minutes = 90;
  written.elapsed_offset_seconds = 7;
  written.device_id = "elsewhere";

  ASSERT_TRUE(database::update_focus_session(*m_pool, written).has_value());

  // Times in columns use the +00:00 suffix and show a fraction only when there is one, as in
  // 13:40:00.123 against 13:30:00. The reason is stored as a JSON string, quotes included. The
  // interval times are text inside the JSON and keep the Z they were given, and an interval still
  // running has a null end.
  EXPECT_EQ(session_columns(kSessionId),
            std::string(kTaskId) +
                "|2025-03-12T13:00:00+00:00|2025-03-12T13:40:00.123+00:00|300|35|25|60|"
                "2025-03-12T13:31:00+00:00|\"max_duration\"|dev-1|Desk|1|"
                "2025-03-12T13:30:00+00:00|"
                R"([{"start":"2025-03-12T13:10:00Z","end":"2025-03-12T13:15:00Z"},)"
                R"({"start":"2025-03-12T13:30:00Z","end":null}])"
                "|" +
                kNow);
  // The payload is the record as passed in, not the row.
  EXPECT_EQ(queued(), std::vector<std::string>{queued_line(written)});

  const auto ended = database::to_ended_sessions(read_rows());
  ASSERT_EQ(ended.size(), 1u);
  // Compared with the first copy, not the written one: the task, start, target, offset and device
  // come from the row as inserted, and the title comes from the join with the task.
  EXPECT_EQ(models::to_json(ended[0]), models::to_json(session));
}

TEST_F(FocusSessionRows, EmptyPauseListIsStoredAsNullAndReadsBackEmpty) {
  // The row starts with a non-empty list, so the NULL found afterwards shows that the update
  // cleared the column and did not merely leave it alone.
  insert_session(kSessionId, R"(pause_intervals = '[{"start":"x","end":null}]')");
  auto session = sample_session();
  session.ended_at = at(13, 25);
  ASSERT_TRUE(database::update_focus_session(*m_pool, session).has_value());

  EXPECT_EQ(one(*m_pool, "SELECT pause_intervals FROM focus_sessions"), "NULL");
  EXPECT_EQ(one(*m_pool, "SELECT auto_pause_reason FROM focus_sessions"), "NULL");
  EXPECT_EQ(one(*m_pool, "SELECT is_paused FROM focus_sessions"), "0");
  const auto ended = database::to_ended_sessions(read_rows());
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].pause_intervals.empty());
}

TEST_F(FocusSessionRows, UpdateOfAMissingIdSucceedsAndStillQueues) {
  auto session = sample_session();
  session.ended_at = at(13, 25);
  ASSERT_TRUE(database::update_focus_session(*m_pool, session).has_value());
  EXPECT_EQ(one(*m_pool, "SELECT COUNT(*) FROM focus_sessions"), "0");
  // The plain update does not look at whether a row matched: with no row it still succeeds and
  // queues the record. The active update, tested next, reports false and queues nothing in the
  // same situation.
  EXPECT_EQ(queued(), std::vector<std::string>{queued_line(session)});
}

TEST_F(FocusSessionRows, ActiveUpdateChangesOnlyAnOpenRow) {
  struct Case {
    const char* name;
    bool row_exists;
    const char* assignments;
    bool expected;
  };
  const Case cases[] = {
      {"open row", true, "", true},
      {"ended row", true, "ended_at = '2025-03-12T13:30:00+00:00'", false},
      {"no row", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied because every case uses the same session id and because the queue
    // checks must see this case's write alone.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions; DELETE FROM sync_queue").has_value());
    if (c.row_exists) insert_session(kSessionId, c.assignments);
    // Taken after the case's assignments, so the ended row is compared with its full state just
    // before the call. With no row this is an empty string, and it must still be one afterwards.
    const std::string before = session_columns(kSessionId);

    auto session = sample_session();
    session.is_paused = true;
    session.paused_at = at(13, 45);
    const auto changed = database::update_active_focus_session(*m_pool, session);
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    EXPECT_EQ(*changed, c.expected);
    if (c.expected) {
      EXPECT_EQ(one(*m_pool, "SELECT is_paused || ' ' || paused_at FROM focus_sessions"),
                "1 2025-03-12T13:45:00+00:00");
      EXPECT_EQ(queued(), std::vector<std::string>{queued_line(session)});
    } else {
      // The comparison includes updated_at, so a refused update may not even stamp the row.
      EXPECT_EQ(session_columns(kSessionId), before);
      EXPECT_TRUE(queued().empty());
    }
  }
}

TEST_F(FocusSessionRows, AFailingWriteReturnsTheErrorAndQueuesNothing) {
  // The trigger fires once per updated row, so without an existing row the update would match
  // nothing and succeed.
  insert_session(kSessionId);
  ASSERT_TRUE(exec(*m_pool,
                   "CREATE TRIGGER refuse BEFORE UPDATE ON focus_sessions BEGIN "
                   "SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  const auto session = sample_session();
  const auto plain = database::update_focus_session(*m_pool, session);
  ASSERT_FALSE(plain.has_value());
  // 1811 is SQLite's extended code for a constraint failure raised by a trigger: the base code 19
  // plus 7 times 256. The message is the trigger's own text with that code added.
  EXPECT_EQ(plain.error().message, "refused (code: 1811)");
  EXPECT_FALSE(database::update_active_focus_session(*m_pool, session).has_value());
  EXPECT_TRUE(queued().empty());
}

// One line per record: the fields the lenient reading decides.
std::string describe(const models::FocusSession& s) {
  // Instants are printed in UTC whatever offset the row had, so a stored 09:30-04:00 shows as
  // 13:30:00Z. An absent value prints as "-", whether the column was empty or its text could not
  // be read.
  auto instant = [](const std::optional<Instant>& t) {
    return t ? util::format_instant(*t, util::Suffix::Z) : std::string("-");
  };
  return "task=" + (s.task_id ? util::to_string(*s.task_id) : std::string("-")) +
         " start=" + util::format_instant(s.started_at, util::Suffix::Z) +
         " end=" + instant(s.ended_at) + " paused=" + (s.is_paused ? "yes" : "no") +
         " paused_at=" + instant(s.paused_at) + " auto=" + instant(s.auto_paused_at) + " reason=" +
         (s.auto_pause_reason ? std::string(models::name(*s.auto_pause_reason)) : "-") +
         " intervals=" + std::to_string(s.pause_intervals.size()) +
         " title=" + s.task_title.value_or("-");
}

// Neither conversion filters on the end: the ended list keeps a row whose end is absent or
// unreadable, and the open list keeps a row that has an end but leaves the end out of the record.
// Choosing which rows belong in a list is left to the query's SQL. A row is dropped from both
// lists for an unreadable id or start.
TEST_F(FocusSessionRows, RowsReadLenientlyIntoBothLists) {
  const std::string base = "task=" + std::string(kTaskId) + " start=2025-03-12T13:00:00Z";
  const std::string plain_tail =
      " paused=no paused_at=- auto=- reason=- intervals=0 title=Write report";
  struct Case {
    const char* name;
    std::string id;
    std::string assignments;
    std::string ended;  // the record in the ended list; "" when left out
    std::string open;   // the record in the open list; "" when left out
  };
  // The columns differ in how strict they are. A time without an offset is taken as UTC in
  // ended_at, reads as none in paused_at, and in started_at costs the whole row. The reason must
  // be a quoted JSON string. An interval may be an object or a two-element array, but one bad
  // element, such as a numeric start, empties the whole list.
  const Case cases[] = {
      {"naive end reads as UTC", kSessionId, "ended_at = '2024-05-01 10:00:00'",
       base + " end=2024-05-01T10:00:00Z" + plain_tail, base + " end=-" + plain_tail},
      {"end with an offset", kSessionId, "ended_at = '2025-03-12T09:30:00-04:00'",
       base + " end=2025-03-12T13:30:00Z" + plain_tail, base + " end=-" + plain_tail},
      {"unreadable end", kSessionId, "ended_at = 'yesterday'", base + " end=-" + plain_tail,
       base + " end=-" + plain_tail},
      {"naive start drops the row", kSessionId, "started_at = '2024-05-01 10:00:00'", "", ""},
      {"id not a UUID drops the row", "session-7", "", "", ""},
      {"start with an offset", kSessionId, "started_at = '2025-03-12T15:00:00+02:00'",
       base + " end=-" + plain_tail, base + " end=-" + plain_tail},
      {"is_paused 2 is paused", kSessionId, "is_paused = 2",
       base + " end=- paused=yes paused_at=- auto=- reason=- intervals=0 title=Write report",
       base + " end=- paused=yes paused_at=- auto=- reason=- intervals=0 title=Write report"},
      {"quoted reason", kSessionId, "auto_pause_reason = '\"idle\"'",
       base + " end=- paused=no paused_at=- auto=- reason=idle intervals=0 title=Write report",
       base + " end=- paused=no paused_at=- auto=- reason=idle intervals=0 title=Write report"},
      {"bare reason reads as none", kSessionId, "auto_pause_reason = 'idle'",
       base + " end=-" + plain_tail, base + " end=-" + plain_tail},
      {"pause instants are RFC 3339 only", kSessionId,
       "paused_at = '2025-03-12 13:20:00', auto_paused_at = '2025-03-12T13:21:00Z'",
       base + " end=- paused=no paused_at=- auto=2025-03-12T13:21:00Z reason=- intervals=0 "
              "title=Write report",
       base + " end=- paused=no paused_at=- auto=2025-03-12T13:21:00Z reason=- intervals=0 "
              "title=Write report"},
      {"unparsable pause list is empty", kSessionId, "pause_intervals = '[{\"start\":1}]'",
       base + " end=-" + plain_tail, base + " end=-" + plain_tail},
      {"pause list as stored", kSessionId,
       R"(pause_intervals = '[{"start":"a","end":"b"},["c",null]]')",
       base + " end=- paused=no paused_at=- auto=- reason=- intervals=2 title=Write report",
       base + " end=- paused=no paused_at=- auto=- reason=- intervals=2 title=Write report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions").has_value());
    insert_session(c.id, c.assignments);
    const auto ended = database::to_ended_sessions(read_rows());
    const auto open = database::to_open_sessions(read_rows());
    // An empty string stands for a dropped row, matching the cases where the expected text is "".
    EXPECT_EQ(ended.empty() ? "" : describe(ended[0]), c.ended);
    EXPECT_EQ(open.empty() ? "" : describe(open[0]), c.open);
  }
}

TEST_F(FocusSessionRows, ListsKeepTheRowOrderAndSkipOnlyUnreadableRows) {
  // The ids are inserted out of sorted order, with the unreadable one in the middle. Getting 3 and
  // then 1 back shows that the order is the rows' own and that the bad row does not end the
  // conversion early.
  const std::string ids[] = {"00000000-0000-0000-0000-000000000003", "not-an-id",
                             "00000000-0000-0000-0000-000000000001"};
  for (const auto& id : ids) insert_session(id);
  // A task id that is not a UUID gives no task id, but the joined title stays.
  ASSERT_TRUE(exec(*m_pool,
                   "INSERT INTO tasks (id, title, created_at) VALUES ('task-x', 'Loose', "
                   "'2025-03-12T09:00:00+00:00'); UPDATE focus_sessions SET task_id = 'task-x' "
                   "WHERE id LIKE '%1'")
                  .has_value());
  const auto ended = database::to_ended_sessions(read_rows());
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(util::to_string(ended[0].id), ids[0]);
  EXPECT_EQ(util::to_string(ended[1].id), ids[2]);
  EXPECT_FALSE(ended[1].task_id.has_value());
  EXPECT_EQ(ended[1].task_title, "Loose");
  EXPECT_EQ(ended[1].device_id, "dev-1");
  EXPECT_EQ(ended[1].elapsed_offset_seconds, 60);
}

// Text that cannot be understood is read leniently, but a value of the wrong storage kind is an
// error for the whole query, not a skipped row. SQLite keeps such values because an ordinary
// column's type is only a preference: 'many' stays TEXT and 1.5 stays REAL in an integer column.
TEST_F(FocusSessionRows, AColumnOfTheWrongKindFailsTheRead) {
  struct Case {
    const char* assignments;
    const char* error;
  };
  // The second value is an integer but does not fit a signed 32-bit field, whose largest value is
  // 2147483647, so it is refused with a range error and not a type error.
  const Case cases[] = {
      {"points_earned = 'many'",
       "error occurred while decoding column \"points_earned\": mismatched types; expected "
       "INTEGER, found TEXT"},
      {"target_duration_minutes = 3000000000",
       "error occurred while decoding column \"target_duration_minutes\": out of range integral "
       "type conversion attempted"},
      {"device_name = x'07'",
       "error occurred while decoding column \"device_name\": mismatched types; expected TEXT, "
       "found BLOB"},
      {"paused_duration_seconds = 1.5",
       "error occurred while decoding column \"paused_duration_seconds\": mismatched types; "
       "expected INTEGER, found REAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignments);
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM focus_sessions").has_value());
    insert_session(kSessionId, c.assignments);
    auto connection = m_pool->acquire();
    const auto read = database::query_focus_sessions(**connection, "");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.error);
  }
}

// The paused time and the elapsed offset are 64-bit counts: values beyond 32 bits read whole.
TEST_F(FocusSessionRows, SecondCountsReadBeyondThirtyTwoBits) {
  // Both numbers lie outside the signed 32-bit range. Cut to 32 bits, 5000000000 would become
  // 705032704, so a narrowing anywhere between the column and the record would show.
  insert_session(kSessionId,
                 "paused_duration_seconds = 5000000000, elapsed_offset_seconds = -4000000000");
  const auto rows = read_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].paused_duration_seconds, 5'000'000'000);
  EXPECT_EQ(rows[0].elapsed_offset_seconds, -4'000'000'000);
  const auto ended = database::to_ended_sessions(rows);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].paused_duration_seconds, 5'000'000'000);
}

// Credit that other devices gave a session before they learned this device had claimed it is
// settled when the session ends here: the totals (30 before) count the session once, at the
// figure of the end here; a lower figure takes credit back under a new generation.
TEST_F(FocusSessionRows, TheEndsCreditSettlesWhatOtherDevicesCreditedForTheSession) {
  // One credit reported by another device, recorded in list order before the session ends here.
  // The order matters, since a later report from a device takes the place of its earlier one.
  struct Credit {
    std::string session;
    std::string device;
    std::int64_t minutes;
  };
  struct Case {
    const char* name;
    std::vector<Credit> recorded;
    std::int64_t minutes;
    std::string totals;  // total_focus_minutes|points|adjust_gen afterwards
  };
  const std::string other = "99999999-2222-3333-4444-555555555555";
  // The new total is 30, less what others credited, plus the minutes here. One device gives 30 -
  // 20 + 25 = 35; two devices give 30 - 25 + 25 = 30; less here gives 30 - 20 + 5 = 15. With 40
  // credited and 0 here the sum would be -10, so it stops at 0. The generation rises only when the
  // net change is negative. One credit is held per device, so 10 and then 20 from dev-a counts as
  // 20, and another session's credit from dev-a displaces the first, leaving nothing to take off.
  const std::vector<Case> cases{
      {"none recorded", {}, 25, "55|55|0"},
      {"one device", {{kSessionId, "dev-a", 20}}, 25, "35|35|0"},
      {"its copy pulled again",
       {{kSessionId, "dev-a", 20}, {kSessionId, "dev-a", 20}},
       25,
       "35|35|0"},
      {"its later copy", {{kSessionId, "dev-a", 10}, {kSessionId, "dev-a", 20}}, 25, "35|35|0"},
      {"two devices", {{kSessionId, "dev-a", 20}, {kSessionId, "dev-c", 5}}, 25, "30|30|0"},
      {"less here", {{kSessionId, "dev-a", 20}}, 5, "15|15|1"},
      {"nothing here, kept at 0", {{kSessionId, "dev-a", 40}}, 0, "0|0|1"},
      {"another session's", {{other, "dev-a", 20}}, 25, "55|55|0"},
      {"replaced by another session's",
       {{kSessionId, "dev-a", 20}, {other, "dev-a", 20}},
       25,
       "55|55|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing row 1 puts totals and generation back to 30, 30 and 0, so each case's figures can
    // be worked out on their own.
    ASSERT_TRUE(exec(*m_pool,
                     "INSERT OR REPLACE INTO user_stats (id, total_focus_minutes, points, "
                     "adjust_gen) VALUES (1, 30, 30, 0)")
                    .has_value());
    for (const Credit& credit : c.recorded) {
      ASSERT_TRUE(
          database::record_credit_elsewhere(*m_pool, credit.session, credit.device, credit.minutes)
              .has_value());
    }
    // The same figure is passed for minutes and points, which is why both totals are equal in
    // every expected line.
    ASSERT_TRUE(database::credit_ended_session(*m_pool, uuid(kSessionId), c.minutes, c.minutes)
                    .has_value());
    auto connection = m_pool->acquire();
    EXPECT_EQ(rows(**connection,
                   "SELECT total_focus_minutes, points, adjust_gen FROM user_stats WHERE id = 1"),
              std::vector<std::string>{c.totals});
    // Settled once: nothing of it is left for the session.
    EXPECT_EQ(database::credited_elsewhere(*m_pool, kSessionId), 0);
    // Some cases record a credit for a different session, which settling this one does not use up.
    // Deleting the key keeps such a credit from counting in the next case.
    ASSERT_TRUE(exec(*m_pool, std::string("DELETE FROM key_value_store WHERE key = '") +
                                  std::string(database::kCreditedElsewhereKey) + "'")
                    .has_value());
  }
}

TEST(FocusSessionRowsSeconds, WholeSecondsAreTruncatedTowardZero) {
  struct Case {
    Instant from;
    Instant to;
    std::int64_t expected;
  };
  // Each end can be held as an instant, but they are almost 584 years apart, while a signed 64-bit
  // count of nanoseconds reaches about 292 years. Subtracting them directly at that precision
  // would overflow.
  const Instant first{sys_days{year{1678} / 1 / 1}};
  const Instant last = Instant{sys_days{year{2261} / 12 / 31}} + hours(23) + minutes(59);
  // The -1 case separates truncation from rounding down: -1.999 seconds gives -1, where a floor
  // would give -2. The widest case works out its expected value from whole days, plus 86340
  // seconds for 23:59, so the test's own arithmetic stays within range.
  const Case cases[] = {
      {at(10), at(10, 40), 2400},
      {at(10), at(10, 0, 1999ms), 1},
      {at(10, 0, 1999ms), at(10), -1},
      {at(10), at(10, 0, 999ms), 0},
      // Wider apart than a signed 64-bit count of nanoseconds reaches.
      {first, last,
       duration_cast<seconds>(sys_days{year{2261} / 12 / 31} - sys_days{year{1678} / 1 / 1})
               .count() +
           23 * 3600 + 59 * 60},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database::whole_seconds_between(c.from, c.to), c.expected);
  }
}

}  // namespace
}  // namespace lumenwick::test

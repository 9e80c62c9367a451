// Pulled tasks and focus sessions against a real database, and the supersede rule.
#include <gtest/gtest.h>

#include "core/database/key_value.hpp"
#include "core/database/sessions.hpp"
#include "core/database/stats.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/desktop/services/sync/apply/apply_fixture.hpp"

namespace lumenwick::test {
namespace {

using desktop::services::sync::apply_session_from_json;
using desktop::services::sync::apply_task_from_json;
using desktop::services::sync::get_remote_active_session;
using desktop::services::sync::supersede_sessions_started_before;
using models::SyncEntity;
using nlohmann::json;

// Feeds pulled JSON records through the task and session apply functions into a test database,
// then reads back what they left in the rows, the sync queue, the log, the held session and the
// cached remote session. Tests seed rows with plain SQL, call apply, and compare columns as text.
// State lives on within a test, so a table of cases either clears the tables at the top of its
// loop or relies on the row the previous case left. ApplyTask and ApplySession hold the helpers,
// and Supersede reuses those of ApplySession.
constexpr const char* kTask = "11111111-1111-4111-8111-111111111111";
constexpr const char* kParent = "22222222-2222-4222-8222-222222222222";
constexpr const char* kSessionA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kSessionB = "bbbbbbbb-0000-4000-8000-000000000002";

class ApplyTask : public ApplyTest {
 protected:
  // Both extra arguments are pasted into the statement as they are, so each must start with a
  // comma, the two must name the same number of items, and text values need their own SQL quotes:
  // ", position" goes with ", 3", and ", scheduled_start" with a quoted date.
  void insert_task(const std::string& id, const std::string& status = "inbox",
                   const std::string& extra_columns = "", const std::string& extra_values = "") {
    sql("INSERT INTO tasks (id, title, status, created_at" + extra_columns + ") VALUES ('" + id +
        "', 'local', '" + status + "', '2026-01-01T00:00:00+00:00'" + extra_values + ")");
  }
  util::Result<void> apply(const json& task) {
    return apply_task_from_json(context(), *m_pool, task);
  }
  // A stored SQL NULL comes back as the text NULL, so it can't be mistaken for an empty string.
  // This also sets it apart from the lower-case null that a JSON null leaves in the tags column.
  std::string column(const std::string& name, const std::string& id = kTask) {
    return value("SELECT COALESCE(" + name + ", 'NULL') FROM tasks WHERE id = '" + id + "'");
  }
};

TEST_F(ApplyTask, ADeletionBeatsAQueuedEditAndOtherwiseAQueuedTaskIsUntouched) {
  insert_task(kTask);
  // The pending queue entry is what holds the pulled title back; the row alone would be
  // overwritten. The apply still reports success, so a skipped record does not fail the pull.
  queue(SyncEntity::Task, kTask);
  ASSERT_TRUE(apply({{"id", kTask}, {"title", "remote"}}).has_value());
  EXPECT_EQ(column("title"), "local");
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, std::string("[Sync] Skipping task ") + kTask +
                                                   " pull — local edit pending in sync queue"));

  // The same id is inserted on both passes, which works because the first deletion really removed
  // the row. The queued edit is put back each time, so both spellings of the marker have to win
  // over a pending change.
  for (const char* marker : {"deletedAt", "deleted_at"}) {
    insert_task(kParent);
    queue(SyncEntity::Task, kParent);
    ASSERT_TRUE(apply({{"id", kParent}, {marker, "2026-03-01T10:00:00+00:00"}}).has_value());
    EXPECT_EQ(value(std::string("SELECT COUNT(*) FROM tasks WHERE id = '") + kParent + "'"), "0")
        << marker;
    // Nothing of the deletion is recorded here: it came from elsewhere.
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_tombstones"), "0");
  }
  EXPECT_EQ(apply({{"title", "no id"}}).error().message, "Missing task id");
  // An id of the wrong JSON type gets the same error as an absent one; the number is not turned
  // into text.
  EXPECT_EQ(apply({{"id", 5}}).error().message, "Missing task id");
}

// The cases run in order against one row with no reset between them. The first inserts the row and
// the other three update it, so moving a case changes what the later ones should find.
TEST_F(ApplyTask, FieldsReadInEitherSpellingAndCreationStays) {
  const struct {
    const char* name;
    json record;
    // Expected column content as JSON text. A list is stored as a list, a bare string keeps its
    // JSON quotes, and a JSON null becomes the four letters null and not an SQL NULL.
    const char* tags;
  } cases[] = {
      {"camel",
       {{"id", kTask},
        {"title", "T"},
        {"estimatedMinutes", 30},
        {"scheduledStart", "2026-03-01T09:00:00+00:00"},
        {"createdAt", "c1"},
        {"tags", {"a"}}},
       R"(["a"])"},
      {"snake",
       {{"id", kTask},
        {"title", "T"},
        {"estimated_minutes", 30},
        {"scheduled_start", "2026-03-01T09:00:00+00:00"},
        {"created_at", "c2"},
        {"tags", nullptr}},
       "null"},
      {"string tags",
       {{"id", kTask},
        {"title", "T"},
        {"estimated_minutes", 30},
        {"scheduled_start", "2026-03-01T09:00:00+00:00"},
        {"tags", "work"}},
       R"("work")"},
      // Left out, the tags stay as stored; minutes of the wrong kind are there, and clear.
      {"no tags",
       {{"id", kTask},
        {"title", "T"},
        {"estimated_minutes", 30.5},
        {"estimatedMinutes", "x"},
        {"scheduled_start", "2026-03-01T09:00:00+00:00"}},
       R"("work")"},
  };
  bool first = true;
  for (const auto& c : cases) {
    ASSERT_TRUE(apply(c.record).has_value()) << c.name;
    EXPECT_EQ(column("title"), "T") << c.name;
    EXPECT_EQ(column("status"), "inbox") << c.name;
    EXPECT_EQ(column("scheduled_start"), "2026-03-01T09:00:00+00:00") << c.name;
    // The last case passes only because the string case before it stored "work": a record without
    // tags leaves that value alone.
    EXPECT_EQ(column("tags"), c.tags) << c.name;
    EXPECT_EQ(column("created_at"), "c1") << c.name;  // the first insert's, never updated
    // In the last case both spellings are present but neither holds a whole number (30.5 and "x").
    // That counts as a value that clears the column, so the 30 of the earlier cases becomes NULL
    // instead of staying.
    EXPECT_EQ(column("estimated_minutes"), std::string(c.name) == "no tags" ? "NULL" : "30");
    first = false;
  }
  (void)first;
  // Nothing an apply does is queued.
  EXPECT_EQ(value("SELECT COUNT(*) FROM sync_queue"), "0");
}

// The guard has two halves. An open session blocks a pulled status other than done, and the stored
// start is kept whatever status comes in.
TEST_F(ApplyTask, AnOpenSessionKeepsTheTasksStatusUnlessDoneAndAlwaysItsStart) {
  const struct {
    const char* incoming;
    const char* status_after;
  } cases[] = {{"scheduled", "in_progress"}, {"inbox", "in_progress"}, {"done", "done"}};
  // Each round begins with one task in progress and one session without an end, so a status let
  // through by one case can't affect the next.
  for (const auto& c : cases) {
    sql("DELETE FROM focus_sessions");
    sql("DELETE FROM tasks");
    insert_task(kTask, "in_progress", ", scheduled_start", ", '2026-03-01T09:00:00+00:00'");
    sql(std::string("INSERT INTO focus_sessions (id, task_id, started_at) VALUES ('") + kSessionA +
        "', '" + kTask + "', '2026-03-01T09:00:00+00:00')");
    // The pulled start is a day later than the stored one, 2 March against 1 March, so the check
    // on the start below can tell which of the two was kept.
    ASSERT_TRUE(apply({{"id", kTask},
                       {"status", c.incoming},
                       {"scheduledStart", "2026-03-02T09:00:00+00:00"},
                       {"updatedAt", "u"}})
                    .has_value());
    EXPECT_EQ(column("status"), c.status_after) << c.incoming;
    EXPECT_EQ(column("scheduled_start"), "2026-03-01T09:00:00+00:00") << c.incoming;
    // The warning is expected in the done round too: there the status goes through, but the pulled
    // start was still refused. The text shows the incoming values first and then the local ones as
    // they stood before the write.
    EXPECT_TRUE(m_logs.has(
        util::LogLevel::Warn,
        std::string("[Sync GUARD] Pull tried to revert in-session task ") + kTask +
            ": incoming status=" + c.incoming +
            ", scheduled_start=Some(\"2026-03-02T09:00:00+00:00\"), updated_at=Some(\"u\"); "
            "keeping local status=in_progress, "
            "scheduled_start=Some(\"2026-03-01T09:00:00+00:00\")"))
        << c.incoming;
  }

  // In progress with no session still keeps its start; the status follows the pull.
  sql("DELETE FROM focus_sessions");
  // The loop ended with the done case, so the row has to be put back in progress by hand before
  // the rule without a session can be tried.
  sql("UPDATE tasks SET status = 'in_progress'");
  ASSERT_TRUE(
      apply({{"id", kTask}, {"status", "scheduled"}, {"scheduledStart", "later"}}).has_value());
  // The guard looks at the status stored before the apply. This first pull finds in_progress, so
  // it keeps the start while moving the status to scheduled; the same record sent again then finds
  // scheduled and its start is written.
  EXPECT_EQ(column("status"), "scheduled");
  EXPECT_EQ(column("scheduled_start"), "2026-03-01T09:00:00+00:00");
  // Not in progress, no session: the pulled start lands.
  ASSERT_TRUE(
      apply({{"id", kTask}, {"status", "scheduled"}, {"scheduledStart", "later"}}).has_value());
  EXPECT_EQ(column("scheduled_start"), "later");
}

// A top-level task whose position is zero or left out goes one past the highest position in the
// table, subtasks included. Other positions, and a zero on a subtask, are stored as sent.
TEST_F(ApplyTask, TopLevelPositionZeroLandsLastASubtaskKeepsIt) {
  insert_task(kParent, "inbox", ", position", ", 3");
  insert_task("sub", "inbox", ", position, parent_id", std::string(", 7, '") + kParent + "'");
  insert_task(kTask, "inbox", ", position", ", 0");
  ASSERT_TRUE(apply({{"id", kTask}, {"title", "T"}}).has_value());
  // The stored positions are 3, 7 and 0, and the record brings none. The highest is the subtask's
  // 7, so the task lands on 8.
  EXPECT_EQ(column("position"), "8");
  ASSERT_TRUE(apply({{"id", "sub2"}, {"parentId", kParent}, {"position", 0}}).has_value());
  // With a parent given, zero is a real position and not a request to be placed last.
  EXPECT_EQ(column("position", "sub2"), "0");
  ASSERT_TRUE(apply({{"id", "neg"}, {"position", -4}}).has_value());
  // Only zero triggers the placing; a negative number is kept even at the top level.
  EXPECT_EQ(column("position", "neg"), "-4");
  // Above int64 reads as 0, so it lands last as well.
  ASSERT_TRUE(apply(record(R"({"id":"big","position":18446744073709551615})")).has_value());
  // The highest position is now the 8 given to the first task, so this one gets 9.
  EXPECT_EQ(column("position", "big"), "9");
}

TEST_F(ApplyTask, AParentDeletedHereGivesATopLevelTaskAMissingOneFailsOnTheKey) {
  // Only the tombstone is written, with no task row for the parent. The tombstone alone is what
  // makes the next apply drop the parent link instead of failing on it.
  sql(std::string("INSERT INTO sync_tombstones (entity_type, entity_id, deleted_at) VALUES "
                  "('task', '") +
      kParent + "', '2026-03-01T00:00:00+00:00')");
  ASSERT_TRUE(apply({{"id", kTask}, {"parentId", kParent}}).has_value());
  EXPECT_EQ(column("parent_id"), "NULL");
  EXPECT_TRUE(m_logs.has(util::LogLevel::Warn, std::string("[Sync] Task ") + kTask +
                                                   " references tombstoned parent " + kParent +
                                                   "; applying as top-level"));
  // Sent on as a task of its own, so that the server and the other devices hold it so too.
  const json queued = json::parse(value(
      std::string("SELECT data FROM sync_queue WHERE entity_type = 'task' AND entity_id = '") +
      kTask + "' AND operation = 'update'"));
  // at() throws if the member is absent, so this also proves that the queued copy names parent_id
  // with an explicit null. A copy without the member would not tell the receiver to clear its
  // link.
  EXPECT_TRUE(queued.at("parent_id").is_null()) << queued;

  // This parent has neither a row nor a tombstone, so nothing says that it was deleted. The link
  // is kept and the database refuses the insert, and that error is returned to the caller as it
  // is.
  auto failed = apply({{"id", "child"}, {"parent_id", "not-yet-here"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "FOREIGN KEY constraint failed (code: 787)");
}

// The device that deleted the task deletes the subtasks it knew one by one; any other (made or
// moved there where it never saw) stays, a task of its own.
TEST_F(ApplyTask, APulledDeletionKeepsTheSubtasksAsTasksOfTheirOwn) {
  insert_task(kParent);
  sql(std::string("INSERT INTO tasks (id, title, parent_id, position, created_at) VALUES "
                  "('kid', 'Kid', '") +
      kParent + "', 3, 'c')");
  ASSERT_TRUE(apply({{"id", kParent}, {"deletedAt", "2026-03-01T10:00:00+00:00"}}).has_value());
  EXPECT_EQ(value(std::string("SELECT COUNT(*) FROM tasks WHERE id = '") + kParent + "'"), "0");
  // The subtask outlives its parent with the link cleared, so deleting the parent must not take
  // its children along.
  EXPECT_EQ(column("parent_id", "kid"), "NULL");
  // Detaching a subtask here queues nothing, unlike the tombstoned parent above, where the changed
  // task is sent on.
  EXPECT_EQ(value("SELECT COUNT(*) FROM sync_queue"), "0");
}

// An absent member and a null one mean different things: absent keeps what is stored, null clears
// it. Mixing them up would let a device that doesn't know a member wipe it for the others.
TEST_F(ApplyTask, AMemberOlderDevicesLeaveOutKeepsTheStoredValueANullClearsIt) {
  const struct {
    const char* name;
    json members;
    const char* estimated;
    const char* tags;
    const char* category;
  } cases[] = {
      {"left out", json::object(), "30", R"(["home"])", "work"},
      {"null",
       {{"estimated_minutes", nullptr}, {"tags", nullptr}, {"category", nullptr}},
       "NULL",
       "null",
       "NULL"},
      {"values",
       {{"estimatedMinutes", 5}, {"tags", json::array()}, {"category", "personal"}},
       "5",
       "[]",
       "personal"},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM tasks");
    // The stored values differ from the column defaults, so a kept value can't be confused with
    // one that was reset.
    insert_task(kTask, "inbox", ", estimated_minutes, tags, category",
                R"(, 30, '["home"]', 'work')");
    json task = {{"id", kTask}, {"title", "pulled"}, {"status", "next"}, {"position", 3}};
    // The case's members are merged over the common record. The empty object of the first case
    // adds nothing, which is how the three members come to be left out.
    task.update(c.members);
    ASSERT_TRUE(apply(task).has_value()) << c.name;
    EXPECT_EQ(column("title"), "pulled") << c.name;
    EXPECT_EQ(column("status"), "next") << c.name;
    EXPECT_EQ(column("estimated_minutes"), c.estimated) << c.name;
    // A cleared tags column holds the JSON text null, while estimated minutes and category become
    // SQL NULL, hence the different spelling in the expected values.
    EXPECT_EQ(column("tags"), c.tags) << c.name;
    EXPECT_EQ(column("category"), c.category) << c.name;
  }
  // A new row without them takes the defaults.
  ASSERT_TRUE(apply({{"id", kParent}, {"title", "new"}}).has_value());
  EXPECT_EQ(column("estimated_minutes", kParent), "NULL");
  // On an insert there is no stored value to keep, so tags fall back to an empty list and not to
  // null.
  EXPECT_EQ(column("tags", kParent), "[]");
  EXPECT_EQ(column("category", kParent), "NULL");
}

class ApplySession : public ApplyTest {
 protected:
  util::Result<void> apply(const json& session) {
    return apply_session_from_json(context(), *m_pool, session);
  }
  // An SQL NULL reads as the text NULL and a row that doesn't exist reads as an empty string. The
  // last test uses the second to show that nothing was inserted.
  std::string column(const std::string& name, const std::string& id = kSessionA) {
    return value("SELECT COALESCE(" + name + ", 'NULL') FROM focus_sessions WHERE id = '" + id +
                 "'");
  }
  // The id and start are quoted here, but device is pasted as an SQL literal so that a case can
  // pass NULL. A device name therefore comes with its own quotes, as in "'dev-b'". The extra
  // columns and values begin with a comma, as for tasks.
  void insert_session(const std::string& id, const std::string& started_at,
                      const std::string& device, const std::string& more_columns = "",
                      const std::string& more_values = "") {
    sql("INSERT INTO focus_sessions (id, started_at, device_id" + more_columns + ") VALUES ('" +
        id + "', '" + started_at + "', " + device + more_values + ")");
  }
};

TEST_F(ApplySession, ATakeoverGuardWritesNothing) {
  // Marks the session as taken over by this device, which is what makes the apply below return
  // success without writing.
  m_taken_over.insert(kSessionA);
  ASSERT_TRUE(
      apply(
          {{"id", kSessionA}, {"started_at", "2026-03-01T10:00:00+00:00"}, {"device_id", "dev-b"}})
          .has_value());
  EXPECT_EQ(value("SELECT COUNT(*) FROM focus_sessions"), "0");
  // The record names another device and is open, which would normally put it in the remote cache.
  // The guard has to stop that as well as the row.
  EXPECT_FALSE(get_remote_active_session(m_env.clock().now()));
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, std::string("[Sync] Takeover guard active for "
                                                           "session ") +
                                                   kSessionA + ", skipping remote overwrite"));
  EXPECT_EQ(apply({{"started_at", "x"}}).error().message, "Missing session id");
}

// The four pause columns move together. The local set survives only when both sides have an update
// time and the local one is strictly later; a tie, a missing local time or a missing incoming one
// lets the pulled set in.
TEST_F(ApplySession, ThePauseGroupFollowsTheNewerCopy) {
  const struct {
    const char* local_updated;  // SQL literal
    const char* incoming_updated;
    bool local_survives;
  } cases[] = {
      {"'2026-03-01T10:05:00+00:00'", "2026-03-01T10:04:00+00:00", true},
      {"'2026-03-01T10:05:00+00:00'", "2026-03-01T10:05:00+00:00", false},
      {"'2026-03-01T10:05:00+00:00'", "2026-03-01T10:06:00+00:00", false},
      {"NULL", "2026-03-01T10:04:00+00:00", false},
      {"'2026-03-01T10:05:00+00:00'", nullptr, false},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM focus_sessions");
    // The local copy is paused with 60 seconds on record and the incoming one is running with
    // none, so each of the columns shows which side won.
    insert_session(kSessionA, "2026-03-01T10:00:00+00:00", "'dev-b'",
                   ", is_paused, paused_at, paused_duration_seconds, updated_at",
                   std::string(", 1, '2026-03-01T10:05:00+00:00', 60, ") + c.local_updated);
    json incoming = {{"id", kSessionA},
                     {"started_at", "2026-03-01T10:00:00+00:00"},
                     {"device_id", "dev-b"},
                     {"is_paused", false},
                     {"paused_duration_seconds", 0},
                     {"pause_intervals", json::array()}};
    // With no time in the case the member is left out altogether, not sent as null.
    if (c.incoming_updated) incoming["updated_at"] = c.incoming_updated;
    ASSERT_TRUE(apply(incoming).has_value());
    const std::string label =
        std::string(c.local_updated) + " vs " + (c.incoming_updated ? c.incoming_updated : "none");
    EXPECT_EQ(column("is_paused"), c.local_survives ? "1" : "0") << label;
    EXPECT_EQ(column("paused_at"), c.local_survives ? "2026-03-01T10:05:00+00:00" : "NULL")
        << label;
    EXPECT_EQ(column("paused_duration_seconds"), c.local_survives ? "60" : "0") << label;
    // The seeded row never sets this column, so NULL means that the local group was left alone and
    // [] that the incoming list was written.
    EXPECT_EQ(column("pause_intervals"), c.local_survives ? "NULL" : "[]") << label;
  }
}

// What decides is the device named by the incoming copy, not the one in the row: an open copy
// under this device's own name can't undo an end already stored. These rows are seeded without
// points; an end that carries points is held more firmly, as the credited cases below show.
TEST_F(ApplySession, AnOpenCopyReopensAnEndedRowOnlyFromAnotherDevice) {
  const struct {
    const char* local_device;  // SQL literal
    const char* incoming_device;
    bool stays_ended;
  } cases[] = {
      {"'dev-a'", kThisDevice, true},
      {"NULL", kThisDevice, true},
      {"'dev-a'", "dev-b", false},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM focus_sessions");
    insert_session(kSessionA, "2026-03-01T10:00:00+00:00", c.local_device, ", ended_at",
                   ", '2026-03-01T10:30:00+00:00'");
    ASSERT_TRUE(apply({{"id", kSessionA},
                       {"started_at", "2026-03-01T10:00:00+00:00"},
                       {"device_id", c.incoming_device}})
                    .has_value());
    EXPECT_EQ(column("ended_at"), c.stays_ended ? "2026-03-01T10:30:00+00:00" : "NULL")
        << c.local_device << " " << c.incoming_device;
  }
}

TEST_F(ApplySession, AnotherDevicesOpenSessionIsCachedAndAnEndedCopyClearsIt) {
  sql(std::string("INSERT INTO tasks (id, title, created_at) VALUES ('") + kTask + "', 't', 'c')");
  // Both spellings of the task are sent, and only task_id names a row that exists. The NULL
  // expected below shows that taskId is the one read, and that its unknown task is dropped instead
  // of failing the insert.
  ASSERT_TRUE(apply({{"id", kSessionB},
                     {"taskId", "no-such-task"},
                     {"task_id", kTask},
                     {"startedAt", "2026-03-01T10:05:00+00:00"},
                     {"deviceName", "Laptop"}})
                  .has_value());
  // Absent device id: another device's. A task that is not here is not kept.
  EXPECT_EQ(column("task_id", kSessionB), "NULL");
  auto cached = get_remote_active_session(m_env.clock().now());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->session_id, kSessionB);
  EXPECT_EQ(cached->device_name, "Laptop");
  // The gap before the comma is the absent device id printed as an empty string.
  EXPECT_TRUE(
      m_logs.has(util::LogLevel::Info, std::string("[Sync] Session ") + kSessionB +
                                           " belongs to device , storing as remote for UI"));

  // An ended copy of another session leaves the cache; the cached one's ended copy clears it.
  ASSERT_TRUE(apply({{"id", kSessionA}, {"started_at", "s"}, {"ended_at", "e"}}).has_value());
  // The cache is cleared by session id: the end of session A says nothing about session B, which
  // stays cached.
  EXPECT_TRUE(get_remote_active_session(m_env.clock().now()));
  ASSERT_TRUE(apply({{"id", kSessionB},
                     {"started_at", "2026-03-01T10:05:00+00:00"},
                     {"ended_at", "2026-03-01T10:30:00+00:00"}})
                  .has_value());
  EXPECT_FALSE(get_remote_active_session(m_env.clock().now()));
  EXPECT_EQ(column("ended_at", kSessionB), "2026-03-01T10:30:00+00:00");
}

// One side of a session: its end (none: open), its points and the device it names.
struct SessionEnd {
  const char* ended_at;
  // Points above zero make an end a credited one. The cases that have an end with 0 points stand
  // for a session that was superseded.
  int points;
  const char* device;
};

// A credited end beats an open copy and an end without points, whichever side holds it. Between
// two credited ends the earlier wins: local 10:20 stays against 10:25 but gives way to 10:15. When
// the local end wins it is sent again, and when a local credit loses it is taken back.
TEST_F(ApplySession, ACreditedEndIsFinalAndOfTwoTheEarlierStands) {
  const struct {
    const char* name;
    SessionEnd local;
    SessionEnd incoming;
    SessionEnd after;
    bool resent;     // this device sends its own end again
    // One number serves both checks because the local session ran from 10:00 to 10:20 and earned
    // 20 points: 20 minutes and 20 points.
    int taken_back;  // of this device's credit, in minutes and points
  } cases[] = {
      {"reopening copy",
       {"2026-03-01T10:20:00+00:00", 20, "dev-a"},
       {nullptr, 0, "dev-b"},
       {"2026-03-01T10:20:00+00:00", 20, "dev-a"},
       true,
       0},
      {"superseded copy",
       {"2026-03-01T10:20:00+00:00", 20, "dev-a"},
       {"2026-03-01T10:40:00+00:00", 0, "dev-b"},
       {"2026-03-01T10:20:00+00:00", 20, "dev-a"},
       true,
       0},
      {"later credited end",
       {"2026-03-01T10:20:00+00:00", 20, "dev-a"},
       {"2026-03-01T10:25:00+00:00", 25, "dev-b"},
       {"2026-03-01T10:20:00+00:00", 20, "dev-a"},
       true,
       0},
      {"earlier credited end",
       {"2026-03-01T10:20:00+00:00", 20, "dev-a"},
       {"2026-03-01T10:15:00+00:00", 15, "dev-b"},
       {"2026-03-01T10:15:00+00:00", 15, "dev-b"},
       false,
       20},
      {"credited end over the claim held here",
       {nullptr, 0, "dev-a"},
       {"2026-03-01T10:20:00+00:00", 20, "dev-b"},
       {"2026-03-01T10:20:00+00:00", 20, "dev-b"},
       false,
       0},
      {"credited end over a supersede here",
       {"2026-03-01T10:40:00+00:00", 0, "dev-a"},
       {"2026-03-01T10:20:00+00:00", 20, "dev-b"},
       {"2026-03-01T10:20:00+00:00", 20, "dev-b"},
       false,
       0},
  };
  // Fixed after all the times in the cases, so that the update time of a resent copy can be
  // checked exactly.
  m_env.clock().set_now(*util::parse_instant("2026-03-01T10:50:00Z"));
  for (const auto& c : cases) {
    // The rows, the queue and the stored credits all go before each case. Otherwise an earlier
    // take-back or resent copy would be counted again.
    sql("DELETE FROM focus_sessions");
    sql("DELETE FROM sync_queue");
    (void)database::delete_key_value(*m_pool, database::kDeviceCreditsKey);
    // Credit enough for a take-back to show whole.
    ASSERT_TRUE(database::add_focus_time(*m_pool, 100).has_value());
    ASSERT_TRUE(database::add_points(*m_pool, 100).has_value());
    // The local copy is the newer one, and this device claimed the session after it started:
    // neither may keep a credited end of the other device out.
    insert_session(kSessionA, "2026-03-01T10:00:00+00:00", std::string("'") + c.local.device + "'",
                   ", ended_at, points_earned, updated_at",
                   std::string(", ") +
                       (c.local.ended_at ? "'" + std::string(c.local.ended_at) + "'" : "NULL") +
                       ", " + std::to_string(c.local.points) + ", '2026-03-01T10:45:00+00:00'");
    ASSERT_TRUE(database::record_session_claim(*m_pool, kSessionA, "2026-03-01T10:10:00+00:00")
                    .has_value());
    models::FocusSession held;
    held.id = *util::parse_uuid(kSessionA);
    held.started_at = *util::parse_instant("2026-03-01T10:00:00Z");
    // Only the case whose local side is open holds the session in memory; there the credited end
    // from the other device has to release it.
    if (!c.local.ended_at) *m_active.lock() = held;

    // The incoming copy is stamped 10:30, before the local 10:45, so a plain newest-wins rule
    // would refuse it. The credited cases show that ends are not settled that way.
    json incoming = {{"id", kSessionA},
                     {"started_at", "2026-03-01T10:00:00+00:00"},
                     {"device_id", c.incoming.device},
                     {"points_earned", c.incoming.points},
                     {"updated_at", "2026-03-01T10:30:00+00:00"}};
    if (c.incoming.ended_at) incoming["ended_at"] = c.incoming.ended_at;
    ASSERT_TRUE(apply(incoming).has_value()) << c.name;

    EXPECT_EQ(column("ended_at"), c.after.ended_at) << c.name;
    EXPECT_EQ(column("points_earned"), std::to_string(c.after.points)) << c.name;
    EXPECT_EQ(column("device_id"), c.after.device) << c.name;
    EXPECT_FALSE(m_active.lock()->has_value()) << c.name;
    EXPECT_FALSE(get_remote_active_session(m_env.clock().now())) << c.name;
    // A resent copy leaves exactly one unsynced entry. When the other side's end was accepted
    // there is nothing to tell the server.
    EXPECT_EQ(unsynced("focus_session", kSessionA), c.resent ? 1 : 0) << c.name;
    // The statistics keep this device's credit under its own stored id, whatever it is.
    const database::DeviceCredits credits = database::stored_device_credits(*m_pool);
    ASSERT_EQ(credits.size(), 1u) << c.name;
    const database::DeviceCredit& credit = credits.begin()->second;
    // Only the earlier credited end takes anything back, and it takes the whole local 20, not the
    // difference of 5 to the 15 that the other device earned. In the other cases this device
    // either keeps its credit or had none for the session.
    EXPECT_EQ(credit.minutes_taken_back, c.taken_back) << c.name;
    EXPECT_EQ(credit.points_taken_back, c.taken_back) << c.name;
    if (c.resent) {
      const json payload = json::parse(
          value(std::string("SELECT data FROM sync_queue WHERE entity_id = '") + kSessionA + "'"));
      EXPECT_EQ(payload["ended_at"], c.after.ended_at) << c.name;
      EXPECT_EQ(payload["points_earned"], c.after.points) << c.name;
      // The resent copy carries the clock's 10:50 and not the row's 10:45, so it is newer than the
      // 10:30 copy it answers.
      EXPECT_EQ(payload["updated_at"], "2026-03-01T10:50:00+00:00") << c.name;
    }
  }
}

// The guard does more than ignore the remote copy: if the row still names this device, its own
// claim is queued again so that the other side learns of it.
TEST_F(ApplySession, ATakeoverGuardSendsTheClaimHeldHereAgain) {
  m_env.clock().set_now(*util::parse_instant("2026-03-01T10:50:00Z"));
  insert_session(kSessionA, "2026-03-01T10:00:00+00:00", "'dev-a'");
  // The claim time differs from both the session's start and the clock, so the payload check below
  // can tell where its value came from.
  ASSERT_TRUE(
      database::record_session_claim(*m_pool, kSessionA, "2026-03-01T10:40:00+00:00").has_value());
  m_taken_over.insert(kSessionA);
  // The old device's heartbeat: open, its own name, its older claim.
  ASSERT_TRUE(apply({{"id", kSessionA},
                     {"started_at", "2026-03-01T10:00:00+00:00"},
                     {"device_id", "dev-b"},
                     {"updated_at", "2026-03-01T10:45:00+00:00"}})
                  .has_value());
  EXPECT_EQ(column("device_id"), "dev-a");
  EXPECT_EQ(unsynced("focus_session", kSessionA), 1);
  const json payload = json::parse(
      value(std::string("SELECT data FROM sync_queue WHERE entity_id = '") + kSessionA + "'"));
  EXPECT_EQ(payload["device_id"], "dev-a");
  // The end is sent as an explicit null, so the copy states that the session is still open.
  EXPECT_EQ(payload["ended_at"], nullptr);
  // This is the recorded claim of 10:40, not the current 10:50. Sending again must not make the
  // claim look newer than it is.
  EXPECT_EQ(payload["claimed_at"], "2026-03-01T10:40:00+00:00");

  // A session this device does not hold is not claimed by it.
  sql("DELETE FROM sync_queue");
  // The takeover guard is still set, but the row now belongs to a third device. The guard alone
  // must not be enough to send a claim.
  sql("UPDATE focus_sessions SET device_id = 'dev-c'");
  ASSERT_TRUE(
      apply(
          {{"id", kSessionA}, {"started_at", "2026-03-01T10:00:00+00:00"}, {"device_id", "dev-b"}})
          .has_value());
  EXPECT_EQ(unsynced("focus_session", kSessionA), 0);
}

// Members this version has no field for stay beside the row until a copy comes without them.
TEST_F(ApplySession, UnknownMembersOfATaskOrASessionAreKeptUntilACopyLeavesThemOut) {
  const struct {
    const char* type;
    const char* id;
    json record;
  } cases[] = {
      {"task", kTask, {{"id", kTask}, {"title", "T"}, {"estimatedMinutes", 5}}},
      {"focus_session",
       kSessionA,
       {{"id", kSessionA},
        {"started_at", "2026-03-01T10:00:00+00:00"},
        {"ended_at", "2026-03-01T10:30:00+00:00"},
        {"isPaused", false},
        {"claimed_at", "2026-03-01T10:00:00+00:00"}}},
  };
  for (const auto& c : cases) {
    // Picks the apply function by entity type, so tasks and sessions go through the same three
    // steps: known members only, one unknown added, then known only again.
    const auto apply_one = [&](const json& record) {
      return std::string(c.type) == "task" ? apply_task_from_json(context(), *m_pool, record)
                                           : apply_session_from_json(context(), *m_pool, record);
    };
    // The inner select is wrapped so that a missing row also gives a result, the text none,
    // instead of no row at all.
    const std::string kept =
        "SELECT COALESCE((SELECT members FROM sync_kept_members WHERE "
        "entity_type = '" +
        std::string(c.type) + "' AND entity_id = '" + c.id + "'), 'none')";
    ASSERT_TRUE(apply_one(c.record).has_value()) << c.type;
    EXPECT_EQ(value(kept), "none") << c.type;  // every member is one this version reads
    json newer = c.record;
    // The unknown member is an object, which shows that nested content is kept whole.
    newer["mood"] = {{"before", 3}};
    ASSERT_TRUE(apply_one(newer).has_value()) << c.type;
    EXPECT_EQ(json::parse(value(kept)), json({{"mood", {{"before", 3}}}})) << c.type;
    // The same record without the extra member has to remove what was kept; a stale member would
    // otherwise go out again with later copies.
    ASSERT_TRUE(apply_one(c.record).has_value()) << c.type;
    EXPECT_EQ(value(kept), "none") << c.type;
  }
}

// Inside the pause list too: a pause's members this version does not have stay, by position and
// start, and go out with this device's next copy of the session where that pause is still the
// same; the pauses it adds or rewrote get none.
TEST_F(ApplySession, MembersOfAPauseThisVersionDoesNotKnowGoOutWhereThePauseIsTheSame) {
  // Only the first pause has a member that is unknown here, so the pair covers a pause with
  // something to keep and one without.
  const json pauses =
      json::array({{{"start", "2026-03-01T10:05:00+00:00"},
                    {"end", "2026-03-01T10:08:00+00:00"},
                    {"reason", "call"}},
                   {{"start", "2026-03-01T10:12:00+00:00"}, {"end", "2026-03-01T10:13:00+00:00"}}});
  const std::string kept =
      std::string(
          "SELECT COALESCE((SELECT members FROM sync_kept_members WHERE entity_type = "
          "'focus_session' AND entity_id = '") +
      kSessionA + "'), 'none')";
  // One entry for each pause, in the same order. The start is stored beside the unknown member so
  // that the pause can be recognised later, and the empty object holds the second pause's place so
  // that positions still line up.
  const json expected_kept = {
      {"pause_intervals", json::array({{{"reason", "call"}, {"start", "2026-03-01T10:05:00+00:00"}},
                                       json::object()})}};
  // As written, and as its text under the other spelling.
  for (const auto& [key, list] :
       {std::pair{"pause_intervals", pauses}, std::pair{"pauseIntervals", json(pauses.dump())}}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(apply({{"id", kSessionA},
                       {"started_at", "2026-03-01T10:00:00+00:00"},
                       {"ended_at", "2026-03-01T10:30:00+00:00"},
                       {key, list}})
                    .has_value());
    EXPECT_EQ(json::parse(value(kept)), expected_kept);
  }

  // The first pause as this device knows it, without the reason. The outgoing lists are built from
  // this, and the reason has to come back from what was kept.
  const json own = {{"start", "2026-03-01T10:05:00+00:00"}, {"end", "2026-03-01T10:08:00+00:00"}};
  const json& second = pauses[1];
  const json added = {{"start", "2026-03-01T10:20:00+00:00"}, {"end", nullptr}};
  // With the first pause unchanged, position 0 and start 10:05 both match, so its reason is put
  // back. In the second case position 0 starts at 10:20, so the reason is not attached to a pause
  // it never belonged to. An empty list stays empty.
  const struct {
    const char* name;
    json outgoing;
    json sent;
  } cases[] = {
      {"same pauses and one more",
       {{"pause_intervals", {own, second, added}}},
       {{"pause_intervals", {pauses[0], second, added}}}},
      {"the first rewritten",
       {{"pause_intervals", {added, second}}},
       {{"pause_intervals", {added, second}}}},
      {"none left", {{"pause_intervals", json::array()}}, {{"pause_intervals", json::array()}}},
  };
  for (const auto& c : cases) {
    // A copy is needed because the call below edits the record in place.
    json outgoing = c.outgoing;
    database::add_kept_members(*m_pool, SyncEntity::FocusSession, kSessionA, outgoing);
    EXPECT_EQ(outgoing, c.sent) << c.name;
  }

  // A copy whose pauses have nothing unknown forgets them.
  ASSERT_TRUE(apply({{"id", kSessionA},
                     {"started_at", "2026-03-01T10:00:00+00:00"},
                     {"ended_at", "2026-03-01T10:30:00+00:00"},
                     {"pause_intervals", {own, second}}})
                  .has_value());
  EXPECT_EQ(value(kept), "none");
}

class Supersede : public ApplySession {};

TEST_F(Supersede, ANewerSessionOfAnotherDeviceEndsThisDevicesHeldSession) {
  // Ten minutes after the held session started; the end and the paused time expected below follow
  // from this reading.
  m_env.clock().set_now(*util::parse_instant("2026-03-01T10:10:00Z"));
  insert_session(kSessionA, "2026-03-01T10:00:00+00:00", "'dev-a'", ", points_earned, updated_at",
                 ", 12, 'u0'");
  models::FocusSession held;
  held.id = *util::parse_uuid(kSessionA);
  held.started_at = *util::parse_instant("2026-03-01T10:00:00Z");
  *m_active.lock() = held;

  ASSERT_TRUE(apply({{"id", kSessionB},
                     {"started_at", "2026-03-01T10:05:00+00:00"},
                     {"device_id", "dev-b"},
                     {"device_name", "Laptop"}})
                  .has_value());
  // The session held in memory is released together with the row's end; otherwise this device
  // would go on running a session that is stored as ended.
  EXPECT_FALSE(m_active.lock()->has_value());
  EXPECT_EQ(column("ended_at"), "2026-03-01T10:10:00+00:00");
  // The 12 points already on the row are dropped: a superseded session earns nothing.
  EXPECT_EQ(column("points_earned"), "0");
  // From 10:00 to 10:10 is 600 seconds, all of it booked as paused, which leaves no focus time in
  // the session.
  EXPECT_EQ(column("paused_duration_seconds"), "600");
  EXPECT_EQ(column("updated_at"), "u0");  // the update itself leaves it
  EXPECT_EQ(column("ended_at", kSessionB), "NULL");
  EXPECT_EQ(unsynced("focus_session", kSessionA), 1);
  const json payload = json::parse(
      value(std::string("SELECT data FROM sync_queue WHERE entity_id = '") + kSessionA + "'"));
  EXPECT_EQ(payload["ended_at"], "2026-03-01T10:10:00+00:00");
  EXPECT_EQ(payload["points_earned"], 0);
  // The row keeps its old u0 while the queued copy gets the clock's time, so the two differ on
  // purpose after a supersede.
  EXPECT_EQ(payload["updated_at"], "2026-03-01T10:10:00+00:00");
  EXPECT_EQ(value("SELECT operation FROM sync_queue"), "update");
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, std::string("[Sync] Superseding session ") +
                                                   kSessionA + " (started before " + kSessionB +
                                                   "), latest-started-wins"));
}

TEST_F(Supersede, OnlyStrictlyEarlierOpenSessionsAndTheQueuedTimeIsASecondReading) {
  m_env.clock().set_now(*util::parse_instant("2026-03-01T10:10:00Z"));
  // Every read of the clock moves it on by a millisecond, which makes two readings in one call
  // tell themselves apart.
  m_env.clock().set_step_per_read(std::chrono::milliseconds(1));
  // Starts at exactly the limit passed below. An equal start is not an earlier one, so this
  // session has to stay open.
  insert_session("same", "2026-03-01T10:05:00+00:00", "'dev-c'");
  insert_session("earlier", "2026-03-01T10:01:00+00:00", "'dev-c'");
  insert_session("ended", "2026-03-01T09:00:00+00:00", "'dev-c'", ", ended_at", ", 'e'");
  // Someone else's session held in memory stays.
  models::FocusSession held;
  held.id = *util::parse_uuid(kSessionB);
  *m_active.lock() = held;

  ASSERT_TRUE(
      supersede_sessions_started_before(context(), *m_pool, kSessionA, "2026-03-01T10:05:00+00:00")
          .has_value());
  EXPECT_EQ(column("ended_at", "same"), "NULL");
  EXPECT_EQ(column("ended_at", "ended"), "e");
  const std::string ended = column("ended_at", "earlier");
  const json payload =
      json::parse(value("SELECT data FROM sync_queue WHERE entity_id = 'earlier'"));
  EXPECT_EQ(payload["ended_at"], ended);
  // The row's end and the queued end share one reading and the update time comes from a later one,
  // so its text sorts after the end.
  EXPECT_GT(payload["updated_at"].get<std::string>(), ended);
  EXPECT_TRUE(m_active.lock()->has_value());
}

TEST_F(Supersede, AStartThatIsNotADateStopsTheWork) {
  // The minus sign sorts before any digit, so as text this start is earlier than the limit and the
  // row is picked for ending, although no length can be worked out from it.
  insert_session("bad", "-bad", "'dev-c'");
  auto failed =
      supersede_sessions_started_before(context(), *m_pool, kSessionA, "2026-03-01T10:05:00+00:00");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("NOT NULL constraint failed"), std::string::npos)
      << failed.error().message;
  // The failed update leaves the row open, so it is still in the way for the two applies that
  // follow.
  EXPECT_EQ(column("ended_at", "bad"), "NULL");

  // For this device's own open record the failure is the apply's, and nothing is written.
  auto own = apply(
      {{"id", kSessionA}, {"started_at", "2026-03-01T10:05:00+00:00"}, {"device_id", kThisDevice}});
  ASSERT_FALSE(own.has_value());
  // An empty string, not NULL, means that there is no such row: the failure came back before this
  // device's record was stored.
  EXPECT_EQ(column("id"), "");
  // Another device's record is written all the same.
  ASSERT_TRUE(
      apply(
          {{"id", kSessionB}, {"started_at", "2026-03-01T10:05:00+00:00"}, {"device_id", "dev-b"}})
          .has_value());
  // The unreadable row is still there, so for another device's record the same failure doesn't
  // stop the write or reach the caller.
  EXPECT_EQ(column("started_at", kSessionB), "2026-03-01T10:05:00+00:00");
}

}  // namespace
}  // namespace lumenwick::test

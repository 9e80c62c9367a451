// Row records read from a real in-memory database, with the tables typed as the schema types
// them: column affinity decides the storage class that reaches the reader.
#include "core/database/rows.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/database/row_convert.hpp"
#include "core/database/sqlite.hpp"
#include "tests/support/fake_clock.hpp"

namespace lumenwick::database {
namespace {

// Column order as the schema has it, added columns last: the reader looks columns up by name.
constexpr const char* kSchema = R"sql(
CREATE TABLE tasks (
  id TEXT PRIMARY KEY, title TEXT NOT NULL, description TEXT,
  status TEXT NOT NULL DEFAULT 'inbox', estimated_minutes INTEGER, actual_minutes INTEGER,
  scheduled_start TEXT, due_date TEXT, parent_id TEXT, position INTEGER NOT NULL DEFAULT 0,
  tags TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, completed_at TEXT, category TEXT);
CREATE TABLE recurrence_rules (
  id TEXT PRIMARY KEY, task_template_id TEXT NOT NULL, frequency TEXT NOT NULL,
  interval INTEGER DEFAULT 1, weekdays TEXT, monthly_type TEXT, start_date TEXT NOT NULL,
  end_date TEXT, end_after_count INTEGER, time_of_day TEXT, duration_minutes INTEGER,
  created_at TEXT NOT NULL, is_active INTEGER DEFAULT 1);
CREATE TABLE task_occurrences (
  id TEXT PRIMARY KEY, recurrence_id TEXT NOT NULL, scheduled_date TEXT NOT NULL,
  scheduled_time TEXT, status TEXT DEFAULT 'pending', completed_at TEXT, skipped_reason TEXT,
  is_exception INTEGER DEFAULT 0, exception_title TEXT, exception_time TEXT,
  UNIQUE (recurrence_id, scheduled_date));
CREATE TABLE calendar_sources (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, url TEXT NOT NULL, color TEXT DEFAULT '#4285f4',
  enabled INTEGER DEFAULT 1, last_synced_at TEXT, sync_error TEXT, created_at TEXT NOT NULL,
  source_type TEXT NOT NULL DEFAULT 'ical');
CREATE TABLE external_events (
  id TEXT PRIMARY KEY, source_id TEXT NOT NULL, uid TEXT NOT NULL, title TEXT NOT NULL,
  description TEXT, location TEXT, start_time TEXT NOT NULL, end_time TEXT NOT NULL,
  all_day INTEGER DEFAULT 0, UNIQUE (source_id, uid));
CREATE TABLE mood_entries (
  id TEXT PRIMARY KEY, recorded_at TEXT NOT NULL, entry_type TEXT NOT NULL,
  mood_score INTEGER, energy_score INTEGER, notes TEXT, created_at TEXT NOT NULL);
CREATE TABLE sleep_logs (
  id TEXT PRIMARY KEY, date TEXT NOT NULL UNIQUE, bed_time TEXT, wake_time TEXT,
  quality_score INTEGER, interruptions INTEGER DEFAULT 0, notes TEXT, created_at TEXT NOT NULL);
CREATE TABLE medication_logs (
  id TEXT PRIMARY KEY, medication_name TEXT NOT NULL, taken_at TEXT NOT NULL, dosage TEXT,
  effects_noted TEXT, created_at TEXT NOT NULL);
CREATE TABLE symptom_entries (
  id TEXT PRIMARY KEY, mood_entry_id TEXT NOT NULL, symptom_type TEXT NOT NULL,
  severity INTEGER NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE daily_metrics (
  date TEXT PRIMARY KEY, tasks_completed INTEGER NOT NULL DEFAULT 0,
  tasks_planned INTEGER NOT NULL DEFAULT 0, focus_minutes INTEGER NOT NULL DEFAULT 0,
  focus_sessions_count INTEGER NOT NULL DEFAULT 0, avg_mood REAL, avg_energy REAL,
  blocks_completed INTEGER NOT NULL DEFAULT 0, medication_taken INTEGER NOT NULL DEFAULT 0,
  sleep_hours REAL, peak_hour INTEGER, updated_at TEXT NOT NULL);
CREATE TABLE medication_profiles (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, dosage TEXT,
  medication_type TEXT NOT NULL DEFAULT 'stimulant', onset_minutes INTEGER NOT NULL DEFAULT 30,
  peak_start_minutes INTEGER NOT NULL DEFAULT 60, peak_end_minutes INTEGER NOT NULL DEFAULT 240,
  duration_minutes INTEGER NOT NULL DEFAULT 360, scheduled_times TEXT NOT NULL DEFAULT '[]',
  color TEXT NOT NULL DEFAULT '#0D9488', active INTEGER NOT NULL DEFAULT 1, notes TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE dose_logs (
  id TEXT PRIMARY KEY, medication_id TEXT NOT NULL, scheduled_time TEXT, actual_time TEXT NOT NULL,
  effectiveness INTEGER, side_effects TEXT, notes TEXT, skipped INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL);
CREATE TABLE thought_trap_entries (
  id TEXT PRIMARY KEY, content TEXT NOT NULL, category TEXT NOT NULL DEFAULT 'brain_dump',
  mood_score INTEGER, tags TEXT NOT NULL DEFAULT '[]', focus_session_id TEXT, prompt_used TEXT,
  created_at TEXT NOT NULL);
)sql";

// Holds one open connection for its whole life, because a ":memory:" database exists only as long
// as the connection that made it. Each test builds its own, so rows never leak from one test to
// another.
class MemoryDb {
 public:
  MemoryDb() : m_connection(Connection::open(":memory:").value()) { exec(kSchema); }

  // A failing statement is reported with its SQL but does not stop the test, so later expectations
  // may fail as a consequence; the first reported failure is the one to read.
  void exec(const std::string& sql) {
    if (const auto done = m_connection.exec(sql); !done)
      ADD_FAILURE() << done.error().message << "\n" << sql;
  }

  // Every row of the query, as the queries read them.
  template <RowRecord R>
  util::Result<std::vector<R>> query(const std::string& sql) {
    // Goes through the same query_rows template for every record type, so the tests exercise the
    // generic reader and not a per-table one.
    return query_rows<R>(m_connection, sql);
  }

  // The single row of the query, or the error text.
  template <RowRecord R>
  util::Result<R> one(const std::string& sql) {
    // An error from the query is returned from here at once, so the row count below is checked
    // only for a list that was read.
    LW_TRY_ASSIGN(auto rows, query<R>(sql));
    // A count other than one fails the test without leaving the function. With two rows the first
    // is still returned, but the test has already failed.
    EXPECT_EQ(rows.size(), 1u) << sql;
    // The expectation above does not stop execution, so this guard keeps front() from being called
    // on an empty vector.
    if (rows.empty()) return std::unexpected(util::Error{"no row"});
    return std::move(rows.front());
  }

 private:
  Connection m_connection;
};

// Turns success into a fixed text, so a case that should fail but reads is shown as "(read)"
// against the expected message, with no access to an error that isn't there.
template <typename T>
std::string error_of(const util::Result<T>& result) {
  return result ? "(read)" : result.error().message;
}

// One full row of each table comes back field for field, whatever the column order of the table.
TEST(RowsDecode, ReadsEveryRecordByColumnName) {
  MemoryDb db;
  // These inserts name no columns, so the values must follow the column order of kSchema, while
  // the expected records below follow the order of the struct members. Neighbouring values of the
  // same type differ within a row, so two swapped columns would show up as a mismatch.
  db.exec(R"sql(
    INSERT INTO tasks VALUES ('t1', 'Title', 'Desc', 'done', 25, 30, 'ss', 'dd', 'p1', 4,
      '["a"]', 'ca', 'co', 'work');
    INSERT INTO recurrence_rules VALUES ('r1', 't1', 'weekly', 2, 'wd', 'mt', 'sd', 'ed', 5,
      '09:00:00', 45, 'ca', 1);
    INSERT INTO task_occurrences VALUES ('o1', 'r1', 'sd', 'st', 'skipped', 'co', 'why', 1,
      'et', 'ex');
    INSERT INTO calendar_sources VALUES ('c1', 'Cal', 'https://x', '#fff', 1, 'ls', 'se', 'ca',
      'google');
    INSERT INTO external_events VALUES ('e1', 'c1', 'uid', 'Ev', 'de', 'lo', 'st', 'et', 1);
    INSERT INTO mood_entries VALUES ('m1', 'ra', 'morning', 3, 4, 'no', 'ca');
    INSERT INTO sleep_logs VALUES ('s1', 'da', 'bt', 'wt', 5, 2, 'no', 'ca');
    INSERT INTO medication_logs VALUES ('l1', 'Med', 'ta', 'do', 'ef', 'ca');
    INSERT INTO symptom_entries VALUES ('y1', 'm1', 'anxiety', 7, 'ca');
    INSERT INTO daily_metrics VALUES ('da', 1, 2, 3, 4, 2.5, 3.5, 5, 6, 7.25, 14, 'ua');
    INSERT INTO medication_profiles VALUES ('p1', 'Med', 'do', 'supplement', 1, 2, 3, 4, '[]',
      '#000', 1, 'no', 'ca', 'ua');
    INSERT INTO dose_logs VALUES ('d1', 'p1', 'st', 'at', 8, 'se', 'no', 1, 'ca');
    INSERT INTO thought_trap_entries VALUES ('h1', 'Co', 'win', 2, '["x"]', 'f1', 'pu', 'ca');
  )sql");

  // Comparing the result directly with a record also covers failure, since a result holding an
  // error equals no record. The orders differ here: the table ends with 'ca', 'co', 'work', but
  // the record has "work" before "ca" and "co". Reading by position would put 'ca' into the
  // category.
  EXPECT_EQ(db.one<TaskRow>("SELECT * FROM tasks"),
            (TaskRow{"t1", "Title", "Desc", "done", 25, 30, "ss", "dd", "p1", 4, R"(["a"])", "work",
                     "ca", "co"}));
  EXPECT_EQ(db.one<RecurrenceRuleRow>("SELECT * FROM recurrence_rules"),
            (RecurrenceRuleRow{"r1", "t1", "weekly", 2, "wd", "mt", "sd", "ed", 5, "09:00:00", 45,
                               "ca", 1}));
  EXPECT_EQ(db.one<TaskOccurrenceRow>("SELECT * FROM task_occurrences"),
            (TaskOccurrenceRow{"o1", "r1", "sd", "st", "skipped", "co", "why", 1, "et", "ex"}));
  // Another table whose order differs from the record: 'google' is the last value inserted but
  // comes right after the enabled flag in the record.
  EXPECT_EQ(db.one<CalendarSourceRow>("SELECT * FROM calendar_sources"),
            (CalendarSourceRow{"c1", "Cal", "https://x", "#fff", 1, "google", "ls", "se", "ca"}));
  EXPECT_EQ(db.one<ExternalEventRow>("SELECT * FROM external_events"),
            (ExternalEventRow{"e1", "c1", "uid", "Ev", "de", "lo", "st", "et", 1}));
  EXPECT_EQ(db.one<MoodEntryRow>("SELECT * FROM mood_entries"),
            (MoodEntryRow{"m1", "ra", "morning", 3, 4, "no", "ca"}));
  EXPECT_EQ(db.one<SleepLogRow>("SELECT * FROM sleep_logs"),
            (SleepLogRow{"s1", "da", "bt", "wt", 5, 2, "no", "ca"}));
  EXPECT_EQ(db.one<MedicationLogRow>("SELECT * FROM medication_logs"),
            (MedicationLogRow{"l1", "Med", "ta", "do", "ef", "ca"}));
  EXPECT_EQ(db.one<SymptomEntryRow>("SELECT * FROM symptom_entries"),
            (SymptomEntryRow{"y1", "m1", "anxiety", 7, "ca"}));
  // The integer and real columns alternate in groups, and the reals have fractions, so a value
  // read as the wrong type or cut to a whole number would not match.
  EXPECT_EQ(db.one<DailyMetricsRow>("SELECT * FROM daily_metrics"),
            (DailyMetricsRow{"da", 1, 2, 3, 4, 2.5, 3.5, 5, 6, 7.25, 14, "ua"}));
  EXPECT_EQ(db.one<MedicationProfileRow>("SELECT * FROM medication_profiles"),
            (MedicationProfileRow{"p1", "Med", "do", "supplement", 1, 2, 3, 4, "[]", "#000", 1,
                                  "no", "ca", "ua"}));
  EXPECT_EQ(db.one<DoseLogRow>("SELECT * FROM dose_logs"),
            (DoseLogRow{"d1", "p1", "st", "at", 8, "se", "no", 1, "ca"}));
  EXPECT_EQ(db.one<ThoughtTrapEntryRow>("SELECT * FROM thought_trap_entries"),
            (ThoughtTrapEntryRow{"h1", "Co", "win", 2, R"(["x"])", "f1", "pu", "ca"}));
}

// Separates two ways of leaving a value unset. A column left out of the INSERT takes the table's
// default, while an explicit NULL is stored as NULL even if the column has a default. NULL then
// reads as 0 or an empty string where the member is not optional, and as absent where it is.
TEST(RowsDecode, NullReadsEmptyZeroOrAbsent) {
  MemoryDb db;
  // The NULLs are written out for columns that have a default but no NOT NULL. For instance,
  // interval has DEFAULT 1, yet the row stores NULL. Leaving the column out would store 1 and
  // never reach the NULL case.
  db.exec(R"sql(
    INSERT INTO tasks (id, title, created_at) VALUES ('t1', 'T', 'ca');
    INSERT INTO recurrence_rules (id, task_template_id, frequency, interval, start_date,
      created_at, is_active) VALUES ('r1', 't1', 'daily', NULL, 'sd', 'ca', NULL);
    INSERT INTO task_occurrences (id, recurrence_id, scheduled_date, status, is_exception)
      VALUES ('o1', 'r1', 'sd', NULL, NULL);
    INSERT INTO calendar_sources (id, name, url, color, enabled, created_at)
      VALUES ('c1', 'n', 'u', NULL, NULL, 'ca');
    INSERT INTO external_events (id, source_id, uid, title, start_time, end_time, all_day)
      VALUES ('e1', 'c1', 'u', 't', 's', 'e', NULL);
    INSERT INTO sleep_logs (id, date, interruptions, created_at) VALUES ('s1', 'd', NULL, 'ca');
    INSERT INTO daily_metrics (date, updated_at) VALUES ('d', 'ua');
  )sql");

  // Unset optional columns are absent; the defaults of the table fill the rest.
  EXPECT_EQ(
      db.one<TaskRow>("SELECT * FROM tasks"),
      (TaskRow{.id = "t1", .title = "T", .status = "inbox", .tags = "[]", .created_at = "ca"}));

  // Kept as a result in a variable because the row is checked first and then moved into the model;
  // the raw fields must be looked at before the move.
  auto rule = db.one<RecurrenceRuleRow>("SELECT * FROM recurrence_rules");
  ASSERT_TRUE(rule) << rule.error().message;
  // The reader gives 0 and not the schema's default of 1, since the default applies only at
  // insertion.
  EXPECT_EQ(rule->interval, 0);
  EXPECT_EQ(rule->is_active, 0);
  const test::FakeClock clock;
  // The row is consumed here and must not be read afterwards. An is_active of 0, which came from
  // NULL, turns into false.
  const models::RecurrenceRule converted = to_model(std::move(*rule), clock);
  EXPECT_FALSE(converted.is_active);
  EXPECT_EQ(converted.interval, 0);  // kept; occurrence generation treats it as 1

  auto occurrence = db.one<TaskOccurrenceRow>("SELECT * FROM task_occurrences");
  ASSERT_TRUE(occurrence) << occurrence.error().message;
  // The raw text stays empty; it is the conversion two lines below that maps it to Pending, the
  // same status the table's default of 'pending' names.
  EXPECT_EQ(occurrence->status, "");
  EXPECT_EQ(occurrence->is_exception, 0);
  EXPECT_EQ(to_model(std::move(*occurrence), clock).status, models::OccurrenceStatus::Pending);

  auto source = db.one<CalendarSourceRow>("SELECT * FROM calendar_sources");
  ASSERT_TRUE(source) << source.error().message;
  // The empty string shows that the reader does not put the table's default colour in place of a
  // stored NULL.
  EXPECT_EQ(source->color, "");
  EXPECT_EQ(source->enabled, 0);
  EXPECT_EQ(db.one<ExternalEventRow>("SELECT * FROM external_events").value().all_day, 0);
  EXPECT_EQ(db.one<SleepLogRow>("SELECT * FROM sleep_logs").value().interruptions, 0);
  // Only two columns were given, so the counts come from DEFAULT 0 and the averages, sleep hours
  // and peak hour are NULL. The members not named in the expected record must match both.
  EXPECT_EQ(db.one<DailyMetricsRow>("SELECT * FROM daily_metrics"),
            (DailyMetricsRow{.date = "d", .updated_at = "ua"}));
}

// What the column's affinity makes of a stored value decides whether it reads.
TEST(RowsDecode, AffinityDecidesTheStorageClass) {
  MemoryDb db;
  // Each of these values is written with a type other than the one its column declares, except the
  // ids, dates and similar text, so the conversion happens on insertion, before the reader sees
  // the row.
  db.exec(R"sql(
    INSERT INTO symptom_entries VALUES ('y1', 'm', 'anxiety', 3.0, 'ca');
    INSERT INTO tasks (id, title, position, created_at) VALUES ('t1', 42, '7', 'ca');
    INSERT INTO daily_metrics (date, avg_mood, sleep_hours, updated_at) VALUES ('d', 4, '6.5', 'u');
  )sql");
  // INTEGER affinity turns 3.0 and '7' into integers, TEXT affinity 42 into '42', REAL
  // affinity 4 and '6.5' into reals.
  EXPECT_EQ(db.one<SymptomEntryRow>("SELECT * FROM symptom_entries").value().severity, 3);
  const TaskRow task = db.one<TaskRow>("SELECT * FROM tasks").value();
  EXPECT_EQ(task.title, "42");
  EXPECT_EQ(task.position, 7);
  const DailyMetricsRow metrics = db.one<DailyMetricsRow>("SELECT * FROM daily_metrics").value();
  // Exact comparison is fine here because 4.0 and 6.5 have exact binary representations.
  EXPECT_EQ(metrics.avg_mood, 4.0);
  EXPECT_EQ(metrics.sleep_hours, 6.5);
}

// Stores the smallest and largest 32-bit values, -2147483648 and 2147483647, and expects both back
// unchanged. Values beyond either end are covered by the PositionOutOfRange and BelowI32 cases
// below.
TEST(RowsDecode, IntegersWithinI32) {
  MemoryDb db;
  db.exec(R"sql(
    INSERT INTO tasks (id, title, position, estimated_minutes, created_at)
      VALUES ('t1', 'a', -2147483648, 2147483647, 'ca');
  )sql");
  const TaskRow task = db.one<TaskRow>("SELECT * FROM tasks").value();
  EXPECT_EQ(task.position, -2147483648);
  EXPECT_EQ(task.estimated_minutes, 2147483647);
}

// Reads every row of the query as R and gives the error text, or "(read)".
template <RowRecord R>
std::string list_error(MemoryDb& db, const char* sql) {
  return error_of(db.query<R>(sql));
}

// One failing read: setup fills a fresh database, select is run on it, and the error text must
// equal the expected one in full.
struct FailureCase {
  // Becomes part of the generated test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  const char* setup;
  const char* select;
  // A plain function pointer hides the row type, so cases reading different records fit into one
  // list; each points at an instantiation of list_error.
  std::string (*read)(MemoryDb&, const char*);
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. A failing case is then printed by its name and not as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RowsFailure : public testing::TestWithParam<FailureCase> {};

// Setup has to succeed, since exec reports its own failure; the error under test must come from
// reading the rows.
TEST_P(RowsFailure, FailsWithTheColumnError) {
  const FailureCase& c = GetParam();
  MemoryDb db;
  db.exec(c.setup);
  EXPECT_EQ(c.read(db, c.select), c.error);
}

// The first row reads well and the second does not: 3000000000 is above 2147483647, but SQLite
// integers have 64 bits, so the insert succeeds and only the read fails. Cases that need a good
// position select 't1' alone.
constexpr const char* kTwoTasks = R"sql(
  INSERT INTO tasks (id, title, position, created_at) VALUES ('t1', 'a', 0, 'ca');
  INSERT INTO tasks (id, title, position, created_at) VALUES ('t2', 'b', 3000000000, 'ca');
)sql";

// These give the read pointers short names; auto deduces the pointer type that the read member of
// FailureCase expects.
constexpr auto kTasks = list_error<TaskRow>;
constexpr auto kSymptoms = list_error<SymptomEntryRow>;
constexpr auto kMetrics = list_error<DailyMetricsRow>;

// Affinity converts only what it can without loss: 2.5 stays REAL and 'high' stays TEXT in an
// INTEGER column, and a blob is left as it is. CAST to TEXT keeps the bytes, which is how invalid
// UTF-8 gets in. The literal 5 AS description has no column affinity, so it arrives as an integer;
// stored in the TEXT column it would become '5'. In the truncated sequence, 61 is byte 0, C3A9
// bytes 1 and 2, 62 byte 3, so the error names byte 4, where E282 starts, not where the text ends.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowsFailure,
    testing::Values(
        // One bad row fails the whole list, even after a good one.
        FailureCase{"PositionOutOfRange", kTwoTasks, "SELECT * FROM tasks ORDER BY id", kTasks,
                    "error occurred while decoding column \"position\": out of range integral "
                    "type conversion attempted"},
        FailureCase{"BelowI32",
                    "INSERT INTO tasks (id, title, position, created_at) "
                    "VALUES ('t', 'a', -2147483649, 'ca')",
                    "SELECT * FROM tasks", kTasks,
                    "error occurred while decoding column \"position\": out of range integral "
                    "type conversion attempted"},
        FailureCase{"MissingCategory", kTwoTasks,
                    "SELECT id, title, description, status, estimated_minutes, actual_minutes, "
                    "scheduled_start, due_date, parent_id, position, tags, created_at, "
                    "completed_at FROM tasks WHERE id = 't1'",
                    kTasks, "no column found for name: category"},
        // The first missing column in declaration order is named.
        FailureCase{"MissingSeveral", kTwoTasks, "SELECT id, category FROM tasks", kTasks,
                    "no column found for name: title"},
        FailureCase{"SeverityReal",
                    "INSERT INTO symptom_entries VALUES ('y', 'm', 'anxiety', 2.5, 'ca')",
                    "SELECT * FROM symptom_entries", kSymptoms,
                    "error occurred while decoding column \"severity\": mismatched types; "
                    "expected INTEGER, found REAL"},
        FailureCase{"IntegerFromText",
                    "INSERT INTO symptom_entries VALUES ('y', 'm', 'anxiety', 'high', 'ca')",
                    "SELECT * FROM symptom_entries", kSymptoms,
                    "error occurred while decoding column \"severity\": mismatched types; "
                    "expected INTEGER, found TEXT"},
        FailureCase{"TextFromBlob",
                    "INSERT INTO tasks (id, title, created_at) VALUES ('t', X'41', 'ca')",
                    "SELECT * FROM tasks", kTasks,
                    "error occurred while decoding column \"title\": mismatched types; "
                    "expected TEXT, found BLOB"},
        FailureCase{"TextFromInteger", kTwoTasks,
                    "SELECT *, 5 AS description FROM (SELECT id, title, status, "
                    "estimated_minutes, actual_minutes, scheduled_start, due_date, parent_id, "
                    "position, tags, category, created_at, completed_at FROM tasks "
                    "WHERE id = 't1')",
                    kTasks,
                    "error occurred while decoding column \"description\": mismatched types; "
                    "expected TEXT, found INTEGER"},
        FailureCase{"RealFromText",
                    "INSERT INTO daily_metrics (date, avg_mood, updated_at) "
                    "VALUES ('d', 'calm', 'u')",
                    "SELECT * FROM daily_metrics", kMetrics,
                    "error occurred while decoding column \"avg_mood\": mismatched types; "
                    "expected REAL, found TEXT"},
        FailureCase{"TitleNotUtf8",
                    "INSERT INTO tasks (id, title, created_at) "
                    "VALUES ('t', CAST(X'FF' AS TEXT), 'ca')",
                    "SELECT * FROM tasks", kTasks,
                    "error occurred while decoding column \"title\": invalid UTF-8 at byte 0"},
        // "a", "é", "b", then a three-byte sequence cut short.
        FailureCase{"TruncatedSequenceLater",
                    "INSERT INTO tasks (id, title, created_at) "
                    "VALUES ('t', CAST(X'61C3A962E282' AS TEXT), 'ca')",
                    "SELECT * FROM tasks", kTasks,
                    "error occurred while decoding column \"title\": invalid UTF-8 at byte 4"},
        // Reading stops at the first failing field: title comes before position.
        FailureCase{"FirstFailureWins",
                    "INSERT INTO tasks (id, title, position, created_at) "
                    "VALUES ('t', X'00', 'x', 'ca')",
                    "SELECT * FROM tasks", kTasks,
                    "error occurred while decoding column \"title\": mismatched types; "
                    "expected TEXT, found BLOB"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The additional column stands first and shifts every other column by one place, so a reader going
// by position would take 1 for the id.
TEST(RowsDecode, ExtraColumnsAreIgnored) {
  MemoryDb db;
  db.exec(kTwoTasks);
  // Limited to 't1' because the position of 't2' is out of range and would fail the whole list.
  auto rows = db.query<TaskRow>("SELECT 1 AS extra, * FROM tasks WHERE id = 't1'");
  ASSERT_TRUE(rows) << rows.error().message;
  // Must be fatal, as front() on an empty vector is undefined.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, "t1");
}

}  // namespace
}  // namespace lumenwick::database

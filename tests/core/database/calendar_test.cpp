// Calendar sources and imported events on a real encrypted database.
#include "core/database/calendar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/database/sqlite.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

util::Instant at(std::string_view text) { return util::parse_instant(text).value(); }

util::Uuid uuid(std::string_view text) { return util::parse_uuid(text).value(); }

// delete_sizes() picks out statements by this exact text. The clean-up between the reconcile cases
// deletes by source_id, so it does not match and is not counted.
constexpr std::string_view kDeletePrefix = "DELETE FROM external_events WHERE id IN (";

// Opens a new database for each test, with an observer that records the SQL text it is shown, so
// that tests can check which statements a call sent.
class CalendarQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = m_env.context();
    // Set before init() receives the context. The callback keeps a bare pointer to the fixture, so
    // the fixture has to outlive the pool's last call to it.
    context.pool.observer = [this](std::string_view sql) {
      std::lock_guard lock(m_mutex);
      m_statements.emplace_back(sql);
    };
    auto pool = database::init(context);
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    m_pool = *pool;
  }

  models::CalendarSource source(std::string_view id, std::string name) {
    models::CalendarSource source;
    source.id = uuid(id);
    source.name = std::move(name);
    source.url = "https://calendar.example/" + source.name + ".ics";
    source.color = "#4285f4";
    source.enabled = true;
    source.source_type = "ical";
    source.created_at = at("2025-03-01T08:00:00.250Z");
    return source;
  }

  // ASSERT leaves only this helper: the test records the failure and carries on.
  void add_source(const models::CalendarSource& s) {
    auto created = database::create_calendar_source(*m_pool, s);
    ASSERT_TRUE(created.has_value()) << created.error().message;
  }

  // description, location and all_day keep their defaults, which the upsert test reads back as
  // NULL, NULL and 0.
  models::ExternalEvent event(std::string_view id, std::string_view source_id, std::string uid,
                              std::string title) {
    models::ExternalEvent event;
    event.id = uuid(id);
    event.source_id = uuid(source_id);
    event.uid = std::move(uid);
    event.title = std::move(title);
    event.start_time = at("2025-03-14T13:00:00Z");
    event.end_time = at("2025-03-14T14:00:00Z");
    return event;
  }

  // `count` events with uids "<prefix>0000", "<prefix>0001", … written in one statement.
  void add_events(std::string_view source_id, const std::string& prefix, int count) {
    // The recursion yields 0 before it tests anything, then adds i + 1 while that is below count:
    // 3 gives 0, 1, 2, but 0 still gives one row, so count must be at least 1. Source id and
    // prefix are spliced in unescaped and must hold no quote.
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
        std::to_string(count) +
        ") INSERT INTO external_events (id, source_id, uid, title, start_time, end_time) "
        "SELECT lower(hex(randomblob(16))), '" +
        std::string(source_id) + "', '" + prefix +
        "' || printf('%04d', i), 'Event', '2025-03-14T13:00:00+00:00', "
        "'2025-03-14T14:00:00+00:00' FROM n";
    ASSERT_TRUE(exec(*m_pool, sql).has_value());
  }

  int event_count(std::string_view source_id) {
    // A failed query comes back from one() as an empty string, on which stoi throws.
    return std::stoi(one(*m_pool, "SELECT count(*) FROM external_events WHERE source_id = '" +
                                      std::string(source_id) + "'"));
  }

  void clear_statements() {
    std::lock_guard lock(m_mutex);
    m_statements.clear();
  }

  // Placeholders of each reconcile DELETE seen since the last clear.
  std::vector<std::size_t> delete_sizes() {
    std::lock_guard lock(m_mutex);
    std::vector<std::size_t> sizes;
    for (const auto& sql : m_statements) {
      if (!sql.starts_with(kDeletePrefix)) continue;
      // Rebuilds the one text allowed for this count: 3 marks must read "?,?,?" and then the
      // closing bracket. The list starts with one mark, so a DELETE with an empty IN list fails
      // the comparison.
      std::string placeholders = "?";
      const auto count = static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'));
      for (std::size_t i = 1; i < count; ++i) placeholders += ",?";
      EXPECT_EQ(sql, std::string(kDeletePrefix) + placeholders + ")");
      sizes.push_back(count);
    }
    return sizes;
  }

  // Declared first, so it is built before the environment. Away from UTC, a time stored as local
  // would miss the +00:00 texts expected below: 13:00Z on 14 March is 09:00 in New York.
  const ScopedTz m_tz{"America/New_York"};
  DatabaseEnv m_env;
  std::mutex m_mutex;
  std::vector<std::string> m_statements;
  // Declared after the mutex and the vector, so it is released while the observer can still use
  // both.
  std::shared_ptr<database::Pool> m_pool;
};

constexpr std::string_view kWork = "00000000-0000-4000-8000-00000000000a";
constexpr std::string_view kFamily = "00000000-0000-4000-8000-00000000000b";
constexpr std::string_view kBirthdays = "00000000-0000-4000-8000-00000000000c";

TEST_F(CalendarQueries, SourcesRoundTripAndListInByteOrder) {
  auto work = source(kWork, "Work");
  auto family = source(kFamily, "family");
  family.enabled = false;
  family.color = "#33b679";
  auto birthdays = source(kBirthdays, "Birthdays");
  birthdays.source_type = "google";
  birthdays.last_synced_at = at("2025-03-02T09:30:00Z");
  birthdays.sync_error = "HTTP 503";
  for (const auto& s : {work, family, birthdays}) add_source(s);

  auto listed = database::get_calendar_sources(*m_pool, m_env.clock());
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  std::vector<std::string> names;
  for (const auto& s : *listed) names.push_back(s.name);
  // Upper case sorts before lower case by byte, so "Work" (W is 0x57) precedes "family" (f is
  // 0x66). Ignoring case would put family second, and insertion order would put Work first.
  EXPECT_EQ(names, (std::vector<std::string>{"Birthdays", "Work", "family"}));

  for (const auto& s : {work, family, birthdays}) {
    SCOPED_TRACE(s.name);
    // Two layers come back: the result says whether the query ran, the optional inside it whether
    // a row was found.
    auto read = database::get_calendar_source(*m_pool, s.id, m_env.clock());
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(models::to_json(**read), models::to_json(s));
  }
  EXPECT_EQ(one(*m_pool, "SELECT created_at FROM calendar_sources WHERE name = 'Work'"),
            "2025-03-01T08:00:00.250+00:00");

  auto missing = database::get_calendar_source(
      *m_pool, uuid("00000000-0000-4000-8000-0000000000ff"), m_env.clock());
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(CalendarQueries, CreatingAnExistingIdFailsWithTheUniquenessError) {
  add_source(source(kWork, "Work"));
  auto again = database::create_calendar_source(*m_pool, source(kWork, "Other"));
  ASSERT_FALSE(again.has_value());
  // The extended code tells a primary key clash from other constraint failures.
  EXPECT_EQ(database::error_code(again.error()), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(one(*m_pool, "SELECT name FROM calendar_sources"), "Work");
}

TEST_F(CalendarQueries, SyncOutcomeOverwritesBothColumns) {
  add_source(source(kWork, "Work"));
  // The cases share one row and run in order, so each must also wipe what the one before left: the
  // success clears "HTTP 404", and the last clears the sync time.
  const struct {
    const char* name;
    std::optional<util::Instant> synced;
    std::optional<std::string_view> error;
    std::string stored;
  } cases[] = {
      {"refresh failed", std::nullopt, "HTTP 404", "NULL|HTTP 404"},
      {"refresh succeeded", at("2025-03-14T13:05:00.5Z"), std::nullopt,
       "2025-03-14T13:05:00.500+00:00|NULL"},
      {"both absent", std::nullopt, std::nullopt, "NULL|NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = database::update_calendar_source_sync(*m_pool, uuid(kWork), c.synced, c.error);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(rows(**connection, "SELECT last_synced_at, sync_error FROM calendar_sources"),
              std::vector<std::string>{c.stored});
  }

  auto unknown = database::update_calendar_source_sync(*m_pool, uuid(kFamily),
                                                       at("2025-03-14T13:05:00Z"), "ignored");
  // An id with no row is a success that changes nothing; the count shows that no source was
  // created for it.
  EXPECT_TRUE(unknown.has_value());
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM calendar_sources"), "1");
}

TEST_F(CalendarQueries, UpsertKeepsTheFirstIdAndTakesTheNewValues) {
  add_source(source(kWork, "Work"));
  add_source(source(kFamily, "family"));
  const std::string first_id = "10000000-0000-4000-8000-000000000001";
  ASSERT_TRUE(database::upsert_external_event(*m_pool, event(first_id, kWork, "uid-1", "Standup"))
                  .has_value());

  // Same source and uid as the first event but a new id, so this has to update that row: the id
  // ending in 1 stays, and the other values set here replace the old ones.
  auto moved = event("10000000-0000-4000-8000-000000000002", kWork, "uid-1", "Standup (moved)");
  moved.description = "Room 4";
  moved.location = "Floor 2";
  moved.start_time = at("2025-03-15T14:00:00Z");
  moved.end_time = at("2025-03-15T14:15:00Z");
  moved.all_day = true;
  ASSERT_TRUE(database::upsert_external_event(*m_pool, moved).has_value());
  // The same uid in another source is another event.
  ASSERT_TRUE(database::upsert_external_event(
                  *m_pool, event("10000000-0000-4000-8000-000000000003", kFamily, "uid-1", "Lunch"))
                  .has_value());

  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(rows(**connection,
                 "SELECT id, source_id, uid, title, description, location, start_time, end_time, "
                 "all_day FROM external_events ORDER BY id"),
            (std::vector<std::string>{
                first_id + "|" + std::string(kWork) +
                    "|uid-1|Standup (moved)|Room 4|Floor 2|2025-03-15T14:00:00+00:00|"
                    "2025-03-15T14:15:00+00:00|1",
                "10000000-0000-4000-8000-000000000003|" + std::string(kFamily) +
                    "|uid-1|Lunch|NULL|NULL|2025-03-14T13:00:00+00:00|2025-03-14T14:00:00+00:00|0",
            }));
}

TEST_F(CalendarQueries, ReconcileDeletesVanishedEventsInChunks) {
  // Up to 400 ids go into each DELETE, so 1000 splits into 400, 400 and 200, and 401 into 400 and
  // 1. An exact 400 must not be followed by an empty statement. Uids have to match exactly:
  // "E0000" and "e0001 " with its trailing space save neither stored event.
  const struct {
    const char* name;
    int events;  // uids "e0000", "e0001", …
    std::vector<std::string> current;
    std::int64_t deleted;
    std::vector<std::size_t> chunks;  // placeholders of each DELETE
    std::vector<std::string> remaining;
  } cases[] = {
      {"a thousand vanished", 1000, {}, 1000, {400, 400, 200}, {}},
      {"exactly one chunk", 400, {}, 400, {400}, {}},
      {"one past a chunk", 401, {}, 401, {400, 1}, {}},
      {"some remain", 5, {"e0001", "e0003", "not-stored"}, 3, {3}, {"e0001", "e0003"}},
      {"uids match exactly", 2, {"E0000", "e0001 "}, 2, {2}, {}},
      {"nothing vanished", 2, {"e0000", "e0001"}, 0, {}, {"e0000", "e0001"}},
      {"no events", 0, {}, 0, {}, {}},
  };
  add_source(source(kWork, "Work"));
  add_source(source(kFamily, "family"));
  // These stay in place through all the cases, so a DELETE that reached beyond the work source
  // would change their count.
  add_events(kFamily, "f", 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        exec(*m_pool, "DELETE FROM external_events WHERE source_id = '" + std::string(kWork) + "'")
            .has_value());
    // add_events() would write one row even for a count of 0.
    if (c.events) add_events(kWork, "e", c.events);
    // Drops what the set-up has recorded, so that only the call below is measured.
    clear_statements();

    auto deleted = database::reconcile_events_for_source(*m_pool, uuid(kWork), c.current);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    EXPECT_EQ(*deleted, c.deleted);
    EXPECT_EQ(delete_sizes(), c.chunks);
    EXPECT_EQ(column(*m_pool, "SELECT uid FROM external_events WHERE source_id = '" +
                                  std::string(kWork) + "' ORDER BY uid"),
              c.remaining);
    EXPECT_EQ(event_count(kFamily), 3);
  }
}

TEST_F(CalendarQueries, ReconcileKeepsEarlierChunksWhenALaterOneFails) {
  add_source(source(kWork, "Work"));
  add_events(kWork, "e", 1000);
  // The last uid both sorts and was written last, so it falls in the third chunk either way.
  ASSERT_TRUE(exec(*m_pool,
                   "CREATE TRIGGER refuse_delete BEFORE DELETE ON external_events "
                   "WHEN old.uid = 'e0999' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  clear_statements();

  // With no current uids, all 1000 events count as vanished.
  auto deleted = database::reconcile_events_for_source(*m_pool, uuid(kWork), {});
  ASSERT_FALSE(deleted.has_value());
  EXPECT_NE(deleted.error().message.find("refused"), std::string::npos) << deleted.error().message;
  EXPECT_EQ(delete_sizes(), (std::vector<std::size_t>{400, 400, 200}));
  // ABORT undoes the whole statement that hit the trigger, so the 199 other events of that chunk
  // stay as well: 1000 - 400 - 400 = 200. One transaction rolled back around all the chunks would
  // leave 1000.
  EXPECT_EQ(event_count(kWork), 200);
}

}  // namespace
}  // namespace lumenwick::test

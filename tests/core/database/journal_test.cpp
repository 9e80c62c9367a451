// Check-ins with their one-per-kind-and-local-day replacement, medication profiles and logs, on
// a real encrypted database in New York time.
#include "core/database/journal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/database/payloads.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using models::MoodEntry;
using models::MoodEntryType;

// Takes the parsed value without a check, so pass only texts that parse_instant accepts.
util::Instant at(const std::string& text) { return util::parse_instant(text).value(); }

// Ids with readable last digits: 1xx check-ins, 2xx symptoms, 3xx profiles, 4xx logs.
std::string id_text(int n) {
  // Pads to twelve digits, so 101 gives 000000000101. An int never has more than ten digits, so
  // the subtraction cannot wrap. The fixed width also makes text order equal number order, which
  // the ORDER BY id in check_in_ids() relies on.
  const std::string digits = std::to_string(n);
  return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}
// Goes through id_text, so an id stored by the library and one planted by SQL have the same
// spelling.
util::Uuid id_of(int n) { return util::parse_uuid(id_text(n)).value(); }

// The two scores differ, so a swap of their columns would show. The note carries the number, and
// created_at repeats recorded_at.
MoodEntry check_in(int n, MoodEntryType type, const std::string& recorded_at) {
  MoodEntry entry;
  entry.id = id_of(n);
  entry.recorded_at = at(recorded_at);
  entry.entry_type = type;
  entry.mood_score = 3;
  entry.energy_score = 4;
  entry.notes = "note " + std::to_string(n);
  entry.created_at = entry.recorded_at;
  return entry;
}

// Builds the date from its parts without checking that such a day exists.
util::Date date(int y, unsigned m, unsigned d) {
  return util::Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// Gives each test a database of its own. Rows come in two ways: store() goes through
// create_mood_entry with its replacement and sync records, while the plant functions write plain
// rows and so can set up states that create would not leave behind. The tests then read the tables
// back as text.
class JournalQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // m_pool unchecked.
    ASSERT_NE(m_pool, nullptr);
  }

  void store(const MoodEntry& entry) {
    // The ASSERT below returns from this helper alone; the calling test goes on to its own
    // expectations.
    auto stored = database::create_mood_entry(*m_pool, entry);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
  }

  void sql(const std::string& text) {
    auto done = exec(*m_pool, text);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // Written directly, so nothing is queued for them.
  void plant_check_in(int n, const char* type, const char* recorded_at) {
    // The timestamp is stored exactly as spelled by the caller, in both time columns. The scores
    // and notes are left out.
    sql("INSERT INTO mood_entries (id, recorded_at, entry_type, created_at) VALUES ('" +
        id_text(n) + "', '" + recorded_at + "', '" + type + "', '" + recorded_at + "')");
  }
  // The check-in numbered by the second argument has to be planted first, as the symptom refers to
  // it by id.
  void plant_symptom(int n, int check_in) {
    sql("INSERT INTO symptom_entries (id, mood_entry_id, symptom_type, severity, created_at) "
        "VALUES ('" +
        id_text(n) + "', '" + id_text(check_in) + "', 'restlessness', 2, '2025-03-14T12:00:00Z')");
  }

  std::vector<std::string> check_in_ids() {
    return column(*m_pool, "SELECT id FROM mood_entries ORDER BY id");
  }

  // Tombstones and queued changes together, in the order their clock readings were taken.
  std::vector<std::string> recorded() {
    // Rows with equal times have no defined order here, so a test that compares the sequence must
    // make the clock step on each read.
    return column(*m_pool,
                  "SELECT line FROM (SELECT 'tombstone ' || entity_type || ' ' || entity_id AS "
                  "line, deleted_at AS at FROM sync_tombstones UNION ALL SELECT operation || ' ' "
                  "|| entity_type || ' ' || entity_id, created_at FROM sync_queue) ORDER BY at");
  }

  // In mid-March 2025 New York is four hours behind UTC, so 12:00Z is 08:00 local. Being declared
  // first, this is constructed before the database environment and destroyed after it.
  ScopedTz m_tz{"America/New_York"};
  DatabaseEnv m_env;
  // Declared after m_env, so this reference to the pool is dropped before the environment goes.
  std::shared_ptr<database::Pool> m_pool;
};

// The check-ins fall at 08:00 and 11:30 local on the 14th, both mornings, so 102 takes the place
// of 101 and the symptoms of 101 go with it.
TEST_F(JournalQueries, ASecondCheckInOfAKindReplacesTheFirst) {
  plant_check_in(101, "morning", "2025-03-14T12:00:00+00:00");
  plant_symptom(201, 101);
  plant_symptom(202, 101);
  m_env.clock().set_step_per_read(std::chrono::milliseconds(1));  // tells the records apart

  store(check_in(102, MoodEntryType::Morning, "2025-03-14T15:30:00+00:00"));

  EXPECT_EQ(check_in_ids(), (std::vector<std::string>{id_text(102)}));
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM symptom_entries"), "0");
  // Symptoms go before the check-in they belong to, each tombstone comes before its queued delete,
  // and the new entry is queued last.
  EXPECT_EQ(recorded(), (std::vector<std::string>{
                            "tombstone symptom_entry " + id_text(201),
                            "delete symptom_entry " + id_text(201),
                            "tombstone symptom_entry " + id_text(202),
                            "delete symptom_entry " + id_text(202),
                            "tombstone mood_entry " + id_text(101),
                            "delete mood_entry " + id_text(101),
                            "create mood_entry " + id_text(102),
                        }));
  // Two symptoms and one check-in make three deletes, and none of them carries a payload.
  EXPECT_EQ(one(*m_pool,
                "SELECT count(*) FROM sync_queue WHERE operation = 'delete' AND data "
                "IS NULL"),
            "3");
}

// The second and third cases would come out the other way round if days were compared in UTC:
// 03:30Z and 04:10Z share the 15th in UTC but lie on either side of local midnight, while 12:00Z
// and the next 00:00Z are both on the local 14th.
TEST_F(JournalQueries, WhichCheckInsShareAKindAndALocalDay) {
  const struct {
    const char* name;
    MoodEntry first;
    MoodEntry second;
    // The ids left after both stores, in ascending order because check_in_ids() sorts them.
    std::vector<int> kept;
  } cases[] = {
      {"other kind, same day",
       check_in(101, MoodEntryType::Morning, "2025-03-14T12:00:00Z"),
       check_in(102, MoodEntryType::Evening, "2025-03-14T23:00:00Z"),
       {101, 102}},
      {"23:30 and 00:10 local, one UTC date",
       check_in(101, MoodEntryType::Quick, "2025-03-15T03:30:00Z"),
       check_in(102, MoodEntryType::Quick, "2025-03-15T04:10:00Z"),
       {101, 102}},
      {"08:00 and 20:00 local, two UTC dates",
       check_in(101, MoodEntryType::Quick, "2025-03-14T12:00:00Z"),
       check_in(102, MoodEntryType::Quick, "2025-03-15T00:00:00Z"),
       {102}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the ids 101 and 102, so the previous case's rows have to go first.
    sql("DELETE FROM mood_entries");
    store(c.first);
    store(c.second);
    std::vector<std::string> kept;
    for (int n : c.kept) kept.push_back(id_text(n));
    EXPECT_EQ(check_in_ids(), kept);
  }
}

TEST_F(JournalQueries, ACreateQueuesTheEntryPayload) {
  const MoodEntry entry = check_in(101, MoodEntryType::Afternoon, "2025-03-14T18:00:00Z");
  store(entry);
  // The expected payload is built after the store with the same clock, so the clock must not move
  // between the two.
  EXPECT_EQ(column(*m_pool,
                   "SELECT operation || ' ' || entity_type || ' ' || data FROM "
                   "sync_queue"),
            (std::vector<std::string>{"create mood_entry " + util::write_json(database::sync_json(
                                                                 entry, m_env.clock()))}));
  // With nothing to replace, a create leaves no tombstone.
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM sync_tombstones"), "0");
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  // SELECT * fixes the column order as well as the values, so a new column changes this text. It
  // also shows that an instant given with Z is stored with +00:00.
  EXPECT_EQ(
      rows(**connection, "SELECT * FROM mood_entries"),
      (std::vector<std::string>{id_text(101) + "|2025-03-14T18:00:00+00:00|afternoon|3|4|note "
                                               "101|2025-03-14T18:00:00+00:00"}));
}

// The insert fails after the replacement already deleted the earlier check-in: the whole
// transaction goes back, and nothing was recorded for synchronisation.
TEST_F(JournalQueries, AFailedInsertKeepsWhatItWouldHaveReplaced) {
  // The new morning entry shares its local day with 101. With id 102 the insert collides with the
  // evening row, which is of another kind and stays. With id 101 the expected error needs the old
  // row to be still in place when the insert runs.
  const struct {
    const char* name;
    int new_id;
  } cases[] = {
      {"the id of the day's evening check-in", 102},
      {"the id of the morning check-in itself", 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only check-ins are deleted here, yet the second round again expects exactly one symptom 201,
    // so this delete has to take the first round's symptom along.
    sql("DELETE FROM mood_entries");
    plant_check_in(101, "morning", "2025-03-14T12:00:00+00:00");
    // This is 20:30 local on the 14th: the same day as the morning check-in, but another kind.
    plant_check_in(102, "evening", "2025-03-15T00:30:00+00:00");
    plant_symptom(201, 101);

    auto stored = database::create_mood_entry(
        *m_pool, check_in(c.new_id, MoodEntryType::Morning, "2025-03-14T13:00:00Z"));
    ASSERT_FALSE(stored.has_value());
    // 1555 is SQLite's extended code for a primary key violation.
    EXPECT_EQ(stored.error().message, "UNIQUE constraint failed: mood_entries.id (code: 1555)");
    EXPECT_EQ(check_in_ids(), (std::vector<std::string>{id_text(101), id_text(102)}));
    EXPECT_EQ(column(*m_pool, "SELECT id FROM symptom_entries"),
              (std::vector<std::string>{id_text(201)}));
    // When the new entry reuses id 101, the ids alone cannot tell the old row from the new one;
    // the time can, 12:00 against 13:00.
    EXPECT_EQ(column(*m_pool,
                     "SELECT recorded_at FROM mood_entries WHERE entry_type = "
                     "'morning'"),
              (std::vector<std::string>{"2025-03-14T12:00:00+00:00"}));
    EXPECT_TRUE(recorded().empty());
  }
}

// Entries 102 and 103 are two mornings of one local day. They are planted by SQL because
// create_mood_entry would have kept only the later one.
TEST_F(JournalQueries, TodaysCheckInIsTheLatestOfItsKindOnTheLocalDate) {
  plant_check_in(101, "morning", "2025-03-14T03:30:00+00:00");  // 13th, 23:30 local
  plant_check_in(102, "morning", "2025-03-14T12:00:00+00:00");
  plant_check_in(103, "morning", "2025-03-15T01:00:00+00:00");  // 14th, 21:00 local
  plant_check_in(104, "evening", "2025-03-15T02:00:00+00:00");
  const struct {
    const char* now;
    MoodEntryType type;
    // No value stands for a successful lookup that finds nothing.
    std::optional<int> expected;
  } cases[] = {
      {"2025-03-14T16:00:00Z", MoodEntryType::Morning, 103},
      {"2025-03-15T03:45:00Z", MoodEntryType::Morning, 103},  // 23:45 local, still the 14th
      {"2025-03-14T16:00:00Z", MoodEntryType::Evening, 104},
      {"2025-03-14T16:00:00Z", MoodEntryType::Afternoon, std::nullopt},
      {"2025-03-14T03:59:00Z", MoodEntryType::Morning, 101},  // 23:59 local on the 13th
      {"2025-03-15T04:00:00Z", MoodEntryType::Morning, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " " + std::string(models::name(c.type)));
    // The lookup takes no time argument, so its today follows the environment's clock.
    m_env.clock().set_now(at(c.now));
    auto found = database::get_today_mood_entry(*m_pool, c.type);
    ASSERT_TRUE(found.has_value()) << found.error().message;
    if (!c.expected) {
      EXPECT_FALSE(found->has_value());
      continue;
    }
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(util::to_string((*found)->id), id_text(*c.expected));
  }
}

// Both times are on the local 14th. The quarter second must survive storage, and comparing the
// JSON covers the fields in one step.
TEST_F(JournalQueries, TodaysCheckInReadsEveryColumn) {
  m_env.clock().set_now(at("2025-03-14T16:00:00Z"));
  const MoodEntry entry = check_in(101, MoodEntryType::Evening, "2025-03-14T22:15:30.25Z");
  store(entry);
  auto found = database::get_today_mood_entry(*m_pool, MoodEntryType::Evening);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ(models::to_json(**found), models::to_json(entry));
}

// Unlike check-ins, logs are selected by UTC date with both ends included. For the 14th that gives
// 403 and 402; local dates would have given 404 and 403.
TEST_F(JournalQueries, MedicationLogsByUtcDateNewestFirst) {
  const char* taken[] = {
      "2025-03-13T23:59:59+00:00",
      "2025-03-14T01:00:00+00:00",  // the 13th in New York
      "2025-03-14T23:30:00+00:00",
      "2025-03-15T00:10:00+00:00",  // the 14th in New York
  };
  // Incremented before use, so the logs are 401 to 404 in order of time.
  int n = 400;
  for (const char* t : taken)
    sql("INSERT INTO medication_logs (id, medication_name, taken_at, dosage, created_at) VALUES "
        "('" +
        id_text(++n) + "', 'med', '" + t + "', '5 mg', '" + t + "')");

  const struct {
    util::Date start;
    util::Date end;
    std::vector<int> expected;
  } cases[] = {
      {date(2025, 3, 14), date(2025, 3, 14), {403, 402}},
      {date(2025, 3, 13), date(2025, 3, 15), {404, 403, 402, 401}},
      {date(2025, 3, 15), date(2025, 3, 14), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::format_date(c.start) + ".." + util::format_date(c.end));
    auto logs = database::get_medication_logs(*m_pool, c.start, c.end);
    ASSERT_TRUE(logs.has_value()) << logs.error().message;
    std::vector<std::string> ids;
    for (const auto& log : *logs) ids.push_back(util::to_string(log.id));
    std::vector<std::string> expected;
    for (int e : c.expected) expected.push_back(id_text(e));
    EXPECT_EQ(ids, expected);
  }
  // The newest log of the 14th is 403, whose fields are checked below.
  auto logs = database::get_medication_logs(*m_pool, date(2025, 3, 14), date(2025, 3, 14));
  ASSERT_TRUE(logs.has_value() && !logs->empty());
  EXPECT_EQ(logs->front().medication_name, "med");
  EXPECT_EQ(logs->front().dosage, "5 mg");
  EXPECT_EQ(logs->front().taken_at, at("2025-03-14T23:30:00Z"));
}

// Active profiles come first, and within each group names sort by byte value, capitals before
// small letters: B, a, b, then the inactive A.
TEST_F(JournalQueries, MedicationProfiles) {
  const struct {
    int n;
    const char* name;
    int active;
  } profiles[] = {{301, "b", 1}, {302, "A", 0}, {303, "a", 1}, {304, "B", 1}};
  // The two timestamps are spelled differently on purpose of reading both forms, and onset_minutes
  // is left out so that the column default applies.
  for (const auto& p : profiles)
    sql("INSERT INTO medication_profiles (id, name, dosage, medication_type, scheduled_times, "
        "active, created_at, updated_at) VALUES ('" +
        id_text(p.n) + "', '" + p.name + "', '10 mg', 'non_stimulant', '[\"08:00\",\"14:00\"]', " +
        std::to_string(p.active) + ", '2025-03-01 08:00:00 UTC', '2025-03-02T09:00:00Z')");

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value; a
  // failed call gives an empty list.
  const auto names = [&](bool active_only) {
    auto listed = database::get_medication_profiles(*m_pool, active_only);
    EXPECT_TRUE(listed.has_value()) << listed.error().message;
    std::vector<std::string> out;
    if (listed)
      for (const auto& profile : *listed) out.push_back(profile.name);
    return out;
  };
  EXPECT_EQ(names(true), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(names(false), (std::vector<std::string>{"B", "a", "b", "A"}));

  // Lookup by id also finds an inactive profile.
  auto found = database::get_medication_profile(*m_pool, id_of(302));
  ASSERT_TRUE(found.has_value() && found->has_value());
  const models::MedicationProfile& profile = **found;
  EXPECT_EQ(profile.name, "A");
  EXPECT_FALSE(profile.active);
  EXPECT_EQ(profile.medication_type, models::MedicationType::NonStimulant);
  EXPECT_EQ(profile.scheduled_times, (std::vector<std::string>{"08:00", "14:00"}));
  EXPECT_EQ(profile.onset_minutes, 30);  // the column default
  EXPECT_EQ(profile.created_at, at("2025-03-01T08:00:00Z"));
  EXPECT_EQ(profile.updated_at, at("2025-03-02T09:00:00Z"));

  // An id without a row is a success that holds nothing, not an error.
  auto missing = database::get_medication_profile(*m_pool, id_of(399));
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_FALSE(missing->has_value());
}

}  // namespace
}  // namespace lumenwick::test

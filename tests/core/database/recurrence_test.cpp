// Recurrence rules and occurrences in a real encrypted database: reading, generation ahead of
// time, missed marking, status changes with their queued change, and the due-now list.
#include "core/database/recurrence.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/recurrence_rules.hpp"
#include "core/database/sqlite.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using models::OccurrenceStatus;

// The occurrence ids written out in the tests below are derived from this rule id and a date, for
// example 7e30e030-b5f4-5326-ad1f-353c66c3912a for 2025-03-14. Changing it invalidates them.
constexpr std::string_view kRule = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view kTemplate = "00000000-0000-4000-8000-0000000000aa";

// This helper and the next ones report bad text with EXPECT and return a fallback, since ASSERT
// needs a void function.
util::Uuid uuid(std::string_view text) {
  auto parsed = util::parse_uuid(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(util::Uuid::nil());
}

util::Instant utc(std::string_view text) {
  auto parsed = util::parse_instant(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(util::Instant{});
}

// A wall-clock reading "YYYY-MM-DD HH:MM:SS" in the zone under test; one the clock skips or
// shows twice reads as the recurrence rules read it.
util::Instant local(std::string_view text) {
  // Splits at fixed positions: characters 0 to 9 are the date, 10 is the separator and the time
  // starts at 11. "2025-03-14 12:00:00" gives "2025-03-14" and "12:00:00". A text with fewer than
  // eleven characters makes substr throw.
  auto day = util::parse_date(text.substr(0, 10));
  auto time = util::parse_hms(text.substr(11));
  EXPECT_TRUE(day && time) << text;
  if (!day || !time) return util::Instant{};
  return util::from_local(*day, *time).value_or(util::Instant{});
}

// GoogleTest allows only letters, digits and underscores in parameter names, so "America/New_York"
// becomes "America_New_York". The cast is needed because isalnum is undefined for negative char
// values.
std::string zone_label(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

util::Date date(std::string_view text) {
  auto parsed = util::parse_date(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(util::Date{});
}

// A rule row as stored; NULL where a field is absent.
struct RuleSpec {
  // The case tables below fill this struct with designated initialisers, which must follow
  // declaration order, so moving a field breaks them. The defaults describe an active, untimed
  // daily rule without an end.
  std::string id = std::string(kRule);
  std::string frequency = "daily";
  std::int32_t interval = 1;
  std::optional<std::string> weekdays;
  std::optional<std::string> monthly_type;
  // Four days before the date that SetUp puts on the clock, so a default rule is already running
  // today and generation has past days to leave out.
  std::string start_date = "2025-03-10";
  std::optional<std::string> end_date;
  std::optional<std::int32_t> end_after_count;
  std::optional<std::string> time_of_day;
  std::optional<std::int32_t> duration_minutes;
  std::int32_t is_active = 1;
};

// Runs each test once per time zone; the parameter is the zone name. Helpers that return void use
// ASSERT, the others use EXPECT with an early return.
class RecurrenceQueries : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
    // local() reads the time in the zone under test, which m_tz has already set while the fixture
    // was being constructed. It is thus noon on 14 March, a Friday, in each zone.
    m_env.clock().set_now(local("2025-03-14 12:00:00"));
    // Rules point at this task by default, so it has to exist before add_rule is called.
    add_task(kTemplate, "Stretch");
  }

  void add_task(std::string_view id, std::string_view title) {
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    auto done = database::execute(**connection,
                                  "INSERT INTO tasks (id, title, created_at) VALUES (?, ?, "
                                  "'2025-03-01T10:00:00+00:00')",
                                  id, title);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // Writes the row by hand rather than through the code under test, so reading and generation are
  // checked against known column values. Calling it twice with the same rule id fails on the
  // primary key, hence the deletes at the top of the loops below.
  void add_rule(const RuleSpec& rule, std::string_view template_id = kTemplate) {
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    auto done = database::execute(
        **connection,
        "INSERT INTO recurrence_rules (id, task_template_id, frequency, interval, weekdays, "
        "monthly_type, start_date, end_date, end_after_count, time_of_day, duration_minutes, "
        "created_at, is_active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "'2025-03-01T10:00:00+00:00', ?)",
        rule.id, template_id, rule.frequency, rule.interval, rule.weekdays, rule.monthly_type,
        rule.start_date, rule.end_date, rule.end_after_count, rule.time_of_day,
        rule.duration_minutes, rule.is_active);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // A hand-written occurrence row with a random id.
  std::string add_occurrence(std::string_view rule_id, std::string_view scheduled_date,
                             std::optional<std::string> scheduled_time,
                             std::string_view status = "pending",
                             std::optional<std::string> exception_title = std::nullopt) {
    // A random id, unlike the name-based ones that generation gives its rows. Tests that need the
    // id take it from the return value.
    std::string id = util::to_string(util::uuid_v4());
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) return id;
    // Columns not named here, such as completed_at, skipped_reason and is_exception, get the
    // table's defaults. Tests that need other values set them with an UPDATE afterwards.
    auto done = database::execute(
        **connection,
        "INSERT INTO task_occurrences (id, recurrence_id, scheduled_date, scheduled_time, status, "
        "exception_title) VALUES (?, ?, ?, ?, ?, ?)",
        id, rule_id, scheduled_date, scheduled_time, status, exception_title);
    EXPECT_TRUE(done.has_value()) << done.error().message;
    return id;
  }

  // A rule of its own for each timed occurrence, so that several share one date.
  std::string add_timed(std::string_view scheduled_date, std::string_view scheduled_time,
                        std::optional<std::string> exception_title = std::nullopt) {
    RuleSpec rule;
    rule.id = util::to_string(util::uuid_v4());
    add_rule(rule);
    // The time goes in as given, with or without seconds. The rule's own time_of_day stays NULL,
    // so the due-now tests depend on the time of the occurrence and not on that of the rule.
    return add_occurrence(rule.id, scheduled_date, std::string(scheduled_time), "pending",
                          std::move(exception_title));
  }

  // "Today" comes from the test clock. The result is the number of rows newly created, not the
  // number present afterwards.
  util::Result<std::int64_t> generate(std::int64_t days_ahead, std::string_view rule_id = kRule) {
    return database::generate_occurrences(*m_pool, uuid(rule_id), days_ahead, m_env.clock());
  }

  // Sorting the text is sorting by date, because the dates are in year-month-day form with
  // four-digit years.
  std::vector<std::string> dates_of(std::string_view rule_id = kRule) {
    return column(*m_pool, "SELECT scheduled_date FROM task_occurrences WHERE recurrence_id = '" +
                               std::string(rule_id) + "' ORDER BY scheduled_date");
  }

  // Each row comes back as one string, its columns joined by "|". There is no ORDER BY, so it
  // suits checks for an empty queue or a single entry; comparing several entries would need a
  // fixed order.
  std::vector<std::string> queue() {
    auto connection = m_pool->acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) return {};
    return rows(**connection, "SELECT entity_type, entity_id, operation, data FROM sync_queue");
  }

  // Declared first, so it is built before the database environment and destroyed after it: the
  // zone holds for as long as the pool and the clock are in use.
  const ScopedTz m_tz{GetParam()};
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

// Empty subclasses that split the tests into suites by topic. A new one also needs its own
// INSTANTIATE_TEST_SUITE_P line at the end of the file, or its TEST_P tests don't run.
class RecurrenceQueriesRead : public RecurrenceQueries {};
class RecurrenceQueriesGenerate : public RecurrenceQueries {};
class RecurrenceQueriesMissed : public RecurrenceQueries {};
class RecurrenceQueriesStatus : public RecurrenceQueries {};
class RecurrenceQueriesDueNow : public RecurrenceQueries {};

TEST_P(RecurrenceQueriesRead, RulesAndOccurrencesComeBackFromTheirRows) {
  RuleSpec weekly;
  weekly.frequency = "weekly";
  weekly.interval = 2;
  weekly.weekdays =
      R"({"monday":true,"tuesday":false,"wednesday":false,"thursday":false,"friday":true,)"
      R"("saturday":false,"sunday":false})";
  weekly.end_date = "2025-06-30";
  weekly.end_after_count = 10;
  weekly.time_of_day = "07:30:00";
  weekly.duration_minutes = 20;
  add_rule(weekly);
  RuleSpec inactive;
  // Sorts before kRule as text, which lets the list check below tell insertion order from id
  // order.
  inactive.id = "00000000-0000-4000-8000-000000000002";
  inactive.frequency = "monthly";
  inactive.monthly_type = R"({"type":"weekdayOfMonth","week":5,"weekday":"fri"})";
  inactive.is_active = 0;
  add_rule(inactive);

  // Two layers are unwrapped here: the outer result fails on a database or decoding error, the
  // inner optional is empty when no row has the id.
  auto rule = database::get_recurrence_rule(*m_pool, uuid(kRule), m_env.clock());
  ASSERT_TRUE(rule.has_value()) << rule.error().message;
  ASSERT_TRUE(rule->has_value());
  const models::RecurrenceRule& r = **rule;
  EXPECT_EQ(util::to_string(r.id), kRule);
  EXPECT_EQ(util::to_string(r.task_template_id), kTemplate);
  EXPECT_EQ(r.frequency, models::RecurrenceFrequency::Weekly);
  EXPECT_EQ(r.interval, 2);
  ASSERT_TRUE(r.weekdays.has_value());
  EXPECT_TRUE(r.weekdays->monday && r.weekdays->friday && !r.weekdays->sunday);
  EXPECT_EQ(r.start_date, date("2025-03-10"));
  EXPECT_EQ(r.end_date, date("2025-06-30"));
  EXPECT_EQ(r.end_after_count, 10);
  EXPECT_EQ(r.time_of_day, (util::TimeOfDay{7, 30, 0, 0}));
  EXPECT_EQ(r.duration_minutes, 20);
  // Stored with "+00:00" and compared with a "Z" text: the two denote the same instant.
  EXPECT_EQ(r.created_at, utc("2025-03-01T10:00:00Z"));
  EXPECT_TRUE(r.is_active);

  // Inactive rules are read by id too.
  auto other = database::get_recurrence_rule(*m_pool, uuid(inactive.id), m_env.clock());
  ASSERT_TRUE(other.has_value() && other->has_value());
  EXPECT_FALSE((*other)->is_active);
  EXPECT_EQ((*other)->monthly_type,
            (models::MonthlyType{models::MonthlyType::WeekdayOfMonth{5, "fri"}}));

  // An unknown id is a success with an empty optional, not an error. Generation treats the same
  // situation as an error.
  auto missing = database::get_recurrence_rule(
      *m_pool, uuid("99999999-0000-4000-8000-000000000000"), m_env.clock());
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // kRule is expected first although the inactive rule has the smaller id, so the list isn't
  // sorted by id. Both rules carry the same created_at.
  const struct {
    bool active_only;
    std::vector<std::string> ids;
  } lists[] = {{true, {std::string(kRule)}}, {false, {std::string(kRule), inactive.id}}};
  for (const auto& c : lists) {
    SCOPED_TRACE(c.active_only);
    auto listed = database::get_recurrence_rules(
        *m_pool, c.active_only ? database::RuleSet::ActiveOnly : database::RuleSet::All,
        m_env.clock());
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    std::vector<std::string> ids;
    for (const auto& listed_rule : *listed) ids.push_back(util::to_string(listed_rule.id));
    EXPECT_EQ(ids, c.ids);
  }

  const std::string id = add_occurrence(kRule, "2025-03-14", "07:30:00", "skipped", "Long run");
  // No WHERE clause is needed, as the occurrence added just above is the only row in the table.
  ASSERT_TRUE(exec(*m_pool,
                   "UPDATE task_occurrences SET skipped_reason = 'rain', is_exception = "
                   "1, exception_time = '08:15:00'")
                  .has_value());
  auto occurrence = database::get_occurrence(*m_pool, uuid(id), m_env.clock());
  ASSERT_TRUE(occurrence.has_value()) << occurrence.error().message;
  ASSERT_TRUE(occurrence->has_value());
  const models::TaskOccurrence& o = **occurrence;
  EXPECT_EQ(util::to_string(o.id), id);
  EXPECT_EQ(util::to_string(o.recurrence_id), kRule);
  EXPECT_EQ(o.scheduled_date, date("2025-03-14"));
  EXPECT_EQ(o.scheduled_time, (util::TimeOfDay{7, 30, 0, 0}));
  EXPECT_EQ(o.status, OccurrenceStatus::Skipped);
  EXPECT_EQ(o.completed_at, std::nullopt);
  EXPECT_EQ(o.skipped_reason, "rain");
  EXPECT_TRUE(o.is_exception);
  EXPECT_EQ(o.exception_title, "Long run");
  // The exception time is kept beside the scheduled one: scheduled_time still reads 07:30 while
  // this reads 08:15.
  EXPECT_EQ(o.exception_time, (util::TimeOfDay{8, 15, 0, 0}));

  auto none = database::get_occurrence(*m_pool, uuid("99999999-0000-4000-8000-000000000000"),
                                       m_env.clock());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST_P(RecurrenceQueriesRead, AnUnreadableRowFailsItsOwnReadAndIsLeftOutOfTheList) {
  add_rule(RuleSpec{});
  // SQLite keeps 1.5 as REAL even in an INTEGER column, because converting it would lose the
  // fraction. That gives a stored value that the decoder must refuse.
  ASSERT_TRUE(exec(*m_pool, "UPDATE recurrence_rules SET interval = 1.5").has_value());
  auto rule = database::get_recurrence_rule(*m_pool, uuid(kRule), m_env.clock());
  ASSERT_FALSE(rule.has_value());
  EXPECT_EQ(rule.error().message,
            "error occurred while decoding column \"interval\": mismatched types; expected "
            "INTEGER, found REAL");
  // The list succeeds without the bad row, so one damaged rule doesn't hide the others. The
  // due-now list behaves differently and fails as a whole.
  auto rules = database::get_recurrence_rules(*m_pool, database::RuleSet::All, m_env.clock());
  ASSERT_TRUE(rules.has_value()) << rules.error().message;
  EXPECT_TRUE(rules->empty());
}

// Today plus 90 days ahead makes 91 rows, from 14 March to 12 June. The days from the rule's start
// on 10 March up to yesterday aren't filled in.
TEST_P(RecurrenceQueriesGenerate, DailyRuleFillsTheWindowOnce) {
  RuleSpec rule;
  rule.time_of_day = "07:30:00";
  add_rule(rule);

  auto created = generate(90);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(*created, 91);
  const auto dates = dates_of();
  ASSERT_EQ(dates.size(), 91u);
  EXPECT_EQ(dates.front(), "2025-03-14");  // today, though its time has passed
  EXPECT_EQ(dates.back(), "2025-06-12");

  // Every row carries the name-based id and the generated defaults.
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  const auto stored =
      rows(**connection,
           "SELECT id, recurrence_id, scheduled_time, status, completed_at, skipped_reason, "
           "is_exception, exception_title, exception_time FROM task_occurrences WHERE "
           "scheduled_date = '2025-03-14'");
  // The columns are in the order of the SELECT. The id is the one that occurrence_id gives for
  // this rule and date, as in the known vectors of the rule tests.
  EXPECT_EQ(stored,
            (std::vector<std::string>{"7e30e030-b5f4-5326-ad1f-353c66c3912a|" + std::string(kRule) +
                                      "|07:30:00|pending|NULL|NULL|0|NULL|NULL"}));
  EXPECT_EQ(one(*m_pool, "SELECT id FROM task_occurrences WHERE scheduled_date = '2025-03-15'"),
            "bef36e07-a161-5b2a-96a4-8666f766250c");

  // The second run finds a row for each date and reports 0, since dates that already have one
  // aren't counted as created.
  auto again = generate(90);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(dates_of().size(), 91u);
  EXPECT_TRUE(queue().empty());  // every device derives the same rows
}

// In each case the window runs from today, 14 March, to days_ahead later, both included, and is
// cut by the rule's start, its end and its count. With a start on 20 March and 8 days ahead it
// ends on the 22nd, which leaves three rows.
TEST_P(RecurrenceQueriesGenerate, WindowAndCountLimit) {
  // Adding this to a date overflows, so the look-ahead has to be cut down before it is used, and
  // the walk has to stop at the count or at 9999-12-31.
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::string label;
    RuleSpec rule;
    // Rows put in before generation. The count limit is measured in stored rows, not in matching
    // dates. With a limit of 3 and rows on the 12th and 13th, one is left for the 14th. With a
    // limit of 2, a row on the 15th uses up one place even though an every-second-day rule from
    // the 14th doesn't fall on it.
    std::vector<std::string> existing;
    std::int64_t days_ahead;
    std::int64_t created;
    std::vector<std::string> dates;  // every row of the rule afterwards
  } cases[] = {
      {"count limit with rows before today",
       {.end_after_count = 3},
       {"2025-03-12", "2025-03-13"},
       90,
       1,
       {"2025-03-12", "2025-03-13", "2025-03-14"}},
      {"a row in the window on an off day counts too",
       {.interval = 2, .start_date = "2025-03-14", .end_after_count = 2},
       {"2025-03-15"},
       90,
       1,
       {"2025-03-14", "2025-03-15"}},
      {"future start",
       {.start_date = "2025-03-20"},
       {},
       8,
       3,
       {"2025-03-20", "2025-03-21", "2025-03-22"}},
      {"end date inside the window",
       {.end_date = "2025-03-16"},
       {},
       90,
       3,
       {"2025-03-14", "2025-03-15", "2025-03-16"}},
      {"end date passed", {.end_date = "2025-03-13"}, {}, 90, 0, {}},
      {"inactive", {.is_active = 0}, {}, 90, 0, {}},
      {"zero days ahead is today only", {}, {}, 0, 1, {"2025-03-14"}},
      {"negative days ahead", {}, {}, -1, 0, {}},
      {"unbounded look-ahead stops at the count",
       {.end_after_count = 2},
       {},
       kFar,
       2,
       {"2025-03-14", "2025-03-15"}},
      {"unbounded look-ahead stops at the last writable date",
       {.start_date = "9999-12-30"},
       {},
       kFar,
       2,
       {"9999-12-30", "9999-12-31"}},
      {"weekly on Mondays and Fridays",
       {.frequency = "weekly",
        .weekdays = R"({"monday":true,"tuesday":false,"wednesday":false,"thursday":false,)"
                    R"("friday":true,"saturday":false,"sunday":false})"},
       {},
       9,
       3,
       {"2025-03-14", "2025-03-17", "2025-03-21"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The loop reuses one rule id and expects just its own rows each time, so it relies on the
    // occurrences of the previous case going away together with their rule.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM recurrence_rules").has_value());
    add_rule(c.rule);
    for (const auto& d : c.existing) add_occurrence(kRule, d, std::nullopt);

    auto created = generate(c.days_ahead);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(*created, c.created);
    EXPECT_EQ(dates_of(), c.dates);

    // A repeat must add nothing in any of the cases. For the count-limited rules this shows that
    // rows from the first run are counted, so the limit isn't granted afresh on each call.
    auto again = generate(c.days_ahead);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, 0);
  }
}

TEST_P(RecurrenceQueriesGenerate, UntimedRuleAndMissingRule) {
  add_rule(RuleSpec{});
  // A count can't be negative, so -1 turns an error into a plain mismatch instead of a bad access.
  ASSERT_EQ(generate(0).value_or(-1), 1);
  EXPECT_EQ(one(*m_pool, "SELECT scheduled_time FROM task_occurrences"), "NULL");

  // Generating for an unknown rule is an error and not a count of 0, which would look like a rule
  // with nothing left to create.
  auto missing = generate(90, "99999999-0000-4000-8000-000000000000");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Recurrence rule not found");
}

TEST_P(RecurrenceQueriesGenerate, TodayIsTheLocalDate) {
  add_rule(RuleSpec{});
  // 23:30 UTC on the 14th is already the 15th east of UTC, and 02:30 UTC on the 15th still
  // the 14th west of it.
  const bool west = GetParam().starts_with("America/");
  // In New York 02:30 UTC is 22:30 on the 14th; 23:30 UTC is 00:30 on the 15th in Berlin and 08:30
  // in Tokyo. In both branches the UTC date differs from the expected local one, so code that took
  // the UTC date would fail in each zone.
  m_env.clock().set_now(utc(west ? "2025-03-15T02:30:00Z" : "2025-03-14T23:30:00Z"));
  ASSERT_EQ(generate(0).value_or(-1), 1);
  EXPECT_EQ(dates_of(), (std::vector<std::string>{west ? "2025-03-14" : "2025-03-15"}));
}

TEST_P(RecurrenceQueriesGenerate, AnInsertFailureKeepsTheRowsBefore) {
  add_rule(RuleSpec{});
  // A row under the id of the 16th's occurrence but for another date makes that insert fail.
  RuleSpec other;
  // The clashing row belongs to a second rule, so generation for kRule finds no row of its own on
  // the 16th and does try to insert one.
  other.id = "00000000-0000-4000-8000-000000000002";
  add_rule(other);
  // Computed with the same function that generation uses, so that the ids are bound to collide.
  const std::string clash =
      util::to_string(database::occurrence_id(uuid(kRule), date("2025-03-16")));
  ASSERT_TRUE(exec(*m_pool,
                   "INSERT INTO task_occurrences (id, recurrence_id, scheduled_date) "
                   "VALUES ('" +
                       clash + "', '" + other.id + "', '2025-01-01')")
                  .has_value());

  auto created = generate(5);
  ASSERT_FALSE(created.has_value());
  // A clash of ids is reported to the caller, not skipped like a date that already has its row.
  EXPECT_EQ(database::error_code(created.error()), SQLITE_CONSTRAINT_PRIMARYKEY);
  // Five days ahead would reach the 19th. The rows for the 14th and 15th stay, the 16th fails, and
  // nothing is created after it: there is no rollback of the whole run and no carrying on past the
  // failure.
  EXPECT_EQ(dates_of(), (std::vector<std::string>{"2025-03-14", "2025-03-15"}));
}

// A pending occurrence is missed once start plus duration is strictly before now. 09:00 plus 45
// minutes is 09:45:00, which isn't before 09:45:00 but is before 09:45:01. Without a duration 30
// minutes are assumed. Untimed occurrences and those with a negative duration stay pending.
TEST_P(RecurrenceQueriesMissed, StartPlusDurationMustLieBeforeNow) {
  const struct {
    std::string label;
    std::optional<std::string> time;
    std::optional<std::int32_t> duration;
    std::string status;
    std::string now;
    std::string expected;
  } cases[] = {
      {"duration 45, at the end", "09:00:00", 45, "pending", "2025-03-14 09:45:00", "pending"},
      {"duration 45, a second later", "09:00:00", 45, "pending", "2025-03-14 09:45:01", "missed"},
      {"no duration, at the end", "09:00:00", std::nullopt, "pending", "2025-03-14 09:30:00",
       "pending"},
      {"no duration, a second later", "09:00:00", std::nullopt, "pending", "2025-03-14 09:30:01",
       "missed"},
      {"negative duration", "09:00:00", -5, "pending", "2025-03-14 23:59:59", "pending"},
      {"untimed", std::nullopt, std::nullopt, "pending", "2025-03-15 23:59:59", "pending"},
      {"completed stays completed", "09:00:00", std::nullopt, "completed", "2025-03-14 23:00:00",
       "completed"},
      {"skipped stays skipped", "09:00:00", std::nullopt, "skipped", "2025-03-14 23:00:00",
       "skipped"},
      {"late evening, missed after midnight", "23:50:00", std::nullopt, "pending",
       "2025-03-15 00:20:01", "missed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the previous case. The status checks below read the whole occurrence table, so a
    // leftover row would spoil them.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM recurrence_rules").has_value());
    RuleSpec rule;
    rule.time_of_day = c.time;
    rule.duration_minutes = c.duration;
    add_rule(rule);
    add_occurrence(kRule, "2025-03-14", c.time, c.status);
    // A completed row gets its completion time, so that the last check can show that marking
    // leaves it alone.
    if (c.status == "completed") {
      ASSERT_TRUE(exec(*m_pool,
                       "UPDATE task_occurrences SET completed_at = "
                       "'2025-03-14T13:05:00+00:00'")
                      .has_value());
    }
    // Set after the rows are in place and in local time, because scheduled dates and times are
    // wall-clock values in the zone under test. In the late-evening case 23:50 plus 30 minutes
    // ends at 00:20 the next day, so the date has to carry over.
    m_env.clock().set_now(local(c.now));

    auto changed = database::mark_missed_occurrences(*m_pool, m_env.clock());
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    // The returned count covers changed rows only: 1 where pending became missed, otherwise 0.
    EXPECT_EQ(*changed, c.expected == c.status ? 0 : 1);
    EXPECT_EQ(one(*m_pool, "SELECT status FROM task_occurrences"), c.expected);
    EXPECT_EQ(one(*m_pool, "SELECT completed_at FROM task_occurrences"),
              c.status == "completed" ? "2025-03-14T13:05:00+00:00" : "NULL");
  }
  // Checked once after all the cases: marking as missed puts nothing in the sync queue, unlike a
  // change made through update_occurrence_status.
  EXPECT_TRUE(queue().empty());
}

// Start plus duration is measured in real time: a start the clock skips counts from the jump,
// one it shows twice from its first showing; a start stored without seconds reads the same.
TEST_P(RecurrenceQueriesMissed, AcrossClockChangesOnInstants) {
  // Each start is paired with the exact end of its 30 minutes and one second later. In Berlin on
  // 2026-03-29 the clock jumps at 01:00 UTC, so a start at 02:30 counts from there and ends at
  // 01:30 UTC. On 2026-10-25 the first 02:30 is 00:30 UTC and ends at 01:00 UTC. New York works
  // alike, with its jump at 07:00 UTC.
  const struct {
    const char* zone;  // empty: every zone
    const char* date;
    const char* time;
    const char* now;  // UTC
    const char* expected;
  } cases[] = {
      {"", "2025-03-14", "09:00", "", "pending"},
      {"Europe/Berlin", "2026-03-29", "02:30:00", "2026-03-29T01:30:00Z", "pending"},
      {"Europe/Berlin", "2026-03-29", "02:30:00", "2026-03-29T01:30:01Z", "missed"},
      {"Europe/Berlin", "2026-10-25", "02:30:00", "2026-10-25T01:00:00Z", "pending"},
      {"Europe/Berlin", "2026-10-25", "02:30:00", "2026-10-25T01:00:01Z", "missed"},
      {"America/New_York", "2026-03-08", "02:30:00", "2026-03-08T07:30:00Z", "pending"},
      {"America/New_York", "2026-03-08", "02:30:00", "2026-03-08T07:30:01Z", "missed"},
      {"America/New_York", "2026-11-01", "01:30:00", "2026-11-01T06:00:00Z", "pending"},
      {"America/New_York", "2026-11-01", "01:30:00", "2026-11-01T06:00:01Z", "missed"},
  };
  for (const auto& c : cases) {
    // Rows with a zone run under that zone alone, since their UTC instants hold nowhere else.
    // Tokyo has no clock changes and runs just the first row.
    if (*c.zone != '\0' && GetParam() != c.zone) continue;
    SCOPED_TRACE(std::string(c.date) + " " + c.time + " at " + c.now);
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM recurrence_rules").has_value());
    RuleSpec rule;
    rule.time_of_day = c.time;
    add_rule(rule);
    add_occurrence(kRule, c.date, std::string(c.time));
    // Without a UTC instant: the local minute after start plus 30 minutes.
    m_env.clock().set_now(*c.now != '\0' ? utc(c.now) : local("2025-03-14 09:30:00"));
    ASSERT_TRUE(database::mark_missed_occurrences(*m_pool, m_env.clock()).has_value());
    EXPECT_EQ(one(*m_pool, "SELECT status FROM task_occurrences"), c.expected);
    // The row without an instant covers both sides of the limit by itself: pending at 09:30:00,
    // then missed one second later. This shows that "09:00" is really read as a time and isn't
    // passed over like an untimed row.
    if (*c.now == '\0') {
      m_env.clock().set_now(local("2025-03-14 09:30:01"));
      ASSERT_EQ(database::mark_missed_occurrences(*m_pool, m_env.clock()).value_or(-1), 1);
    }
  }
}

TEST_P(RecurrenceQueriesStatus, CompleteThenSkip) {
  RuleSpec rule;
  rule.start_date = "2025-03-14";
  rule.time_of_day = "09:00:00";
  add_rule(rule);
  // Zero days ahead creates today's row alone, and its id is known in advance from the rule id and
  // the date.
  ASSERT_EQ(generate(0).value_or(-1), 1);
  const util::Uuid id = uuid("7e30e030-b5f4-5326-ad1f-353c66c3912a");
  // Compared as exact text, so key order counts: the keys are alphabetical. Absent values are
  // written as null, and the instant given with "Z" comes out with "+00:00".
  const std::string completed_payload =
      R"({"completed_at":"2025-03-14T13:05:00+00:00","id":"7e30e030-b5f4-5326-ad1f-353c66c3912a",)"
      R"("recurrence_id":"11111111-2222-3333-4444-555555555555","scheduled_date":"2025-03-14",)"
      R"("skipped_reason":null,"status":"completed"})";

  auto first = database::update_occurrence_status(*m_pool, id, OccurrenceStatus::Completed,
                                                  utc("2025-03-14T13:05:00Z"), std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(*first);
  EXPECT_EQ(
      queue(),
      (std::vector<std::string>{"task_occurrence|7e30e030-b5f4-5326-ad1f-353c66c3912a|update|" +
                                completed_payload}));

  // Completing again is a success that returns false. The first completion time stays, and the
  // queued change isn't rewritten with the later 14:00.
  auto second = database::update_occurrence_status(*m_pool, id, OccurrenceStatus::Completed,
                                                   utc("2025-03-14T14:00:00Z"), std::nullopt);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_FALSE(*second);
  EXPECT_EQ(one(*m_pool, "SELECT completed_at FROM task_occurrences"), "2025-03-14T13:05:00+00:00");
  EXPECT_EQ(queue().size(), 1u);
  EXPECT_EQ(one(*m_pool, "SELECT data FROM sync_queue"), completed_payload);

  // A skip overwrites all three columns; its change replaces the queued one.
  auto skipped = database::update_occurrence_status(*m_pool, id, OccurrenceStatus::Skipped,
                                                    std::nullopt, "travelling");
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message;
  EXPECT_TRUE(*skipped);
  auto connection = m_pool->acquire();
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(rows(**connection, "SELECT status, completed_at, skipped_reason FROM task_occurrences"),
            (std::vector<std::string>{"skipped|NULL|travelling"}));
  // A list with one element also proves that the queue still holds a single entry for this
  // occurrence after two real changes.
  EXPECT_EQ(
      rows(**connection, "SELECT data FROM sync_queue"),
      (std::vector<std::string>{
          R"({"completed_at":null,"id":"7e30e030-b5f4-5326-ad1f-353c66c3912a",)"
          R"("recurrence_id":"11111111-2222-3333-4444-555555555555","scheduled_date":"2025-03-14",)"
          R"("skipped_reason":"travelling","status":"skipped"})"}));
}

TEST_P(RecurrenceQueriesStatus, AMissingOccurrenceChangesNothing) {
  // An unknown id gives false and not an error, and queues nothing, so no change is sent for a row
  // that doesn't exist here.
  auto changed = database::update_occurrence_status(
      *m_pool, uuid("99999999-0000-4000-8000-000000000000"), OccurrenceStatus::Completed,
      utc("2025-03-14T13:05:00Z"), std::nullopt);
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
  EXPECT_FALSE(*changed);
  EXPECT_TRUE(queue().empty());
}

// The window excludes its early edge and includes now. At 09:02:00 a start at 08:57:00 is out,
// 08:57:01 and 09:02:00 are in, and 09:02:01 is still in the future. Results come in order of
// start, whatever the order of insertion.
TEST_P(RecurrenceQueriesDueNow, WindowOfFiveMinutes) {
  const struct {
    std::string label;
    std::string now;
    // The last case adds rows with similar clock times on the wrong day, such as 00:01 on the 14th
    // and 23:58 on the 15th. Comparing times without their dates would let these through.
    std::vector<std::string> scheduled;  // "YYYY-MM-DD HH:MM:SS"
    std::vector<std::string> listed;
  } cases[] = {
      {"edges",
       "2025-03-14 09:02:00",
       {"2025-03-14 09:02:01", "2025-03-14 09:02:00", "2025-03-14 08:57:01", "2025-03-14 08:57:00"},
       {"2025-03-14 08:57:01", "2025-03-14 09:02:00"}},
      {"at midnight",
       "2025-03-15 00:00:00",
       {"2025-03-15 00:00:00", "2025-03-14 23:55:00", "2025-03-14 23:55:01"},
       {"2025-03-14 23:55:01", "2025-03-15 00:00:00"}},
      {"across midnight, in date order",
       "2025-03-15 00:02:00",
       {"2025-03-15 00:01:00", "2025-03-14 23:58:00", "2025-03-14 00:01:00", "2025-03-15 23:58:00",
        "2025-03-13 23:58:00"},
       {"2025-03-14 23:58:00", "2025-03-15 00:01:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM recurrence_rules").has_value());
    // Splits at the same fixed positions as local(): the date before the space, the time after it.
    for (const auto& s : c.scheduled) add_timed(s.substr(0, 10), s.substr(11));
    m_env.clock().set_now(local(c.now));

    auto due = database::get_pending_occurrences_due_now(*m_pool, m_env.clock());
    ASSERT_TRUE(due.has_value()) << due.error().message;
    std::vector<std::string> listed;
    for (const auto& [occurrence, title, at] : *due) {
      ASSERT_TRUE(occurrence.scheduled_time.has_value());
      // Rebuilds the form used in the table, so that a failure prints readable times.
      listed.push_back(util::format_date(occurrence.scheduled_date) + " " +
                       util::format_time(*occurrence.scheduled_time));
      // No exception title was given, so the title comes from the template task.
      EXPECT_EQ(title, "Stretch");
    }
    EXPECT_EQ(listed, c.listed);
  }
}

// The five minutes are real time: a start the clock skips is due from the jump, one it shows
// twice only at its first showing.
TEST_P(RecurrenceQueriesDueNow, AcrossClockChangesOnInstants) {
  // In Berlin on 2026-03-29 a start at 02:30 is due from the jump at 01:00 UTC and drops out at
  // 01:05. A start at 01:58 is 00:58 UTC, so it is listed at 01:01 UTC, three minutes later,
  // although the wall clock then shows 03:01. On 2026-10-25 the clock shows 02:32 twice, and the
  // start is listed at the first, 00:32 UTC, but not at 01:32. The Tokyo rows fall on a UTC date
  // or time far from the local one.
  const struct {
    const char* zone;
    const char* date;
    const char* time;
    const char* now;  // UTC
    const char* due;  // UTC; empty: not listed
  } cases[] = {
      {"Europe/Berlin", "2026-03-29", "02:30:00", "2026-03-29T00:59:59Z", ""},
      {"Europe/Berlin", "2026-03-29", "02:30:00", "2026-03-29T01:00:00Z", "2026-03-29T01:00:00Z"},
      {"Europe/Berlin", "2026-03-29", "02:30:00", "2026-03-29T01:04:59Z", "2026-03-29T01:00:00Z"},
      {"Europe/Berlin", "2026-03-29", "02:30:00", "2026-03-29T01:05:00Z", ""},
      {"Europe/Berlin", "2026-03-29", "01:58:00", "2026-03-29T01:01:00Z", "2026-03-29T00:58:00Z"},
      {"Europe/Berlin", "2026-10-25", "02:30:00", "2026-10-25T00:32:00Z", "2026-10-25T00:30:00Z"},
      {"Europe/Berlin", "2026-10-25", "02:30:00", "2026-10-25T01:32:00Z", ""},
      {"America/New_York", "2026-03-08", "02:30:00", "2026-03-08T07:00:00Z",
       "2026-03-08T07:00:00Z"},
      {"America/New_York", "2026-03-08", "02:30:00", "2026-03-08T07:05:00Z", ""},
      {"America/New_York", "2026-11-01", "01:30:00", "2026-11-01T05:32:00Z",
       "2026-11-01T05:30:00Z"},
      {"America/New_York", "2026-11-01", "01:30:00", "2026-11-01T06:32:00Z", ""},
      {"Asia/Tokyo", "2026-03-01", "00:00:00", "2026-02-28T15:02:00Z", "2026-02-28T15:00:00Z"},
      {"Asia/Tokyo", "2026-02-28", "23:58", "2026-02-28T15:02:00Z", "2026-02-28T14:58:00Z"},
  };
  for (const auto& c : cases) {
    // Each row applies to its own zone, so a zone name missing from kZones would leave its rows
    // unchecked without any failure.
    if (GetParam() != c.zone) continue;
    SCOPED_TRACE(std::string(c.date) + " " + c.time + " at " + c.now);
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM recurrence_rules").has_value());
    add_timed(c.date, c.time);
    m_env.clock().set_now(utc(c.now));
    auto due = database::get_pending_occurrences_due_now(*m_pool, m_env.clock());
    ASSERT_TRUE(due.has_value()) << due.error().message;
    if (*c.due == '\0') {
      EXPECT_TRUE(due->empty());
      continue;
    }
    ASSERT_EQ(due->size(), 1u);
    // The reported instant is the start itself, or the jump for a skipped start, and not the time
    // at which the list was read.
    EXPECT_EQ((*due)[0].due, utc(c.due));
  }
}

TEST_P(RecurrenceQueriesDueNow, OnlyPendingTimedOccurrencesWithTheirTitles) {
  const std::string plain = add_timed("2025-03-14", "09:00:00");
  const std::string renamed = add_timed("2025-03-14", "09:01:00", "Long stretch");
  add_timed("2025-03-14", "09:01:30");
  // Picks out one row by its time, 09:01:30. That start lies inside the window, so its status is
  // what keeps it off the list.
  ASSERT_TRUE(exec(*m_pool,
                   "UPDATE task_occurrences SET status = 'completed' WHERE scheduled_time = "
                   "'09:01:30'")
                  .has_value());
  add_rule(RuleSpec{});
  add_occurrence(kRule, "2025-03-14", std::nullopt);  // untimed: never due
  {
    // An occurrence whose rule is gone, as a pull with foreign keys off could leave it.
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    // SQLite holds this setting per connection, so the insert must use the same connection. It
    // also has no effect inside an open transaction.
    ASSERT_TRUE((*connection)->exec("PRAGMA foreign_keys = OFF").has_value());
    // Pending by default and due at 09:01:45, inside the window, so the missing rule is what
    // leaves it out.
    ASSERT_TRUE(database::execute(**connection,
                                  "INSERT INTO task_occurrences (id, recurrence_id, "
                                  "scheduled_date, scheduled_time) VALUES (?, ?, ?, ?)",
                                  util::to_string(util::uuid_v4()),
                                  "99999999-0000-4000-8000-000000000000", "2025-03-14", "09:01:45")
                    .has_value());
    // Must be switched back on before the connection returns to the pool; otherwise a later user
    // of it would work without foreign key checks.
    ASSERT_TRUE((*connection)->exec("PRAGMA foreign_keys = ON").has_value());
  }
  m_env.clock().set_now(local("2025-03-14 09:02:00"));

  auto due = database::get_pending_occurrences_due_now(*m_pool, m_env.clock());
  ASSERT_TRUE(due.has_value()) << due.error().message;
  // Two of the five rows remain; the completed, the untimed and the orphaned one are left out
  // without an error.
  ASSERT_EQ(due->size(), 2u);
  EXPECT_EQ(util::to_string((*due)[0].occurrence.id), plain);
  EXPECT_EQ((*due)[0].title, "Stretch");
  EXPECT_EQ((*due)[0].occurrence.status, OccurrenceStatus::Pending);
  EXPECT_EQ((*due)[0].due, local("2025-03-14 09:00:00"));
  EXPECT_EQ(util::to_string((*due)[1].occurrence.id), renamed);
  // A title set on the occurrence takes the place of the template task's "Stretch", and it also
  // stays readable in the occurrence itself.
  EXPECT_EQ((*due)[1].title, "Long stretch");
  EXPECT_EQ((*due)[1].occurrence.exception_title, "Long stretch");
}

TEST_P(RecurrenceQueriesDueNow, AnUnreadableRowFailsTheList) {
  add_timed("2025-03-14", "09:00:00");
  // "yes" can't be converted to a number, so SQLite stores it as TEXT in the INTEGER column and
  // decoding fails.
  ASSERT_TRUE(exec(*m_pool, "UPDATE task_occurrences SET is_exception = 'yes'").has_value());
  m_env.clock().set_now(local("2025-03-14 09:02:00"));
  auto due = database::get_pending_occurrences_due_now(*m_pool, m_env.clock());
  // One bad row fails the whole call, where get_recurrence_rules leaves such a row out and returns
  // the rest.
  ASSERT_FALSE(due.has_value());
  EXPECT_EQ(due.error().message,
            "error occurred while decoding column \"is_exception\": mismatched types; expected "
            "INTEGER, found TEXT");
}

// Two zones with clock changes and one without, on both sides of UTC. The names must match those
// in the clock-change tables exactly. TodayIsTheLocalDate takes any name that doesn't start with
// "America/" as east of UTC, so adding another western zone means changing that test.
const auto kZones = ::testing::Values("America/New_York", "Europe/Berlin", "Asia/Tokyo");
INSTANTIATE_TEST_SUITE_P(Zones, RecurrenceQueriesRead, kZones, zone_label);
INSTANTIATE_TEST_SUITE_P(Zones, RecurrenceQueriesGenerate, kZones, zone_label);
INSTANTIATE_TEST_SUITE_P(Zones, RecurrenceQueriesMissed, kZones, zone_label);
INSTANTIATE_TEST_SUITE_P(Zones, RecurrenceQueriesStatus, kZones, zone_label);
INSTANTIATE_TEST_SUITE_P(Zones, RecurrenceQueriesDueNow, kZones, zone_label);

}  // namespace
}  // namespace lumenwick::test

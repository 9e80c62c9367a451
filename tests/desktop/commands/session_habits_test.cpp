// The session habits the trophies count, through the production registry on a real encrypted
// database, in three zones: a fixed table of the rules (early and late hours, the logical day,
// rest and creative minutes), and generated histories across midnight and both clock changes
// where the command must give what counting the full session and task lists gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/database/tasks.hpp"
#include "core/models/enums.hpp"
#include "core/models/task.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Wall time as the zone reads it, "YYYY-MM-DD hh:mm", to the instant.
util::Instant local_at(const std::string& text) {
  std::tm fields{};
  // Minus one leaves mktime to work out whether daylight saving is in force on that date. A fixed
  // 0 or 1 would move the instant by an hour for part of the year in zones that change their
  // clocks.
  fields.tm_isdst = -1;
  EXPECT_EQ(sscanf(text.c_str(), "%d-%d-%d %d:%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                   &fields.tm_hour, &fields.tm_min),
            5)
      << text;
  // tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. mktime then reads
  // the fields in the process's own zone, so one text is a different instant under each zone
  // tested.
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

std::string quoted(util::Instant t) {
  return "'" + util::format_instant(t, util::Suffix::PlusZero) + "'";
}

// The count as the trophy page made it from the full lists: each ended session's start read to
// the millisecond, its local hour, its day moved back one when it started before 04:00, its
// task's category lower-cased.
json count_from_lists(const json& sessions, const json& tasks) {
  std::map<std::string, std::string> categories;
  for (const json& t : tasks) {
    // A missing category and a null one both end as the empty string, which is neither rest nor
    // creative.
    std::string category = t.value("category", json()).is_string() ? t["category"].get<std::string>() : "";
    std::transform(category.begin(), category.end(), category.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    categories[t["id"].get<std::string>()] = category;
  }
  bool early = false;
  bool night = false;
  std::int64_t rest = 0;
  std::int64_t creative = 0;
  std::set<std::string> days;
  for (const json& s : sessions) {
    if (!s["startedAt"].is_string() || !s["endedAt"].is_string()) continue;
    auto start = util::parse_instant(s["startedAt"].get<std::string>());
    auto end = util::parse_instant(s["endedAt"].get<std::string>());
    if (!start || !end) continue;
    // Both ends lose their microseconds before the subtraction, which can change the minute count:
    // 10:00:00.000900 to 10:30:00.000100 is 30 whole minutes this way, but 29 if the raw instants
    // were subtracted first.
    const auto start_ms = std::chrono::floor<std::chrono::milliseconds>(*start);
    const auto end_ms = std::chrono::floor<std::chrono::milliseconds>(*end);
    const util::LocalDateTime local = util::to_local(start_ms);
    const int hour = local.time().hour;
    // Hours 0 to 3 are early as well, so a start at 02:30 sets this flag even though its day is
    // the one before.
    early = early || hour < 8;
    night = night || hour >= 22;
    // The four hours come off the wall time, not the instant, so a clock change cannot move the
    // 04:00 boundary. In New York 2024-03-10 04:30 becomes 00:30 and stays on the 10th, while four
    // elapsed hours earlier it was 23:30 on the 9th.
    const auto moved = std::chrono::floor<std::chrono::days>(local.wall - 4h);
    days.insert(util::format_date(util::Date{std::chrono::sys_days{moved.time_since_epoch()}}));
    const std::string task = s["taskId"].is_string() ? s["taskId"].get<std::string>() : "";
    // A session with no task, or with one the list lacks, adds to neither rest nor creative but
    // has already counted towards the flags and the days.
    const auto found = categories.find(task);
    const std::string category = found == categories.end() ? "" : found->second;
    if (category == "rest") ++rest;
    if (category == "creative") {
      const auto whole = std::chrono::floor<std::chrono::minutes>(end_ms - start_ms).count();
      // Paused seconds round down to minutes below zero too, where plain division would round
      // towards zero: 779 gives 12, -1 gives -1 and -61 gives -2. A negative pause therefore adds
      // to the creative minutes.
      const std::int64_t paused_seconds = s["pausedDurationSeconds"].get<std::int64_t>();
      const std::int64_t paused =
          paused_seconds >= 0 ? paused_seconds / 60 : -((-paused_seconds + 59) / 60);
      // The floor of 0 is applied to each session, so one with too long a pause cannot take
      // minutes from the others.
      creative += std::max<std::int64_t>(0, whole - paused);
    }
  }
  return {{"early", early},
          {"night", night},
          {"restCount", rest},
          {"creativeMinutes", creative},
          {"daysActive", static_cast<std::int64_t>(days.size())}};
}

// The parameter is the zone name. Tests write rows straight into the pool and read them back
// through the commands, which share that same pool.
class SessionHabits : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    m_env.clock().set_now(local_at("2024-12-01 12:00"));
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
    ASSERT_TRUE(m_harness.app().manage_shared(m_pool));
  }

  // The assertion is fatal only inside this function: a failed statement is reported with its SQL,
  // and the calling test goes on.
  void run(const std::string& sql) {
    auto done = exec(*m_pool, sql);
    ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << sql;
  }

  // Returns the new task's id as text, ready for `session`. Because it returns a value it can only
  // use EXPECT, as ASSERT needs a void function.
  std::string task(std::optional<models::TaskCategory> category,
                   const std::optional<util::Uuid>& parent = std::nullopt) {
    models::Task t;
    t.id = util::uuid_v4();
    t.title = "Task";
    t.status = models::TaskStatus::Inbox;
    t.created_at = local_at("2024-01-01 12:00");
    t.category = category;
    t.parent_id = parent;
    auto done = database::create_task(*m_pool, t);
    EXPECT_TRUE(done.has_value()) << done.error().message;
    return util::to_string(t.id);
  }

  // `end` none for a running session.
  void session(util::Instant start, std::optional<util::Instant> end, std::int64_t paused_seconds,
               const std::string& task_id = "") {
    // Plain SQL stores the values as given, negative pauses among them. An empty task id becomes
    // NULL, and the 25-minute target plays no part in the counts.
    run("INSERT INTO focus_sessions (id, task_id, started_at, ended_at, paused_duration_seconds, "
        "target_duration_minutes) VALUES ('" +
        util::to_string(util::uuid_v4()) + "', " + (task_id.empty() ? "NULL" : "'" + task_id + "'") +
        ", " + quoted(start) + ", " + (end ? quoted(*end) : "NULL") + ", " +
        std::to_string(paused_seconds) + ", 25)");
  }

  // Gives the value under "ok". An answer without it records a failure and yields null, so the
  // comparison in the test fails too.
  json ok(const std::string& name) {
    const auto reply = m_harness.call(name, json::object());
    const json answer = json::parse(reply.answer);
    EXPECT_TRUE(answer.contains("ok")) << name << ": " << reply.answer;
    return answer.value("ok", json());
  }

  // Members are built in this order and destroyed in reverse: the zone comes first, and the
  // environment must precede the harness, which takes its store.
  const ScopedTz m_tz{GetParam()};
  DatabaseEnv m_env;
  CommandHarness m_harness{desktop::production_command_services(m_env.store())};
  std::shared_ptr<database::Pool> m_pool;
};

TEST_P(SessionHabits, AnEmptyHistoryCountsNothing) {
  EXPECT_EQ(ok("get_session_habits"),
            (json{{"early", false}, {"night", false}, {"restCount", 0}, {"creativeMinutes", 0},
                  {"daysActive", 0}}));
}

TEST_P(SessionHabits, EachRuleCountsWhatItShould) {
  const std::string rest = task(models::TaskCategory::Rest);
  const std::string creative = task(models::TaskCategory::Creative);
  const std::string work = task(models::TaskCategory::Work);
  struct Case {
    const char* what;
    std::vector<const char*> starts;  // local wall times, each a 30-minute ended session
    std::string task_id;
    std::int64_t paused = 0;
    json expected;
  };
  // Only the keys a case lists are compared. The start alone decides early and late, so the 21:59
  // session that ends at 22:29 is not late. With 779 paused seconds the creative answer is 30 - 12
  // = 18; taking the seconds off before rounding would give 17.
  const std::vector<Case> cases = {
      {"07:59 is early, 08:00 and 21:59 are neither",
       {"2024-06-03 07:59", "2024-06-03 08:00", "2024-06-03 21:59"},
       work,
       0,
       {{"early", true}, {"night", false}, {"daysActive", 1}}},
      {"22:00 is late", {"2024-06-03 22:00"}, "", 0, {{"early", false}, {"night", true}}},
      {"02:30 belongs to the day before, 04:00 to its own",
       {"2024-06-03 20:00", "2024-06-04 02:30", "2024-06-04 04:00"},
       "",
       0,
       {{"daysActive", 2}}},
      {"rest sessions count one each", {"2024-06-03 10:00", "2024-06-05 10:00"}, rest, 0,
       {{"restCount", 2}, {"creativeMinutes", 0}}},
      {"creative minutes are whole minutes less whole paused minutes",
       {"2024-06-03 10:00"},
       creative,
       12 * 60 + 59,
       {{"restCount", 0}, {"creativeMinutes", 30 - 12}}},
      {"pauses longer than the session give 0, not less",
       {"2024-06-03 10:00"},
       creative,
       40 * 60,
       {{"creativeMinutes", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tasks stay, but the sessions of the last case would add to this one's counts.
    run("DELETE FROM focus_sessions");
    for (const char* start : c.starts)
      session(local_at(start), local_at(start) + 30min, c.paused, c.task_id);
    // A running session counts for nothing.
    session(local_at("2024-06-10 23:00"), std::nullopt, 0, creative);
    // Were the running session counted, it would set the late flag and add a day, which breaks the
    // first case's expected false and 1.
    const json got = ok("get_session_habits");
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(got[key], value) << key;
  }
}

TEST_P(SessionHabits, AgreesWithCountingTheFullListsOverGeneratedHistories) {
  std::vector<std::string> task_ids = {task(models::TaskCategory::Rest),
                                       task(models::TaskCategory::Creative),
                                       task(models::TaskCategory::Work), task(std::nullopt)};
  // The subtask is creative under a work parent, so the counts differ if a session is credited to
  // the parent's category.
  const auto parent = util::parse_uuid(task_ids[2]);
  ASSERT_TRUE(parent);
  task_ids.push_back(task(models::TaskCategory::Creative, *parent));  // a subtask
  // A category stored in another case is no category the list knows.
  const std::string odd = task(models::TaskCategory::Rest);
  // create_task takes an enum value, so this spelling has to be written by SQL.
  run("UPDATE tasks SET category = 'REST' WHERE id = '" + odd + "'");
  task_ids.push_back(odd);

  // Days around midnight and both clock changes of the zones under test.
  const std::vector<const char*> days = {"2024-03-09", "2024-03-10", "2024-03-11", "2024-03-30",
                                         "2024-03-31", "2024-04-01", "2024-10-26", "2024-10-27",
                                         "2024-10-28", "2024-11-02", "2024-11-03", "2024-11-04",
                                         "2024-12-31", "2025-01-01"};
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    run("DELETE FROM focus_sessions");
    // The seed is fixed and traced, so a failing history can be generated again. Each has 20 to 79
    // sessions.
    std::mt19937 random(seed * 7919u);
    const int count = 20 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      const std::string day = days[random() % days.size()];
      char wall[8];
      snprintf(wall, sizeof wall, "%02u:%02u", static_cast<unsigned>(random() % 24),
               static_cast<unsigned>(random() % 60));
      // The added parts stay within the chosen minute, and the microseconds give the rounding to
      // milliseconds something to drop.
      const util::Instant start = local_at(day + " " + wall) +
                                  std::chrono::milliseconds(random() % 60'000) +
                                  std::chrono::microseconds(random() % 1000);
      const auto length = std::chrono::milliseconds(random() % (150 * 60'000));
      // From -60 to 3539 seconds, so both branches of the pause rounding are reached.
      const std::int64_t paused = static_cast<std::int64_t>(random() % 3600) - 60;
      const std::string task_id = random() % 5 == 0 ? "" : task_ids[random() % task_ids.size()];
      session(start, random() % 9 == 0 ? std::nullopt : std::optional(start + length), paused,
              task_id);
    }
    const json sessions = ok("get_focus_sessions");
    ASSERT_TRUE(sessions.is_array());
    // Two empty histories would agree without testing anything.
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(ok("get_session_habits"), count_from_lists(sessions, ok("get_tasks")));
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, SessionHabits,
                         ::testing::Values("America/New_York", "Europe/Berlin", "Asia/Tokyo"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // America/New_York becomes America_New_York.
                           std::replace(name.begin(), name.end(), '/', '_');
                           return name;
                         });

}  // namespace
}  // namespace lumenwick::test

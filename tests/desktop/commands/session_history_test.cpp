// The history's reads through the production registry on a real encrypted database, in three
// zones: the habits the trophies count (a table of the rules: early and late hours, the logical
// day, rest and creative minutes), the session list's windows and totals, and the calendar's
// tasks of a date range, each over generated histories across midnight and both clock changes,
// where the command must give what the full session and task lists gave the page.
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
#include <tuple>
#include <utility>
#include <vector>

#include "core/database/tasks.hpp"
#include "core/models/enums.hpp"
#include "core/models/task.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "tests/desktop/commands/zoned_command_env.hpp"

namespace lumenwick::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The count as the trophy page made it from the full lists: each ended session's start read to
// the millisecond, its local hour, its day moved back one when it started before 04:00, its
// task's category lower-cased.
json count_from_lists(const json& sessions, const json& tasks) {
  // Maps each task id to its lower-cased category, so the session loop needs one lookup per
  // session. Tasks without a category are entered with an empty string.
  std::map<std::string, std::string> categories;
  for (const json& t : tasks) {
    std::string category =
        t.value("category", json()).is_string() ? t["category"].get<std::string>() : "";
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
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
    // Reading with a null default treats an absent key like a null one; operator[] on a const
    // object requires the key to exist. A session without an end is still running and adds to no
    // figure, not even the day count.
    if (!s.value("startedAt", json()).is_string() || !s.value("endedAt", json()).is_string())
      continue;
    auto start = util::parse_instant(s.value("startedAt", json()).get<std::string>());
    auto end = util::parse_instant(s.value("endedAt", json()).get<std::string>());
    if (!start || !end) continue;
    // Flooring comes before both the local hour and the length, so every figure rests on the same
    // millisecond values.
    const auto start_ms = std::chrono::floor<std::chrono::milliseconds>(*start);
    const auto end_ms = std::chrono::floor<std::chrono::milliseconds>(*end);
    const util::LocalDateTime local = util::to_local(start_ms);
    const int hour = local.time().hour;
    early = early || hour < 8;
    night = night || hour >= 22;
    // Shifting the wall time by four hours lets a plain floor to days find the logical day:
    // 2024-06-04 02:30 becomes 22:30 on the 3rd, and 04:00 becomes 00:00 on the 4th.
    const auto moved = std::chrono::floor<std::chrono::days>(local.wall - 4h);
    // The local day number is only relabelled as sys_days to fit the date type, with no zone
    // conversion. The set keeps sessions of one logical day from counting twice.
    days.insert(util::format_date(util::Date{std::chrono::sys_days{moved.time_since_epoch()}}));
    const std::string task =
        s.value("taskId", json()).is_string() ? s.value("taskId", json()).get<std::string>() : "";
    const auto found = categories.find(task);
    const std::string category = found == categories.end() ? "" : found->second;
    if (category == "rest") ++rest;
    if (category == "creative") {
      const auto whole = std::chrono::floor<std::chrono::minutes>(end_ms - start_ms).count();
      const std::int64_t paused_seconds =
          s.value("pausedDurationSeconds", json()).get<std::int64_t>();
      // Rounds down on both sides of zero: 59 gives 0, 60 gives 1, and both -1 and -60 give -1.
      // The generated pauses start at -60, so the second branch is used.
      const std::int64_t paused =
          paused_seconds >= 0 ? paused_seconds / 60 : -((-paused_seconds + 59) / 60);
      // Clamped before it is added, so a 30-minute session paused for 40 adds 0 rather than taking
      // 10 from the total.
      creative += std::max<std::int64_t>(0, whole - paused);
    }
  }
  return {{"early", early},
          {"night", night},
          {"restCount", rest},
          {"creativeMinutes", creative},
          {"daysActive", static_cast<std::int64_t>(days.size())}};
}

// Adds task and session builders to the zoned environment. Rows go in through the pool and are
// read through the commands, so the tests compare stored data with the answers.
class SessionHistory : public ZonedCommandEnv {
 protected:
  void SetUp() override { open_at("2024-12-01 12:00"); }

  std::string task(std::optional<models::TaskCategory> category,
                   const std::optional<util::Uuid>& parent = std::nullopt) {
    models::Task t;
    t.id = util::uuid_v4();
    t.title = "Task";
    t.status = models::TaskStatus::Inbox;
    t.created_at = local_at("2024-01-01 12:00");
    t.category = category;
    t.parent_id = parent;
    // The row is written below the command layer, so building the data does not depend on the
    // commands under test. A failure is recorded, but the id is still returned.
    auto done = database::create_task(*m_pool, t);
    EXPECT_TRUE(done.has_value()) << done.error().message;
    return util::to_string(t.id);
  }

  // `end` none for a running session.
  void session(util::Instant start, std::optional<util::Instant> end, std::int64_t paused_seconds,
               const std::string& task_id = "") {
    // The statement is joined from text: a missing end or an empty task id must become a bare
    // NULL, while present values carry their own quotes.
    run("INSERT INTO focus_sessions (id, task_id, started_at, ended_at, paused_duration_seconds, "
        "target_duration_minutes) VALUES ('" +
        util::to_string(util::uuid_v4()) + "', " +
        (task_id.empty() ? "NULL" : "'" + task_id + "'") + ", " + quoted(start) + ", " +
        (end ? quoted(*end) : "NULL") + ", " + std::to_string(paused_seconds) + ", 25)");
  }

  // Sessions over the days around midnight and the clock changes, some running, some on tasks.
  void generate(unsigned seed, const std::vector<std::string>& task_ids) {
    // The last three days fall within a week of the fixture's clock, so the 7-day window has
    // sessions to find. A start later than noon on 2024-12-01 lies after that clock, and the
    // windows have no upper limit to drop it.
    static const std::vector<const char*> days = {
        "2024-03-09", "2024-03-10", "2024-03-11", "2024-03-30", "2024-03-31",
        "2024-04-01", "2024-10-26", "2024-10-27", "2024-10-28", "2024-11-02",
        "2024-11-03", "2024-11-04", "2024-11-27", "2024-11-30", "2024-12-01"};
    // Each call replaces the whole history, so seeds do not build on one another. Tasks are left
    // in place because their ids are passed in.
    run("DELETE FROM focus_sessions");
    std::mt19937 random(seed * 7919u);
    const int count = 20 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      const std::string day = days[random() % days.size()];
      char wall[8];
      snprintf(wall, sizeof wall, "%02u:%02u", static_cast<unsigned>(random() % 24),
               static_cast<unsigned>(random() % 60));
      // Some sessions start together, to the millisecond.
      const util::Instant start =
          local_at(day + " " + wall) +
          (i % 7 == 0 ? 0ms : std::chrono::milliseconds(random() % 60'000)) +
          std::chrono::microseconds(random() % 1000);
      // Under 150 minutes and possibly 0, so pauses of up to 3539 seconds are sometimes longer
      // than the session itself.
      const auto length = std::chrono::milliseconds(random() % (150 * 60'000));
      const std::int64_t paused = static_cast<std::int64_t>(random() % 3600) - 60;
      // The empty check must come first: it keeps the modulo from dividing by zero. About one
      // session in five has no task even when there are some.
      const std::string task_id =
          task_ids.empty() || random() % 5 == 0 ? "" : task_ids[random() % task_ids.size()];
      session(start, random() % 9 == 0 ? std::nullopt : std::optional(start + length), paused,
              task_id);
    }
  }
};

TEST_P(SessionHistory, AnEmptyHistoryCountsNothing) {
  EXPECT_EQ(ok("get_session_habits"), (json{{"early", false},
                                            {"night", false},
                                            {"restCount", 0},
                                            {"creativeMinutes", 0},
                                            {"daysActive", 0}}));
}

TEST_P(SessionHistory, EachRuleCountsWhatItShould) {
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
  // Each case isolates one rule, and keys it leaves out are not compared. 20:00 and 02:30 fall on
  // one logical day and 04:00 on the next, hence 2. A pause of 12:59 takes off 12 minutes, leaving
  // 18.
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
      {"rest sessions count one each",
       {"2024-06-03 10:00", "2024-06-05 10:00"},
       rest,
       0,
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
    run("DELETE FROM focus_sessions");
    for (const char* start : c.starts)
      session(local_at(start), local_at(start) + 30min, c.paused, c.task_id);
    // A running session counts for nothing.
    session(local_at("2024-06-10 23:00"), std::nullopt, 0, creative);
    // The running session starts at 23:00 on a creative task, so counting it would show up in the
    // late flag and the number of days.
    const json got = ok("get_session_habits");
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(got[key], value) << key;
  }
}

TEST_P(SessionHistory, AgreesWithCountingTheFullListsOverGeneratedHistories) {
  std::vector<std::string> task_ids = {task(models::TaskCategory::Rest),
                                       task(models::TaskCategory::Creative),
                                       task(models::TaskCategory::Work), task(std::nullopt)};
  // The third task is the work one. Its creative subtask shows whether a session is credited to
  // its own task's category or to the parent's.
  const auto parent = util::parse_uuid(task_ids[2]);
  ASSERT_TRUE(parent);
  task_ids.push_back(task(models::TaskCategory::Creative, *parent));  // a subtask
  // A category stored in another case is no category the list knows.
  const std::string odd = task(models::TaskCategory::Rest);
  // The enum cannot express this spelling, so it is put in by SQL. The command and the task list
  // must then treat the stored value alike.
  run("UPDATE tasks SET category = 'REST' WHERE id = '" + odd + "'");
  task_ids.push_back(odd);

  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    generate(seed, task_ids);
    const json sessions = ok("get_focus_sessions");
    ASSERT_TRUE(sessions.is_array());
    // With no sessions both sides would be all zeros and the comparison would prove nothing.
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(ok("get_session_habits"), count_from_lists(sessions, ok("get_tasks")));
  }
}

// The page's old filter over the full list: ended sessions begun at or after `from` (ms), newest
// first, ties in list order; and its summary of them.
json window_from_list(const json& sessions, std::optional<std::int64_t> from) {
  std::vector<std::pair<std::int64_t, json>> kept;
  for (const json& s : sessions) {
    // Running sessions are left out of the windows and totals, though the full list passed in may
    // hold them.
    if (!s.value("endedAt", json()).is_string()) continue;
    auto start = util::parse_instant(s.value("startedAt", json()).get<std::string>());
    if (!start || !util::parse_instant(s.value("endedAt", json()).get<std::string>())) continue;
    const std::int64_t ms =
        std::chrono::floor<std::chrono::milliseconds>(*start).time_since_epoch().count();
    // The bound is inclusive and compared in whole milliseconds: a start at .123900 counts as .123
    // and is kept when `from` ends in .123.
    if (from && ms < *from) continue;
    kept.emplace_back(ms, s);
  }
  // The sort has to be stable. Sessions that start in the same millisecond keep the order of the
  // full list, and the command has to return them in that order too.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  json out = json::array();
  for (auto& [ms, s] : kept) out.push_back(s);
  return out;
}

// Focus minutes of one session. It reads both instants without checking them, so it may only be
// given sessions that window_from_list has kept.
std::int64_t minutes_of(const json& s) {
  const auto ms = [](const json& text) {
    return std::chrono::floor<std::chrono::milliseconds>(
               *util::parse_instant(text.get<std::string>()))
        .time_since_epoch()
        .count();
  };
  // The pause comes off in milliseconds before rounding, unlike the creative minutes, which round
  // the pause on its own. For 30 minutes with 779 paused seconds, 1,021,000 ms remain, which is 17
  // minutes here and 18 there.
  const std::int64_t span = ms(s.value("endedAt", json())) - ms(s.value("startedAt", json())) -
                            s.value("pausedDurationSeconds", json()).get<std::int64_t>() * 1000;
  const std::int64_t whole = span >= 0 ? span / 60'000 : -((-span + 59'999) / 60'000);
  return std::max<std::int64_t>(0, whole);
}

TEST_P(SessionHistory, WindowsAndTotalsGiveWhatFilteringTheFullListGave) {
  const std::vector<std::string> task_ids = {task(models::TaskCategory::Work), task(std::nullopt)};
  // The same wall time SetUp passes to open_at; the windows below are measured back from it.
  const util::Instant now = local_at("2024-12-01 12:00");
  for (const unsigned seed : {5u, 6u, 7u}) {
    SCOPED_TRACE(seed);
    generate(seed, task_ids);
    // Asked without arguments this is the full list, running sessions included, and the expected
    // answer for every window is cut from it.
    const json all = ok("get_focus_sessions");
    // Week, month and all, as the page asks: `since` is now less whole days, in milliseconds.
    for (const std::optional<int> days : {std::optional<int>(7), std::optional<int>(30),
                                          std::optional<int>(300), std::optional<int>()}) {
      // Minus one in the trace stands for the case with no window.
      SCOPED_TRACE(days.value_or(-1));
      json body = json::object();
      std::optional<std::int64_t> from;
      if (days) {
        // A day here is exactly 24 hours, so in New York 30 days back crosses the November change
        // and lands at 13:00 on 2024-11-01. The added 123 ms make the text carry a fraction that
        // has to be read.
        const util::Instant since = now - std::chrono::days(*days) + 123ms;
        from = std::chrono::floor<std::chrono::milliseconds>(since).time_since_epoch().count();
        body["since"] = util::format_instant(std::chrono::floor<std::chrono::milliseconds>(since),
                                             util::Suffix::Z);
      }
      const json expected = window_from_list(all, from);
      // One session per page puts a boundary between every pair, 7 gives uneven pages, and 1000
      // holds the whole history, which has at most 79 sessions.
      for (const int page : {1, 7, 1000}) {
        json got = json::array();
        for (int offset = 0;; offset += page) {
          json asked = body;
          asked["offset"] = offset;
          asked["limit"] = page;
          const json part = ok("get_focus_sessions", asked);
          ASSERT_TRUE(part.is_array());
          for (const json& s : part) got.push_back(s);
          // A short page ends the walk. When the count is a multiple of the page size, one more
          // empty page is fetched: 14 sessions in sevens come as 7, 7 and 0.
          if (static_cast<int>(part.size()) < page) break;
        }
        // Order matters as well as content, so a session repeated or skipped between two pages
        // fails here.
        EXPECT_EQ(got, expected) << "pages of " << page;
      }
      // Each session is rounded down before the sum: two of 90 seconds give 2 minutes, not 3. The
      // totals take the same body as the list but no offset or limit, so they cover the whole
      // window.
      std::int64_t minutes = 0;
      for (const json& s : expected) minutes += minutes_of(s);
      EXPECT_EQ(ok("get_focus_session_totals", body),
                (json{{"count", expected.size()}, {"focusMinutes", minutes}}));
    }
  }
}

TEST_P(SessionHistory, AWindowOutsideItsBoundsIsRefused) {
  struct Case {
    json body;
    std::string error;
  };
  // The limit runs from 1 to 1000 and the offset starts at 0. These refusals are compared word for
  // word, so the messages are part of what is tested.
  for (const Case& c : std::vector<Case>{
           {{{"offset", -1}}, "Invalid offset: -1"},
           {{{"limit", 0}}, "Invalid limit: 0"},
           {{{"limit", 1001}}, "Invalid limit: 1001"},
           {{{"limit", -5}, {"offset", 0}}, "Invalid limit: -5"},
       }) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(err("get_focus_sessions", c.body), c.error);
  }
  // Unreadable arguments are refused by the registry before the body runs.
  for (const json& body :
       {json{{"since", "last week"}}, json{{"limit", "ten"}}, json{{"offset", 4294967296LL}}}) {
    // 4294967296 is one more than 32 bits can hold. For these bodies only the presence of an error
    // is checked, not its wording.
    SCOPED_TRACE(body.dump());
    EXPECT_FALSE(err("get_focus_sessions", body).empty());
  }
  EXPECT_FALSE(err("get_focus_session_totals", json{{"since", 12}}).empty());
  // The page's own instant text, to the millisecond, is read.
  EXPECT_EQ(ok("get_focus_sessions", {{"since", "2024-11-24T12:00:00.123Z"}, {"limit", 5}}),
            json::array());
  // This test stores no sessions, so a request that is accepted answers with an empty list or zero
  // totals.
  EXPECT_EQ(ok("get_focus_session_totals", {{"since", "2024-11-24T12:00:00.123Z"}}),
            (json{{"count", 0}, {"focusMinutes", 0}}));
  // The largest page and an offset past the end are fine.
  EXPECT_EQ(ok("get_focus_sessions", {{"limit", 1000}, {"offset", 2147483647}}), json::array());
  EXPECT_EQ(ok("get_focus_session_totals"), (json{{"count", 0}, {"focusMinutes", 0}}));
}

TEST_P(SessionHistory, TheCalendarsRangeGivesWhatGroupingEveryTaskByLocalDateGave) {
  // Pairs of neighbouring days sit on either side of the range edges asked for below, such as
  // 03-31 and 04-01, or 12-07 and 12-08, so a task dated one day off changes an answer.
  const std::vector<const char*> days = {"2024-03-09", "2024-03-10", "2024-03-11", "2024-03-31",
                                         "2024-04-01", "2024-10-26", "2024-10-27", "2024-10-31",
                                         "2024-11-01", "2024-11-03", "2024-12-07", "2024-12-08"};
  std::mt19937 random(4242u);
  std::vector<util::Uuid> parents;
  for (int i = 0; i < 160; ++i) {
    models::Task t;
    t.id = util::uuid_v4();
    t.title = "Task " + std::to_string(i);
    t.status = i % 3 == 0 ? models::TaskStatus::Done : models::TaskStatus::Scheduled;
    // Creation times are scattered over about 347 days, so the order of creation differs from the
    // order of insertion.
    t.created_at = local_at("2024-01-01 12:00") + std::chrono::minutes(random() % 500'000);
    // Every eighth task has no scheduled start, and a range must leave it out.
    if (i % 8 != 0) {
      char wall[8];
      // Around midnight most of all: 23:xx, 00:xx and a spread of other hours.
      const unsigned hour = random() % 3 == 0 ? 23u : random() % 3 == 0 ? 0u : random() % 24;
      snprintf(wall, sizeof wall, "%02u:%02u", hour, static_cast<unsigned>(random() % 60));
      t.scheduled_start = local_at(std::string(days[random() % days.size()]) + " " + wall) +
                          std::chrono::milliseconds(random() % 60'000);
    }
    if (!parents.empty() && i % 5 == 0) t.parent_id = parents[random() % parents.size()];
    auto done = database::create_task(*m_pool, t);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    // Only top-level tasks can become parents, so nesting stays one level deep. The first task
    // finds no parent yet and is top-level itself.
    if (!t.parent_id) parents.push_back(t.id);
  }
  const json all = ok("get_tasks");
  // Subtasks are in the full list too; without them the expected ranges would be too short.
  ASSERT_EQ(all.size(), 160u);
  // Filters the full list and keeps its order, so the command must match that order as well. Dates
  // in YYYY-MM-DD form sort as text in calendar order, and both ends are included.
  const auto expected = [&](const std::string& first, const std::string& last) {
    json out = json::array();
    for (const json& t : all) {
      if (!t.value("scheduledStart", json()).is_string()) continue;
      auto at = util::parse_instant(t.value("scheduledStart", json()).get<std::string>());
      if (!at) continue;
      const std::string date =
          util::format_date(util::local_date(std::chrono::floor<std::chrono::milliseconds>(*at)));
      if (date >= first && date <= last) out.push_back(t);
    }
    return out;
  };
  // A month as the calendar shows it, a 42-day grid across a clock change, single days.
  for (const auto& [first, last] :
       std::vector<std::pair<std::string, std::string>>{{"2024-03-01", "2024-03-31"},
                                                        {"2024-10-27", "2024-12-07"},
                                                        {"2024-03-10", "2024-03-10"},
                                                        {"2024-11-03", "2024-11-03"},
                                                        {"2024-12-08", "2024-12-08"},
                                                        {"2024-05-01", "2024-05-31"}}) {
    SCOPED_TRACE(first + " to " + last);
    const json got = ok("get_scheduled_tasks", {{"startDate", first}, {"endDate", last}});
    EXPECT_EQ(got, expected(first, last));
  }
  // May has no tasks and rightly expects an empty list; this makes sure the widest range was not
  // compared empty with empty.
  EXPECT_FALSE(expected("2024-10-27", "2024-12-07").empty());
}

TEST_P(SessionHistory, TheCalendarsRangeIsBounded) {
  // The first range runs backwards by one day. The second covers 63 days, both ends counted, as
  // 2024 is a leap year: 31 + 29 + 3.
  for (const auto& [first, last, error] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"2024-03-02", "2024-03-01", "Invalid date range: 2024-03-02 to 2024-03-01"},
           {"2024-01-01", "2024-03-03", "Invalid date range: 2024-01-01 to 2024-03-03"},
       }) {
    EXPECT_EQ(err("get_scheduled_tasks", {{"startDate", first}, {"endDate", last}}), error);
  }
  // One day shorter than the refused range, these 62 days are the longest accepted. No tasks are
  // stored, so the answer is empty.
  EXPECT_EQ(ok("get_scheduled_tasks", {{"startDate", "2024-01-01"}, {"endDate", "2024-03-02"}}),
            json::array());
  // A day that February lacks, a text that is no date, and a missing end are each refused; the
  // wording is left open.
  for (const json& body : {json{{"startDate", "2024-02-30"}, {"endDate", "2024-03-01"}},
                           json{{"startDate", "March"}, {"endDate", "2024-03-01"}},
                           json{{"startDate", "2024-03-01"}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_FALSE(err("get_scheduled_tasks", body).empty());
  }
}

// New York and Berlin change their clocks on different dates and Tokyo not at all, so each change
// date is also tested as an ordinary day elsewhere.
INSTANTIATE_TEST_SUITE_P(Zones, SessionHistory,
                         ::testing::Values("America/New_York", "Europe/Berlin", "Asia/Tokyo"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // A slash is not allowed in a test name, so Asia/Tokyo becomes
                           // Asia_Tokyo.
                           std::replace(name.begin(), name.end(), '/', '_');
                           return name;
                         });

}  // namespace
}  // namespace lumenwick::test

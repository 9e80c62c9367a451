// The welcome-back rule on its own: one Tick over a real encrypted database and a fake clock, in
// three local zones, across midnight and the clock changes.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database/tasks.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/reminders/rules.hpp"
#include "desktop/services/reminders/service.hpp"
#include "desktop/services/reminders/state.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using desktop::services::reminders::check_return_nudge;
using desktop::services::reminders::PauseShift;
using desktop::services::reminders::ReminderDeps;
using desktop::services::reminders::ReminderService;
using desktop::services::reminders::TaskReminderState;
using desktop::services::reminders::Tick;

// A local wall-clock reading "YYYY-MM-DD HH:MM:SS" in the zone under test.
util::Instant local(const std::string& text) {
  std::tm tm{};
  EXPECT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
  tm.tm_isdst = -1;
  return util::Instant{std::chrono::seconds(std::mktime(&tm))};
}

util::Instant utc(const std::string& text) { return util::parse_instant(text).value(); }

std::string zone_label(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class ReturnNudgeRule : public ::testing::TestWithParam<std::string> {
 protected:
  ReturnNudgeRule() : m_tz(GetParam()) { util::init_local_zone(); }
  ~ReturnNudgeRule() override { util::init_local_zone(); }

  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_NE(m_pool, nullptr);
  }

  // Tasks due on the given local dates, one each.
  void due_on(const std::vector<std::string>& dates) {
    for (const std::string& date : dates) {
      models::Task task;
      task.id = util::uuid_v4();
      task.title = "Due " + date;
      task.due_date = util::parse_date(date).value();
      ASSERT_TRUE(database::create_task(*m_pool, task).has_value());
    }
  }

  // A new service that first sees the window hidden at `hidden`, then runs the rule alone at
  // `at`, the window still hidden; the bodies it delivered.
  std::vector<std::string> hidden_from(util::Instant hidden, util::Instant at) {
    m_env.clock().set_now(hidden);
    auto state = std::make_shared<TaskReminderState>(util::local_date(hidden));
    std::vector<std::string> bodies;
    ReminderDeps deps;
    deps.clock = &m_env.clock();
    deps.window_visible = [] { return std::optional<bool>(false); };
    deps.notify = [&bodies](const std::string& title, const std::string& body) {
      EXPECT_EQ(title, "Welcome back");
      bodies.push_back(body);
      return true;
    };
    ReminderService service(std::move(deps), state);
    const models::Settings settings{};
    const std::optional<models::FocusSession> session{};
    const PauseShift shift{};
    const Tick tick{service, *m_pool, settings, session, shift};
    check_return_nudge(tick);
    EXPECT_TRUE(bodies.empty());
    m_env.clock().set_now(at);
    check_return_nudge(tick);
    return bodies;
  }

  ScopedTz m_tz;
  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
};

// Today is the local calendar day at the check: a nudge after midnight counts the new day's
// tasks, one before it the old day's, whichever UTC date either falls on.
TEST_P(ReturnNudgeRule, TodayIsTheLocalDayOfTheCheck) {
  due_on({"2025-06-02", "2025-06-03", "2025-06-03"});
  struct Case {
    const char* hidden;
    const char* at;
    std::vector<std::string> bodies;
  };
  const Case cases[] = {
      {"2025-06-02 21:00:00", "2025-06-02 23:30:00", {"You have 1 thing on today's list"}},
      {"2025-06-02 22:30:00", "2025-06-03 00:29:59", {}},
      {"2025-06-02 22:30:00", "2025-06-03 00:30:00", {"You have 2 things on today's list"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hidden_from(local(c.hidden), local(c.at)), c.bodies) << c.hidden << " to " << c.at;
  }
}

// Two hours hidden are two hours of real time, whatever the wall clock shows meanwhile: an hour
// skipped in spring does not shorten them, an hour shown twice in autumn does not lengthen them.
TEST_P(ReturnNudgeRule, TwoHoursHiddenAcrossAClockChangeAreRealHours) {
  struct Case {
    const char* zone;
    const char* day;  // the local day of the change
    const char* hidden;
    const char* at;
    bool nudged;
  };
  const Case cases[] = {
      // 01:30 CET to 03:30 CEST is one hour; to 04:30 CEST two.
      {"Europe/Berlin", "2026-03-29", "2026-03-29T00:30:00Z", "2026-03-29T01:30:00Z", false},
      {"Europe/Berlin", "2026-03-29", "2026-03-29T00:30:00Z", "2026-03-29T02:30:00Z", true},
      // 02:15 CEST to 02:15 CET is one hour; to 03:15 CET two.
      {"Europe/Berlin", "2026-10-25", "2026-10-25T00:15:00Z", "2026-10-25T01:15:00Z", false},
      {"Europe/Berlin", "2026-10-25", "2026-10-25T00:15:00Z", "2026-10-25T02:15:00Z", true},
      // 01:30 EST to 03:30 EDT is one hour; to 04:30 EDT two.
      {"America/New_York", "2026-03-08", "2026-03-08T06:30:00Z", "2026-03-08T07:30:00Z", false},
      {"America/New_York", "2026-03-08", "2026-03-08T06:30:00Z", "2026-03-08T08:30:00Z", true},
      // 01:15 EDT to 01:15 EST is one hour; to 02:15 EST two.
      {"America/New_York", "2026-11-01", "2026-11-01T05:15:00Z", "2026-11-01T06:15:00Z", false},
      {"America/New_York", "2026-11-01", "2026-11-01T05:15:00Z", "2026-11-01T07:15:00Z", true},
  };
  bool ran = false;
  for (const Case& c : cases) {
    if (GetParam() != c.zone) continue;
    ran = true;
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM tasks").has_value());
    due_on({c.day});
    const std::vector<std::string> expected =
        c.nudged ? std::vector<std::string>{"You have 1 thing on today's list"}
                 : std::vector<std::string>{};
    EXPECT_EQ(hidden_from(utc(c.hidden), utc(c.at)), expected) << c.hidden << " to " << c.at;
  }
  if (!ran) GTEST_SKIP() << GetParam() << " keeps one offset all year";
}

INSTANTIATE_TEST_SUITE_P(Zones, ReturnNudgeRule,
                         ::testing::Values("America/New_York", "Europe/Berlin", "Asia/Tokyo"),
                         zone_label);

}  // namespace
}  // namespace lumenwick::test

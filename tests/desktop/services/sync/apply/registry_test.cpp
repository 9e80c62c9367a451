// The application's rules behind a real pull: every type has one, and a record that cannot be
// expanded does not stop the others.
#include <gtest/gtest.h>

#include "desktop/services/sync/pull.hpp"
#include "tests/desktop/services/sync/apply/apply_fixture.hpp"

namespace lumenwick::test {
namespace {

namespace sync = desktop::services::sync;
using nlohmann::json;

// Used both as the task's id and as the rule's task_template_id, which ties the two records
// together within one page.
constexpr const char* kTask = "11111111-1111-4111-8111-111111111111";
constexpr const char* kRule = "33333333-3333-4333-8333-333333333333";

// Only holds the device and builds sealed changes. It does not create the sync tables or install
// the apply rules, so a test has to do both before it pulls.
class ApplyRecurrencePull : public SyncTest {
 protected:
  SyncDevice m_device{m_server, "dev-b", "tok-b"};

  static json change(const std::string& type, const std::string& id, const json& record) {
    return {{"entity_type", token_of(type)},
            {"entity_id", id},
            {"data", seal(record, type, id)},
            {"updated_at", "2026-03-01T10:00:00.000001+00:00"}};
  }
};

// An interval of 0 would never move a date forward if used as the step. The rule must still be
// accepted, and its occurrences must come one per day.
TEST_F(ApplyRecurrencePull, ARuleWithIntervalZeroIsStoredAndGeneratedAsDaily) {
  ASSERT_TRUE(sync_queue::init_sync_tables(m_device.pool()).has_value());
  m_device.registry() =
      sync::make_apply_registry(sync::default_apply_context(m_device.pool(), nullptr));
  // Sent in an order the ranks put right: the task, the rule, then the sleep log.
  script_pull(pull_page(json::array({
                            change("sleep_log", "s1", {{"id", "s1"}, {"date", "2024-05-01"}}),
                            change("recurrence_rule", kRule,
                                   {{"id", kRule},
                                    {"task_template_id", kTask},
                                    {"frequency", "daily"},
                                    {"interval", 0},
                                    {"start_date", "2024-05-01"}}),
                            change("task", kTask, {{"id", kTask}, {"title", "Stretch"}}),
                        }),
                        false));
  auto pulled = sync::pull_changes(m_device.deps(), "tok-b");
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(pulled->applied, 3);
  // The zero is stored as it was sent. Only the generation treats it as one day, so the synced
  // record is not rewritten.
  EXPECT_EQ(m_device.text(std::string("SELECT interval FROM recurrence_rules WHERE id = '") +
                          kRule + "'"),
            "0");
  // Today, 2024-05-01, through 90 days ahead.
  EXPECT_EQ(m_device.count(std::string("SELECT COUNT(*) FROM task_occurrences WHERE status = "
                                       "'pending' AND recurrence_id = '") +
                           kRule + "'"),
            91);
  // Ninety days after 1 May: 30 May days reach the 31st, 30 more reach 30 June, and another 30
  // reach 30 July. With the first day included that makes the 91 rows.
  EXPECT_EQ(m_device.text("SELECT MAX(scheduled_date) FROM task_occurrences"), "2024-07-30");
  // The sleep log was listed first in the page but is ranked last, so its row shows that the apply
  // went through to the end.
  EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM sleep_logs"), 1);
}

}  // namespace
}  // namespace lumenwick::test

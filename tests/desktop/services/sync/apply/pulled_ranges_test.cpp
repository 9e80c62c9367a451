// Pulled records whose numbers no local row could hold, or whose inner id is not the one their
// envelope is sealed for, through a real pull and the application's rules: each is refused as a
// failed apply, the rest of the pull lands, and the watermark holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/database/tasks.hpp"
#include "desktop/services/sync/pull.hpp"
#include "desktop/services/sync/run.hpp"
#include "tests/desktop/services/sync/apply/apply_fixture.hpp"

namespace lumenwick::test {
namespace {

namespace sync = desktop::services::sync;
using nlohmann::json;

// This is the valid record that travels beside the refused one in each refusal test. Its arrival
// shows that one failure does not throw away the whole page.
constexpr const char* kGoodTask = "11111111-1111-4111-8111-111111111111";
constexpr const char* kBad = "22222222-2222-4222-8222-222222222222";
constexpr const char* kOther = "33333333-3333-4333-8333-333333333333";
// This is earlier than the updated_at that change() stamps on each record, so a watermark moved up
// to the pulled changes would no longer equal it.
constexpr const char* kWatermark = "2026-01-01T00:00:00+00:00";
// The count is part of the expected text: exactly one entity failed, so the good task sent in the
// same page must not be counted.
constexpr const char* kHeld = "1 entities failed to apply; holding sync watermark for retry";

// Gives each test one device with the sync tables, the application's own apply rules and a known
// watermark, so that a refusal comes from the real rules and a moved watermark shows.
class PulledRanges : public SyncTest {
 protected:
  PulledRanges() {
    // The tables have to exist before the UPDATE below. EXPECT is used because gtest's ASSERT
    // macros return from the function, which a constructor does not allow.
    EXPECT_TRUE(sync_queue::init_sync_tables(m_device.pool()).has_value());
    m_device.registry() =
        sync::make_apply_registry(sync::default_apply_context(m_device.pool(), nullptr));
    // As an UPDATE this needs a row already present in sync_state. Without one it would change
    // nothing, and the later watermark checks would fail.
    m_device.exec(std::string("UPDATE sync_state SET last_pull_at = '") + kWatermark + "'");
  }

  // Builds one wire change. The payload is sealed for the given type and id, while the record may
  // carry a different id inside, which is what the last test relies on.
  static json change(const std::string& type, const std::string& id, const json& record) {
    // The envelope is sealed with the plain type name, but the wire carries its token, except for
    // focus_session, which goes out under its plain name.
    const std::string wire_type = type == "focus_session" ? type : token_of(type);
    return {{"entity_type", wire_type},
            {"entity_id", id},
            {"data", seal(record, type, id)},
            {"updated_at", "2026-03-01T10:00:00.000001+00:00"}};
  }

  SyncDevice m_device{m_server, "dev-b", "tok-b"};
};

// Each case runs a full sync on the same device with one good and one bad record. Because the
// watermark is held, every run starts from the same point and delivers the good task again.
TEST_F(PulledRanges, ANumberOutOfItsRangeRefusesTheRecordAndHoldsTheWatermark) {
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  // The table entry may carry its own WHERE clause, and field is the camelCase name expected in
  // the log even where the record uses snake_case: paused_duration_seconds is reported as
  // pausedDurationSeconds. The large values sit past their limits: 1 << 40 and 1 << 33 exceed the
  // 32-bit maximum of 2147483647, and (1 << 53) + 1 is one above the largest offset that the edge
  // test below accepts.
  const struct {
    const char* name;
    std::string type;
    std::string id;
    json record;
    std::string table;
    std::string field;
  } cases[] = {
      {"lowest 64-bit position",
       "task",
       kBad,
       {{"id", kBad}, {"position", kMin64}},
       "tasks",
       "position"},
      {"position past the column",
       "task",
       kBad,
       {{"id", kBad}, {"position", std::int64_t{1} << 40}},
       "tasks",
       "position"},
      {"negative estimate",
       "task",
       kBad,
       {{"id", kBad}, {"estimatedMinutes", -5}},
       "tasks",
       "estimatedMinutes"},
      {"negative pause",
       "focus_session",
       kBad,
       {{"id", kBad},
        {"started_at", "2026-03-01T09:00:00+00:00"},
        {"ended_at", "2026-03-01T09:30:00+00:00"},
        {"paused_duration_seconds", -1000000000000000000}},
       "focus_sessions",
       "pausedDurationSeconds"},
      {"zero-minute target",
       "focus_session",
       kBad,
       {{"id", kBad},
        {"started_at", "2026-03-01T09:00:00+00:00"},
        {"ended_at", "2026-03-01T09:30:00+00:00"},
        {"targetDurationMinutes", 0}},
       "focus_sessions",
       "targetDurationMinutes"},
      {"offset past 2^53",
       "focus_session",
       kBad,
       {{"id", kBad},
        {"started_at", "2026-03-01T09:00:00+00:00"},
        {"ended_at", "2026-03-01T09:30:00+00:00"},
        {"elapsed_offset_seconds", (std::int64_t{1} << 53) + 1}},
       "focus_sessions",
       "elapsedOffsetSeconds"},
      {"negative onset",
       "medication_profile",
       kBad,
       {{"id", kBad}, {"onsetMinutes", -1}},
       "medication_profiles",
       "onsetMinutes"},
      {"severity past the column",
       "symptom_entry",
       kBad,
       {{"id", kBad}, {"mood_entry_id", kOther}, {"severity", std::int64_t{1} << 33}},
       "symptom_entries",
       "severity"},
      {"negative points",
       "user_stats",
       "00000000-0000-0000-0000-000000000000",
       {{"points", -10}, {"adjust_gen", 9}},
       "user_stats WHERE points != 0",
       "points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case a first run: a failed one holds the next automatic run off.
    sync::reset_sync_status();
    script_pull(pull_page(json::array({
                              change("task", kGoodTask, {{"id", kGoodTask}, {"title", "Kept"}}),
                              change(c.type, c.id, c.record),
                          }),
                          false));
    // The whole sync is run, not just the pull, because the held-watermark message is the error
    // that sync_data returns.
    auto result = sync::sync_data(m_device.deps());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, kHeld);
    EXPECT_EQ(m_device.text("SELECT last_pull_at FROM sync_state"), kWatermark);
    // Most cases look for a row with the refused id. The statistics case cannot, as its table text
    // already holds a condition, so it counts rows whose points are not 0 and expects none.
    EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM " + c.table +
                             (c.table.contains("WHERE") ? "" : " WHERE id = '" + c.id + "'")),
              0);
    // The rest of the pull landed.
    EXPECT_EQ(
        m_device.count(std::string("SELECT COUNT(*) FROM tasks WHERE id = '") + kGoodTask + "'"),
        1);
    // Its type, its id and the field; never the value.
    EXPECT_TRUE(m_logs.has(util::LogLevel::Warn, "[Sync] ERROR: Failed to apply decrypted " +
                                                     c.type + " " + c.id +
                                                     ": Value out of range: " + c.field));
    EXPECT_FALSE(m_logs.mentions(c.record.dump()));
  }
  // Nothing pulled broke the list.
  auto tasks = database::get_tasks(m_device.pool(), models::TaskFilter{});
  ASSERT_TRUE(tasks.has_value()) << tasks.error().message;
  // The good task was delivered once per case under the same id, so repeated applies must leave a
  // single row and not one for each run.
  EXPECT_EQ(tasks->size(), 1u);
}

// The accepting side of the limits above: estimate 0 passes where -5 fails, target 1 where 0
// fails, and 2^53 where 2^53 + 1 fails. Moving a limit by one breaks one of the two tests.
TEST_F(PulledRanges, TheEdgesOfEachRangeAreAccepted) {
  script_pull(pull_page(json::array({
                            change("task", kBad,
                                   {{"id", kBad},
                                    {"position", std::numeric_limits<std::int32_t>::min()},
                                    {"estimatedMinutes", 0}}),
                            change("focus_session", kOther,
                                   {{"id", kOther},
                                    {"started_at", "2026-03-01T09:00:00+00:00"},
                                    {"ended_at", "2026-03-01T09:30:00+00:00"},
                                    {"targetDurationMinutes", 1},
                                    {"pausedDurationSeconds", std::int64_t{1} << 53},
                                    {"elapsedOffsetSeconds", -(std::int64_t{1} << 53)}}),
                        }),
                        false));
  // pull_changes is called directly here because its result carries the applied count, which shows
  // that both edge records were stored.
  auto pulled = sync::pull_changes(m_device.deps(), "tok-b");
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(pulled->applied, 2);
  auto tasks = database::get_tasks(m_device.pool(), models::TaskFilter{});
  ASSERT_TRUE(tasks.has_value()) << tasks.error().message;
  ASSERT_EQ(tasks->size(), 1u);
  // Reading through get_tasks also checks that -2147483648 survives the way back from the column
  // into the model.
  EXPECT_EQ(tasks->front().position, std::numeric_limits<std::int32_t>::min());
}

TEST_F(PulledRanges, ARecordWhoseIdIsNotItsEnvelopesIsRefused) {
  // The local row must exist before the pull, so that an apply trusting the inner id would visibly
  // change its title from Mine to Forged.
  m_device.exec(std::string("INSERT INTO tasks (id, title, created_at) VALUES ('") + kOther +
                "', 'Mine', '2026-01-01T00:00:00+00:00')");
  // Sealed for kBad, but naming kOther inside: it must not overwrite kOther.
  script_pull(pull_page(json::array({
                            change("task", kBad, {{"id", kOther}, {"title", "Forged"}}),
                            change("task", kGoodTask, {{"id", kGoodTask}, {"title", "Kept"}}),
                        }),
                        false));
  auto result = sync::sync_data(m_device.deps());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, kHeld);
  EXPECT_EQ(m_device.text(std::string("SELECT title FROM tasks WHERE id = '") + kOther + "'"),
            "Mine");
  // The mismatch must not be settled the other way either: no row may appear under the envelope's
  // id.
  EXPECT_EQ(m_device.count(std::string("SELECT COUNT(*) FROM tasks WHERE id = '") + kBad + "'"), 0);
  EXPECT_EQ(
      m_device.count(std::string("SELECT COUNT(*) FROM tasks WHERE id = '") + kGoodTask + "'"), 1);
  EXPECT_EQ(m_device.text("SELECT last_pull_at FROM sync_state"), kWatermark);
  // The log names the id of the envelope, kBad, and not the one claimed inside the record.
  EXPECT_TRUE(m_logs.has(util::LogLevel::Warn,
                         std::string("[Sync] ERROR: Failed to apply decrypted task ") + kBad +
                             ": Record id does not match the id its envelope is bound to"));
}

}  // namespace
}  // namespace lumenwick::test

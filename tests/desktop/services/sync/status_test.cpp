// The JSON forms of the run's result and of the status, as the interface reads them.
#include "desktop/services/sync/status.hpp"

#include <gtest/gtest.h>

#include "core/database/sync_queue.hpp"
#include "core/util/json_write.hpp"

namespace lumenwick::test {
namespace {

using desktop::services::sync::SyncResult;
using desktop::services::sync::SyncStatus;

// Checks that the two ways of turning a sync result or status into JSON, the streaming writer and
// to_json().dump(), give the same text byte for byte, key order included. It also checks that
// get_sync_status gathers values kept in two places, the sync status and the queue's process
// state, into one snapshot. Those values are global to the process, so the test that sets them
// resets both before and after.
template <typename T>
std::string written(const T& value) {
  util::JsonWriter writer;
  write(writer, value);
  return std::move(writer).take();
}

TEST(SyncStatus, BothFormsKeepTheirKeyOrderAndNulls) {
  const struct {
    SyncStatus status;
    std::string json;
  } cases[] = {
      {{},
       R"({"is_syncing":false,"last_sync":null,"last_error":null,"pending_changes":0,"dead_lettered":0,"set_aside":0})"},
      {{true, "2026-03-01T10:00:00+00:00", "Auth failed: x", 3, 0, 2},
       R"({"is_syncing":true,"last_sync":"2026-03-01T10:00:00+00:00","last_error":"Auth failed: x","pending_changes":3,"dead_lettered":0,"set_aside":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(written(c.status), c.json);
    EXPECT_EQ(c.status.to_json().dump(), c.json);
  }
  // The fields are filled by position, so reordering the struct's members would put these numbers
  // under other keys.
  const SyncResult result{2, 5, 1, "", true, 1};
  const std::string result_json =
      R"({"pushed":2,"pulled":5,"tasks_pulled":1,"last_sync":"","has_more":true,"set_aside":1})";
  EXPECT_EQ(written(result), result_json);
  EXPECT_EQ(result.to_json().dump(), result_json);
}

TEST(SyncStatus, ReadsTheProcessValuesTogether) {
  namespace sync = desktop::services::sync;
  sync::reset_sync_status();
  sync_queue::reset_process_state();
  ASSERT_TRUE(sync::try_begin_sync());
  // The slot is taken until end_sync, so a second attempt is refused rather than nested.
  EXPECT_FALSE(sync::try_begin_sync());
  sync::set_last_sync("2026-03-01T10:00:00+00:00");
  sync::set_last_error("boom");
  sync::set_dead_letter_count(4);
  sync_queue::set_pending_count(7);
  sync::set_set_aside_count(2);
  // The counts 7, 4 and 2 differ, so two of them swapped in the snapshot would fail the
  // comparison.
  EXPECT_EQ(sync::get_sync_status(),
            (SyncStatus{true, "2026-03-01T10:00:00+00:00", "boom", 7, 4, 2}));
  sync::end_sync();
  sync::reset_sync_status();
  sync_queue::reset_process_state();
  EXPECT_EQ(sync::get_sync_status(), SyncStatus{});
}

}  // namespace
}  // namespace lumenwick::test

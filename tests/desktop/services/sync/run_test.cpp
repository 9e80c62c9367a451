// Whole sync runs against the fake API server: the token step, the push and pull outcomes, the
// dead letters, the watermark and the status they leave.
#include "desktop/services/sync/run.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/util/time_text.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/sync/pull.hpp"
#include "desktop/services/sync/push.hpp"
#include "tests/desktop/services/sync/sync_fixture.hpp"

namespace lumenwick::test {
namespace {

using desktop::services::sync::clear_sync_queue;
using desktop::services::sync::get_sync_status;
using desktop::services::sync::sync_data;
using models::SyncEntity;
using models::SyncOperation;
using nlohmann::json;

// Drives sync_data for one device with scripted server answers and checks what a run leaves
// behind: its result, the process-wide status, and the rows of sync_state, sync_queue and
// key_value_store. A test queues changes, scripts answers, sets the stored watermark where it
// matters, then runs. The token step comes before any request, and its failure ends the run. A
// push refused for authentication stops the run before the pull, while another push failure lets
// the pull go on and is returned at the end. Since the status outlives a single run, a loop of
// failing runs has to reset it between cases.
constexpr const char* kTaskId = "6f1c2b9e-8a4d-4c3b-9e2f-1a2b3c4d5e6f";

class SyncRun : public SyncTest {
 protected:
  SyncDevice m_device{m_server, "dev-a", "tok-a"};

  // Expected times are compared as whole strings, so this has to use the same suffix as the times
  // a run stores; another spelling of the same instant would fail.
  std::string now_text() {
    return util::format_instant(m_device.clock().now(), util::Suffix::PlusZero);
  }
  std::optional<std::string> last_pull_at() {
    return m_device.text("SELECT last_pull_at FROM sync_state WHERE id = 1");
  }
  // The value is arbitrary, since the tests only count the rows. A failed ASSERT here returns from
  // this helper alone, not from the calling test.
  void plant_sign_in_copies() {
    for (const char* key : {"auth_tokens", "auth_user"}) {
      ASSERT_TRUE(database::set_key_value(m_device.pool(), key, "x").has_value());
    }
  }
  // A count that can't be read becomes -1, which matches neither 0 (both cleared) nor 2 (both
  // kept).
  std::int64_t sign_in_copies() {
    return m_device
        .count("SELECT COUNT(*) FROM key_value_store WHERE key IN ('auth_tokens', 'auth_user')")
        .value_or(-1);
  }
};

TEST_F(SyncRun, StatusRightAfterStartIsEmpty) {
  m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
  // The queued row stays in the table while the count goes back to zero, so a pending_changes of 0
  // shows that the status reports the count held in the process and not the rows.
  sync_queue::set_pending_count(0);
  EXPECT_EQ(
      get_sync_status().to_json().dump(),
      R"({"is_syncing":false,"last_sync":null,"last_error":null,"pending_changes":0,"dead_lettered":0,"set_aside":0})");
}

// The token step's errors with the kinds their producers give them: only a refused or absent
// sign-in clears the copies, whatever the text says.
TEST_F(SyncRun, TokenFailuresFailTheRunAndClearCopiesOnlyForALostSignIn) {
  using util::ErrorKind;
  // "Token refresh failed: 401 Unauthorized" appears twice, as Unauthorized and as Internal, with
  // opposite outcomes. That pair is what proves the kind decides and not the text.
  const struct {
    std::string message;
    ErrorKind kind;
    bool clears;
  } cases[] = {
      {"Token refresh failed: 401 Unauthorized", ErrorKind::Unauthorized, true},
      {"Refresh token not found or revoked", ErrorKind::Unauthorized, true},
      {"Token refresh failed: token has been revoked", ErrorKind::Unauthorized, true},
      {"Not signed in", ErrorKind::NotSignedIn, true},
      {"Signing out", ErrorKind::Cancelled, false},
      {"Token refresh failed: 400 Bad Request", ErrorKind::InvalidInput, false},
      {"Token refresh failed: 401 Unauthorized", ErrorKind::Internal, false},
      {"database is locked (code: 5)", ErrorKind::DatabaseBusy, false},
      {"No refresh token available", ErrorKind::Internal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case a first run: a failure holds the next automatic one off.
    desktop::services::sync::reset_sync_status();
    // Planted anew for each case, because a clearing case leaves none for the next one to keep or
    // lose.
    plant_sign_in_copies();
    m_device.tokens().answer_error(util::Error{c.message, c.kind});
    auto result = sync_data(m_device.deps());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(get_sync_status().last_error, c.message);
    EXPECT_EQ(sign_in_copies(), c.clears ? 0 : 2);
    EXPECT_FALSE(get_sync_status().is_syncing);
  }
  // Checked once after all the cases: a run that fails in its token step never reaches the server.
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(SyncRun, AuthFailuresOfPushAndPullFailTheRun) {
  // A device that has pulled before pushes first.
  m_device.exec("UPDATE sync_state SET last_pull_at = '2026-01-01T00:00:00+00:00'");
  m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
  m_server.script("POST", "/api/sync/push", TestResponse{.status = 401, .body = "expired"});
  auto pushed = sync_data(m_device.deps());
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(pushed.error().message, "Auth failed: Push failed: 401 Unauthorized - expired");
  EXPECT_TRUE(m_server.requests("GET", "/api/sync/pull").empty());

  // With the queue empty the second run has nothing to push, so it gets as far as the pull and its
  // scripted answer.
  m_device.exec("DELETE FROM sync_queue");
  // The status is 400, not 401, yet with this body the pull's failure gets the "Auth failed"
  // prefix and the kind Unauthorized.
  m_server.script("GET", "/api/sync/pull",
                  TestResponse{.status = 400, .body = "Session not found or revoked"});
  auto pulled = sync_data(m_device.deps());
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().message,
            "Auth failed: Pull failed: 400 Bad Request - Session not found or revoked");
  EXPECT_EQ(get_sync_status().last_error, pulled.error().message);
  EXPECT_EQ(pulled.error().kind, util::ErrorKind::Unauthorized);
  // The failed pull must leave the watermark where it was, or the next pull would skip what this
  // one didn't fetch.
  EXPECT_EQ(last_pull_at(), "2026-01-01T00:00:00+00:00");
}

// The pull still runs and moves the watermark; the run then reports that nothing went out.
TEST_F(SyncRun, OtherPushFailuresLetTheRunGoOnAndFailIt) {
  m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
  m_server.script("POST", "/api/sync/push", TestResponse{.status = 500, .body = "boom"});
  script_pull(pull_page(json::array(), false));
  auto result = sync_data(m_device.deps());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Push failed: 500 Internal Server Error - boom");
  // "Push failed" stands twice because the log line puts its own prefix before a message that
  // already begins with it.
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info,
                         "[Sync] Push failed: Push failed: 500 Internal Server Error - boom"));
  EXPECT_EQ(m_server.requests("GET", "/api/sync/pull").size(), 1u);
  EXPECT_EQ(last_pull_at(), "2026-03-01T10:00:00+00:00");
  // A 500 leaves retry_count at 0, so a server outage doesn't bring a change nearer to being
  // dead-lettered. A 403 does count, as the test of the tenth refusal shows.
  EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM sync_queue WHERE synced = 0 AND retry_count = 0"),
            1);
  EXPECT_EQ(get_sync_status().last_error, result.error().message);
  // last_sync moves although the run returns an error, because the pull succeeded. After a failed
  // pull it stays unset.
  EXPECT_EQ(get_sync_status().last_sync, now_text());
  EXPECT_EQ(get_sync_status().pending_changes, 1);
}

TEST_F(SyncRun, WithoutAKeyNothingMovesAndThePullsFailureIsTheRuns) {
  m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
  m_device.set_key(std::nullopt);
  m_device.exec("UPDATE sync_state SET last_pull_at = '2026-01-01T00:00:00+00:00'");
  // The server has a good page ready, so the failure can come only from the missing key.
  script_pull(pull_page(json::array(), false));
  auto result = sync_data(m_device.deps());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "encryption key not available");
  const auto status = get_sync_status();
  EXPECT_EQ(status.last_error, "encryption key not available");
  EXPECT_EQ(status.last_sync, std::nullopt);
  EXPECT_EQ(status.pending_changes, 1);
  EXPECT_EQ(last_pull_at(), "2026-01-01T00:00:00+00:00");
}

TEST_F(SyncRun, TheTenthRefusalDeadLettersAndTheRunPurges) {
  m_device.exec("UPDATE sync_state SET last_pull_at = '2026-01-01T00:00:00+00:00'");
  m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
  m_device.queue(SyncEntity::Task, "3a0e7c1d-0000-4000-8000-000000000001", SyncOperation::Create,
                 "{}");
  // Both rows stand one short of the limit: this run's refusal takes them from 9 to 10, and the
  // purge then removes 2.
  m_device.exec("UPDATE sync_queue SET retry_count = 9");
  m_server.script("POST", "/api/sync/push", TestResponse{.status = 403, .body = "no"});
  auto result = sync_data(m_device.deps());
  // The refusal is the run's failure; the purge happened all the same.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Push failed: 403 Forbidden - no");
  EXPECT_TRUE(m_logs.has(util::LogLevel::Warn,
                         "[Sync] Purging 2 dead-lettered operations (10+ failed push attempts)"));
  EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM sync_queue"), 0);
  // The status shows zero, not 2, because the purged rows no longer count as dead letters once the
  // run is over.
  EXPECT_EQ(get_sync_status().dead_lettered, 0);
  EXPECT_EQ(get_sync_status().pending_changes, 0);
}

TEST_F(SyncRun, WatermarkIsTheServerTimeWhenItIsOne) {
  // kept means stored exactly as sent: 12:00:00+02:00 is not rewritten as 10:00:00+00:00. Text
  // that is no time, such as "yesterday", is replaced by the device's own time.
  const struct {
    std::string server_timestamp;
    bool kept;
  } cases[] = {
      {"2026-03-01T10:00:00.123456+00:00", true},
      {"2026-03-01T12:00:00+02:00", true},
      {"yesterday", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_timestamp);
    script_pull(pull_page(json::array(), false, c.server_timestamp));
    // The three runs share one device, so each needs a time of its own; otherwise a last_sync left
    // over from the run before would pass as this one's.
    m_device.clock().advance(std::chrono::seconds(1));
    const std::string now = now_text();
    auto result = sync_data(m_device.deps());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Two clocks are at work: the watermark follows the server's time when it is valid, while
    // last_sync_at and last_sync follow the device's clock in all three cases.
    EXPECT_EQ(last_pull_at(), c.kept ? c.server_timestamp : now);
    EXPECT_EQ(m_device.text("SELECT last_sync_at FROM sync_state"), now);
    EXPECT_EQ(result->last_sync, now);
    EXPECT_EQ(get_sync_status().last_sync, now);
  }
}

TEST_F(SyncRun, AFailedPullKeepsWatermarkAndLastSync) {
  m_device.exec("UPDATE sync_state SET last_pull_at = '2026-01-01T00:00:00+00:00'");
  m_server.script("GET", "/api/sync/pull", TestResponse{.status = 503, .body = ""});
  auto result = sync_data(m_device.deps());
  // Reported as a failure, not as a run that found nothing to pull.
  ASSERT_FALSE(result.has_value());
  // The message ends in " - " because the response body, which follows the dash, is empty.
  EXPECT_EQ(result.error().message, "Pull failed: 503 Service Unavailable - ");
  EXPECT_EQ(get_sync_status().last_error, result.error().message);
  EXPECT_EQ(get_sync_status().last_sync, std::nullopt);
  EXPECT_EQ(last_pull_at(), "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(m_device.text("SELECT last_sync_at FROM sync_state"), std::nullopt);
}

// Holds the run inside its token step until the test lets it go.
class GateTokens final : public desktop::TokenProvider {
 public:
  // Announces that the run has arrived, then blocks its thread until release. It ends in an error,
  // so the held run stops at the token step and needs no scripted answers.
  util::Result<std::string> get_valid_token() override {
    std::unique_lock lock(m_mutex);
    m_entered = true;
    m_changed.notify_all();
    // The wait releases the mutex, which lets wait_entered and release take it. The predicate
    // covers spurious wake-ups and a release that came before the wait.
    m_changed.wait(lock, [this] { return m_released; });
    return std::unexpected(util::Error{"Signing out"});
  }
  void wait_entered() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_entered; });
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    // One condition variable serves both flags, so each side notifies all and each waiter checks
    // its own flag.
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_released = false;
};

TEST_F(SyncRun, ASecondRunWhileOneRunsIsRefusedAndLeavesTheError) {
  GateTokens gate;
  auto deps = m_device.deps();
  // Same database, key, clock and server as the device's own deps; the token provider is swapped
  // for the gate. gate and held are used by reference in the thread, so both must live until the
  // join.
  desktop::services::sync::SyncDeps held{.pool = deps.pool,
                                         .tokens = gate,
                                         .load_key = deps.load_key,
                                         .clock = deps.clock,
                                         .base_url = deps.base_url,
                                         .http = deps.http,
                                         .device_info = {},
                                         .registry = deps.registry};
  // Written by the runner thread and read only after join, which is what makes the unlocked access
  // sound.
  std::optional<util::Result<desktop::services::sync::SyncResult>> first;
  std::thread runner([&] { first = sync_data(held); });
  // Without this wait the second call could start first and take the run for itself.
  gate.wait_entered();
  EXPECT_TRUE(get_sync_status().is_syncing);
  auto second = sync_data(m_device.deps());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "Sync already in progress");
  // The refusal goes to its caller alone. Recording it would put an error in the status of a run
  // that is still going.
  EXPECT_EQ(get_sync_status().last_error, std::nullopt);
  // Must come before the join, since the runner stays blocked in the gate until then.
  gate.release();
  runner.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->error().message, "Signing out");
  EXPECT_FALSE(get_sync_status().is_syncing);
  EXPECT_EQ(get_sync_status().last_error, "Signing out");
}

TEST_F(SyncRun, ClearingTheQueueCountsWhatWent) {
  auto empty = clear_sync_queue(m_device.pool());
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_EQ(*empty, 0);
  for (int i = 1; i <= 3; ++i) {
    m_device.queue(SyncEntity::Task, "3a0e7c1d-0000-4000-8000-00000000000" + std::to_string(i),
                   SyncOperation::Create, "{}");
  }
  // One of the three is past the limit of 10, and the expected count of 3 shows that clearing
  // takes dead letters along with the rest.
  m_device.exec("UPDATE sync_queue SET retry_count = 12 WHERE entity_id LIKE '%1'");
  // An already synced row is neither counted nor deleted: of four rows three go, and this one is
  // the row left at the end.
  m_device.exec(
      "INSERT INTO sync_queue (id, entity_type, entity_id, operation, created_at, synced) VALUES "
      "('done', 'task', 'x', 'create', 't', 1)");
  auto cleared = clear_sync_queue(m_device.pool());
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
  EXPECT_EQ(*cleared, 3);
  EXPECT_EQ(get_sync_status().pending_changes, 0);
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[Sync] Cleared 3 pending sync operations"));
  EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM sync_queue"), 1);
}

}  // namespace
}  // namespace lumenwick::test

// Sync runs against a failing, throttling, redirecting or full-disk world: automatic runs hold
// off after a failure while the user's Sync still runs, a failed push is the run's failure, a
// redirect to another host is not followed and a full disk is named.
#include "desktop/services/sync/backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/database/sqlite.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "desktop/services/sync/run.hpp"
#include "tests/desktop/services/sync/sync_fixture.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

namespace sync = desktop::services::sync;
using namespace std::chrono_literals;
using models::SyncEntity;
using models::SyncOperation;
using nlohmann::json;
using sync::SyncTrigger;

constexpr const char* kTaskId = "6f1c2b9e-8a4d-4c3b-9e2f-1a2b3c4d5e6f";

std::string utc(util::Instant instant) {
  return util::format_instant(instant, util::Suffix::PlusZero);
}

// "Sun, 08 Mar 2026 07:01:00 GMT"
std::string imf_date(std::chrono::sys_seconds at) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{at - day};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %d %02d:%02d:%02d GMT",
                kDays[std::chrono::weekday{day}.c_encoding()], unsigned{date.day()},
                kMonths[unsigned{date.month()} - 1], int{date.year()},
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

TEST(SyncBackoffRule, WaitsDoubleToTheirCapAndAResetStartsAgain) {
  const std::pair<std::uint32_t, int> waits[] = {{1, 10},  {2, 20},  {3, 40},  {4, 80},
                                                 {5, 160}, {6, 300}, {7, 300}, {UINT32_MAX, 300}};
  for (const auto& [failures, seconds] : waits) {
    EXPECT_EQ(sync::backoff_wait(failures), std::chrono::seconds(seconds)) << failures;
  }
  sync::SyncBackoff backoff;
  const util::Instant at{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
  EXPECT_EQ(backoff.next_try(), std::nullopt);
  EXPECT_EQ(backoff.failed(at, std::nullopt), at + 10s);
  EXPECT_EQ(backoff.failed(at, std::nullopt), at + 20s);
  // The server's own wait, capped, and one of none lets the next run go at once.
  EXPECT_EQ(backoff.failed(at, 120s), at + 120s);
  EXPECT_EQ(backoff.failed(at, std::chrono::seconds(86'400 * 365)), at + sync::kLongestRetryAfter);
  EXPECT_EQ(backoff.failed(at, 0s), at);
  EXPECT_EQ(backoff.failures(), 5u);
  backoff.reset();
  EXPECT_EQ(backoff.next_try(), std::nullopt);
  EXPECT_EQ(backoff.failed(at, std::nullopt), at + 10s);
}

class SyncBackoffRun : public SyncTest {
 protected:
  SyncDevice m_device{m_server, "dev-a", "tok-a"};

  util::Result<sync::SyncResult> automatic() { return sync::sync_data(m_device.deps()); }
  util::Result<sync::SyncResult> by_user() {
    return sync::sync_data(m_device.deps(), SyncTrigger::User);
  }
  std::size_t pulls() { return m_server.requests("GET", "/api/sync/pull").size(); }
  util::Instant now() { return m_device.clock().now(); }

  // An automatic run that is held off until `until`: no request, the last failure kept.
  void expect_skipped(util::Instant until) {
    const std::size_t before = m_server.requests().size();
    const auto error = sync::get_sync_status().last_error;
    auto result = automatic();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result->skipped);
    EXPECT_EQ(result->next_try_at, utc(until));
    EXPECT_EQ(m_server.requests().size(), before);
    EXPECT_EQ(sync::get_sync_status().last_error, error);
  }
};

// Retry-After in both of its forms, read on the device's clock, in every zone the user may be
// in, around midnight and the clock changes: the wait is the server's, whatever the local time.
TEST_F(SyncBackoffRun, AThrottlingServersRetryAfterHoldsTheAutomaticRunsOff) {
  const struct {
    const char* zone;
    const char* start;  // UTC
  } moments[] = {
      {"America/New_York", "2026-03-08T06:59:00Z"},  // 01:59, just before the spring change
      {"America/New_York", "2026-11-01T05:59:00Z"},  // 01:59 EDT, before the autumn change
      {"Europe/Berlin", "2026-03-29T00:59:00Z"},    {"Europe/Berlin", "2026-10-25T00:59:00Z"},
      {"Europe/Berlin", "2026-03-01T22:59:00Z"},  // 23:59 local, before midnight
      {"Asia/Tokyo", "2026-03-01T14:59:00Z"},     // 23:59 local
  };
  for (const auto& moment : moments) {
    for (const bool as_date : {false, true}) {
      SCOPED_TRACE(std::string(moment.zone) + " " + moment.start + (as_date ? " date" : " s"));
      const ScopedTz tz(moment.zone);
      sync::reset_sync_status();
      m_server.reset();
      const util::Instant start = *util::parse_instant(moment.start);
      m_device.clock().set_now(start);
      // 120 s, or the date 120 s on.
      const std::string retry_after =
          as_date ? imf_date(std::chrono::floor<std::chrono::seconds>(start + 120s)) : "120";
      for (const char* path : {"/api/sync/push", "/api/sync/pull"}) {
        m_server.script(std::string(path) == "/api/sync/push" ? "POST" : "GET", path,
                        TestResponse{.status = std::string(path) == "/api/sync/push" ? 429 : 503,
                                     .headers = {{"Retry-After", retry_after}}});
      }
      m_device.exec("DELETE FROM sync_queue");
      // A device that has pulled before, so that its push goes first and is refused first.
      m_device.exec("UPDATE sync_state SET last_pull_at = '2026-01-01T00:00:00+00:00'");
      m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
      m_device.clock().set_now(start);

      auto failed = automatic();
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().message, "Pull failed: 503 Service Unavailable - ");
      for (const auto after : {5s, 60s, 119s}) {
        m_device.clock().set_now(start + after);
        expect_skipped(start + 120s);
      }
      m_device.clock().set_now(start + 120s);
      auto resumed = automatic();
      ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
      EXPECT_FALSE(resumed->skipped);
      EXPECT_EQ(resumed->pushed, 1);
      EXPECT_EQ(pulls(), 2u);
      // A good run ends the back-off: the next tick runs again.
      auto next = automatic();
      ASSERT_TRUE(next.has_value());
      EXPECT_FALSE(next->skipped);
      EXPECT_EQ(pulls(), 3u);
    }
  }
}

TEST_F(SyncBackoffRun, WithoutRetryAfterTheWaitsGrowAndTheUsersSyncRunsAtOnce) {
  m_server.script("GET", "/api/sync/pull", TestResponse{.status = 500, .body = "down"}, 0);
  for (const int seconds : {10, 20, 40, 80, 160, 300, 300}) {
    SCOPED_TRACE(seconds);
    const util::Instant failed_at = now();
    ASSERT_FALSE(automatic().has_value());
    expect_skipped(failed_at + std::chrono::seconds(seconds));
    m_device.clock().advance(std::chrono::seconds(seconds));
  }
  // Held off, yet the user's press runs, and its failure starts the back-off from the first wait.
  ASSERT_FALSE(automatic().has_value());
  expect_skipped(now() + 300s);
  const std::size_t before = pulls();
  auto pressed = by_user();
  ASSERT_FALSE(pressed.has_value());
  EXPECT_EQ(pressed.error().message, "Pull failed: 500 Internal Server Error - down");
  EXPECT_EQ(pulls(), before + 1);
  expect_skipped(now() + 10s);

  // A good press ends it at once.
  m_server.reset();
  auto good = by_user();
  ASSERT_TRUE(good.has_value()) << good.error().message;
  EXPECT_FALSE(good->skipped);
  auto tick = automatic();
  ASSERT_TRUE(tick.has_value());
  EXPECT_FALSE(tick->skipped);
  EXPECT_EQ(tick->to_json().dump().find("skipped"), std::string::npos);
}

// A lost sign-in stops the interface's runs until a new sign-in, whose first run must not wait.
TEST_F(SyncBackoffRun, ALostSignInStartsNoBackOff) {
  m_device.tokens().answer_error(util::Error{"Not signed in", util::ErrorKind::NotSignedIn});
  ASSERT_FALSE(automatic().has_value());
  m_device.tokens().answer_token("tok-a");
  auto next = automatic();
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_FALSE(next->skipped);
}

// A push the server answered with an error, or whose reply broke off, is the run's failure; the
// pull still ran and the change stays queued.
TEST_F(SyncBackoffRun, AFailedPushIsReportedAfterThePullRan) {
  const struct {
    const char* name;
    TestResponse reply;
    const char* message_start;
  } cases[] = {
      {"500", TestResponse{.status = 500, .body = "boom"},
       "Push failed: 500 Internal Server Error - boom"},
      {"503", TestResponse{.status = 503}, "Push failed: 503 Service Unavailable - "},
      {"cut mid-body",
       TestResponse{.status = 200,
                    .body = R"({"processed":1,"conflicts":[],"server_timestamp":"t"})",
                    .content_type = "application/json",
                    .drop_after = 10},
       "request or response body error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sync::reset_sync_status();
    m_server.reset();
    m_device.exec("DELETE FROM sync_queue");
    m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
    m_server.script("POST", "/api/sync/push", c.reply);
    auto result = automatic();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    EXPECT_EQ(pulls(), 1u);
    EXPECT_EQ(sync::get_sync_status().last_error, result.error().message);
    EXPECT_TRUE(sync::get_sync_status().last_sync.has_value());
    EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM sync_queue WHERE synced = 0"), 1);
  }
}

// The push carries the device's identity: a redirect to another host is a failure that says so,
// and that host hears nothing.
TEST_F(SyncBackoffRun, ARedirectToAnotherOriginIsNotFollowed) {
  HttpTestServer other;
  other.on("POST", "/api/sync/push", TestResponse::json(R"({"processed":0})"));
  m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
  m_server.script("POST", "/api/sync/push",
                  TestResponse::redirect(other.url("/api/sync/push"), 307));
  auto result = automatic();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "The server redirected the request to another address (" +
                                        other.base_url() + "); it was not followed");
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM sync_queue WHERE synced = 0"), 1);
}

// Records pulled into a database that cannot grow: the failure names the full disk, and the
// watermark holds so they come again.
TEST_F(SyncBackoffRun, APullIntoAFullDiskSaysSo) {
  const sync::ApplyRegistry rules =
      sync::make_apply_registry(sync::default_apply_context(m_device.pool(), nullptr));
  m_device.registry().add(SyncEntity::Task, *rules.find(SyncEntity::Task));
  json entities = json::array();
  for (int n = 0; n < 40; ++n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    const json record = {{"id", id}, {"title", std::string(4000, 'x')}};
    entities.push_back({{"entity_type", token_of("task")},
                        {"entity_id", id},
                        {"data", seal(record, "task", id)},
                        {"updated_at", "2026-03-01T09:00:00+00:00"}});
  }
  script_pull(pull_page(entities, false));
  m_device.exec("UPDATE sync_state SET last_pull_at = '2026-01-01T00:00:00+00:00'");
  // The file may not grow past the pages it has now: SQLite answers as on a full disk.
  const auto pages = m_device.count("PRAGMA page_count");
  ASSERT_TRUE(pages.has_value());
  m_device.exec("PRAGMA max_page_count = " + std::to_string(*pages));

  auto result = automatic();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("The disk is full: ")) << result.error().message;
  EXPECT_NE(result.error().message.find("entities failed to apply"), std::string::npos);
  EXPECT_EQ(sync::get_sync_status().last_error, result.error().message);
  EXPECT_EQ(m_device.text("SELECT last_pull_at FROM sync_state WHERE id = 1"),
            "2026-01-01T00:00:00+00:00");
}

}  // namespace
}  // namespace lumenwick::test

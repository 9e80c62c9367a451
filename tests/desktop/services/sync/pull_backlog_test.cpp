// A backlog larger than one pull's page cap, and replies larger than the client reads, through
// the fake API server's own store and paging.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/database/pull_watermark.hpp"
#include "desktop/services/sync/backoff.hpp"
#include "desktop/services/sync/pull.hpp"
#include "desktop/services/sync/push.hpp"
#include "desktop/services/sync/run.hpp"
#include "tests/desktop/services/sync/sync_fixture.hpp"
#include "tests/support/fake_clock.hpp"

namespace lumenwick::test {
namespace {

namespace sync = desktop::services::sync;
using models::SyncEntity;
using models::SyncOperation;
using nlohmann::json;

class SyncBacklog : public SyncTest {
 protected:
  SyncBacklog() { m_server.set_clock(m_server_clock); }

  FakeClock m_server_clock;
  SyncDevice m_a{m_server, "dev-a", "tok-a", "a"};
  SyncDevice m_b{m_server, "dev-b", "tok-b", "b"};
};

TEST_F(SyncBacklog, ACappedPullResumesRightAfterItsLastRecordUntilAllAreApplied) {
  constexpr int kRecords = 605;
  m_server.set_sync_page_size(10);
  m_server.accounts().alias("tok-b", "tok-a");
  for (int n = 1; n <= kRecords; ++n) {
    m_a.queue(SyncEntity::Task, id_n(n), SyncOperation::Create,
              json{{"id", id_n(n)}, {"title", "t" + std::to_string(n)}}.dump());
  }
  for (int run = 0; run < 7; ++run) ASSERT_TRUE(sync::sync_data(m_a.deps()).has_value());
  ASSERT_EQ(m_a.count("SELECT COUNT(*) FROM sync_queue"), 0);

  // One pull a run, as when a backlog outgrows the run's own cap.
  m_b.deps().pulls_per_run = 1;
  std::multiset<std::string> seen;
  m_b.registry().add(SyncEntity::Task, [&seen](database::Pool&, const json& record) {
    seen.insert(record.at("id").get<std::string>());
    return util::Result<void>{};
  });
  const auto run_b = [&] {
    m_server_clock.advance(std::chrono::minutes(1));
    auto result = sync::sync_data(m_b.deps());
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result.value_or(sync::SyncResult{});
  };

  // 50 pages of 10: the cap. More is waiting, and the next run starts after record 500.
  const sync::SyncResult first = run_b();
  EXPECT_EQ(first.pulled, 500);
  EXPECT_TRUE(first.has_more);
  const std::optional<std::string> resume = database::read_pull_resume(m_b.pool()).value();
  ASSERT_TRUE(resume.has_value());

  const sync::SyncResult second = run_b();
  EXPECT_EQ(second.pulled, 105);
  EXPECT_FALSE(second.has_more);
  EXPECT_FALSE(database::read_pull_resume(m_b.pool()).value().has_value());

  // An ordinary pull again: it looks back from the watermark and finds nothing new.
  const sync::SyncResult third = run_b();
  EXPECT_EQ(third.pulled, 0);
  EXPECT_FALSE(third.has_more);

  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(),
            static_cast<std::size_t>(kRecords));
  // The resumed run asked exactly from the capped run's last record: 11 pages for the 105.
  std::vector<TestRequest> pulls;
  for (auto& request : m_server.requests("GET", "/api/sync/pull")) {
    if (request.header("Authorization") == "Bearer tok-b") pulls.push_back(std::move(request));
  }
  ASSERT_EQ(pulls.size(), 50u + 11u + 1u);
  EXPECT_EQ(pulls[50].query_value("since"), resume);
}

TEST_F(SyncBacklog, AFailedResumedPullResumesFromTheSamePointAgain) {
  m_b.exec("UPDATE sync_state SET last_pull_at = '2026-01-01T00:00:00+00:00'");
  m_b.exec(std::string("INSERT INTO key_value_store (key, value) VALUES ('") +
           std::string(database::kPullResumeKey) + "', '2026-02-01T00:00:00.000001+00:00')");
  m_server.script("GET", "/api/sync/pull", TestResponse{.status = 503, .body = ""});
  ASSERT_FALSE(sync::sync_data(m_b.deps()).has_value());
  EXPECT_EQ(database::read_pull_resume(m_b.pool()).value(), "2026-02-01T00:00:00.000001+00:00");
  // The next automatic run, once the failure's back-off has passed.
  m_b.clock().advance(sync::kFirstBackoff);
  ASSERT_TRUE(sync::sync_data(m_b.deps()).has_value());
  const auto pulls = m_server.requests("GET", "/api/sync/pull");
  ASSERT_EQ(pulls.size(), 2u);
  for (const auto& pull : pulls) {
    EXPECT_EQ(pull.query_value("since"), "2026-02-01T00:00:00.000001+00:00");
  }
  // Complete now: the next pull is an ordinary one again.
  EXPECT_FALSE(database::read_pull_resume(m_b.pool()).value().has_value());
}

TEST_F(SyncBacklog, ARepliesBodyPastTheCapIsNotReadAndSaysWhy) {
  // A body past the cap that announces no length, so the client sees it grow.
  const auto endless = [] {
    TestResponse response;
    response.content_type = "application/json";
    response.chunked = true;
    response.body = std::string(std::size_t{33} << 20, ' ');
    return response;
  };
  const std::string expected = "The server's reply is larger than 32 MiB and was not read";

  m_b.exec("UPDATE sync_state SET last_pull_at = '2026-01-01T00:00:00+00:00'");
  m_server.script("GET", "/api/sync/pull", endless());
  auto run = sync::sync_data(m_b.deps());
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().message.starts_with(expected)) << run.error().message;
  EXPECT_EQ(m_b.text("SELECT last_pull_at FROM sync_state"), "2026-01-01T00:00:00+00:00");

  m_b.queue(SyncEntity::Task, id_n(1), SyncOperation::Create, json{{"id", id_n(1)}}.dump());
  m_server.script("POST", "/api/sync/push", endless());
  auto pushed = sync::push_changes(m_b.deps(), "tok-b");
  ASSERT_FALSE(pushed.has_value());
  EXPECT_TRUE(pushed.error().message.starts_with(expected)) << pushed.error().message;
  // The change waits for the next push.
  EXPECT_EQ(m_b.count("SELECT COUNT(*) FROM sync_queue WHERE synced = 0"), 1);
}

}  // namespace
}  // namespace lumenwick::test

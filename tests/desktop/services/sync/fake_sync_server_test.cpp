// The fake API server's sync endpoints as several devices of one account see them.
#include <gtest/gtest.h>

#include <set>

#include "core/util/http_client.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/sync/push.hpp"
#include "desktop/services/sync/run.hpp"
#include "tests/desktop/services/sync/sync_fixture.hpp"

namespace lumenwick::test {
namespace {

using desktop::services::sync::push_changes;
using desktop::services::sync::sync_data;
using models::SyncEntity;
using models::SyncOperation;
using nlohmann::json;

constexpr const char* kTaskId = "6f1c2b9e-8a4d-4c3b-9e2f-1a2b3c4d5e6f";

// The helpers talk to the server over plain HTTP with no SyncDevice between, so a test can see the
// raw answer and status, choose the bearer itself, and reach the control paths under /__fake.
class FakeSyncServer : public SyncTest {
 protected:
  // An empty token sends no Authorization header at all. A failed request fails the test and
  // returns a null value with status left untouched. A body that is not JSON gives a discarded
  // value instead of throwing.
  json get(const std::string& path_and_query, const std::string& token, int* status = nullptr) {
    util::HttpRequest request;
    request.url = m_server.url(path_and_query);
    if (!token.empty()) request.headers.add("Authorization", "Bearer " + token);
    auto response = util::HttpClient().send(request);
    EXPECT_TRUE(response.has_value());
    if (!response) return json();
    if (status) *status = response->status;
    return json::parse(response->body, nullptr, false);
  }
  // Returns 0 when no response came, which equals no HTTP status, so a caller's comparison with
  // 200 or 401 fails then too.
  int post(const std::string& path, const json& body, const std::string& token = "") {
    util::HttpRequest request;
    request.method = util::HttpMethod::Post;
    request.url = m_server.url(path);
    if (!token.empty()) request.headers.add("Authorization", "Bearer " + token);
    request.body = body.dump();
    auto response = util::HttpClient().send(request);
    return response ? response->status : 0;
  }
  // The assertion leaves only this helper when it fails; the test that called it is marked failed
  // but runs on.
  void alias(const std::string& token, const std::string& account) {
    ASSERT_EQ(post("/__fake/accounts/alias", {{"token", token}, {"account", account}}), 200);
  }
};

TEST_F(FakeSyncServer, AnotherDeviceOfTheAccountReceivesTheChange) {
  SyncDevice a(m_server, "device-a", "tok-A", "data-a");
  SyncDevice b(m_server, "device-b", "tok-B", "data-b");
  alias("tok-B", "tok-A");
  const json payload = {{"id", kTaskId}, {"title", "Water the plants"}, {"estimate", 15}};
  a.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, payload.dump());
  auto first = sync_data(a.deps());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->pushed, 1);

  // The store holds the envelope, which opens with the account key.
  const json stored = get("/__fake/sync/records?account=tok-A", "");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["device_id"], "device-a");
  // The envelope is bound to the plain type name and the entity's id, so both must be given here
  // just as they were when it was sealed.
  auto opened = encryption::decrypt_entity_bound(fixed_key(), stored[0]["data"], "task", kTaskId);
  ASSERT_TRUE(opened.has_value());
  // Compared as parsed JSON, so key order and spacing in the opened text do not matter.
  EXPECT_EQ(json::parse(*opened), payload);

  // Both devices run in this one process, so the queue state that a's run left behind is reset
  // before b's run starts.
  sync_queue::reset_process_state();
  // Must be set up before the sync: the list behind the pointer fills while sync_data applies the
  // records.
  const auto seen = b.record_applies(SyncEntity::Task);
  auto second = sync_data(b.deps());
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->pulled, 1);
  EXPECT_EQ(second->tasks_pulled, 1);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0], payload);

  // The device that pushed it never gets it back.
  const json own = get("/api/sync/pull?since=1970-01-01T00:00:00Z", "tok-A");
  // The helper adds no device id to this request, only the bearer, so the server has to know the
  // pushing device by its token.
  EXPECT_TRUE(own["encrypted_entities"].empty());
  // Another account sees nothing of it.
  EXPECT_TRUE(
      get("/api/sync/pull?since=1970-01-01T00:00:00Z", "tok-C")["encrypted_entities"].empty());
}

TEST_F(FakeSyncServer, AStoredDeleteIsFinalAndALaterEditOfAnotherDeviceWins) {
  SyncDevice a(m_server, "device-a", "tok-A", "data-a");
  SyncDevice b(m_server, "device-b", "tok-B", "data-b");
  alias("tok-B", "tok-A");
  const std::string other = "3a0e7c1d-0000-4000-8000-000000000001";
  // A delete carries no payload, hence nullopt where the other operations pass JSON.
  a.queue(SyncEntity::Task, kTaskId, SyncOperation::Delete, std::nullopt);
  b.clock().advance(std::chrono::hours(1));
  a.queue(SyncEntity::Task, other, SyncOperation::Update, "{}");
  // An error becomes -1, which no count of pushed rows can equal. Both of A's changes have to be
  // stored before B's edits go out, or there would be nothing to conflict with.
  ASSERT_EQ(push_changes(a.deps(), "tok-A").value_or(-1), 2);

  // B edits both: the first is deleted on the server, the second A changed later than B.
  b.clock().set_now(a.clock().now() - std::chrono::hours(2));
  b.queue(SyncEntity::Task, kTaskId, SyncOperation::Update, "{}");
  b.queue(SyncEntity::Task, other, SyncOperation::Update, "{}");
  auto pushed = push_changes(b.deps(), "tok-B");
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  // Both edits lose to the server, so neither counts as pushed, yet both rows are marked synced
  // and will not be sent again.
  EXPECT_EQ(*pushed, 0);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM sync_queue WHERE synced = 1"), 2);
  EXPECT_TRUE(m_logs.mentions("[Sync] CONFLICT resolved (server-wins): " + token_of("task") + " " +
                              kTaskId));
  // The deleted entity comes to B as a tombstone.
  const json pulled = get("/api/sync/pull?since=1970-01-01T00:00:00Z", "tok-B");
  // Two records are stored, and the delete was queued first, so the tombstone is expected at index
  // 0.
  ASSERT_EQ(pulled["encrypted_entities"].size(), 2u);
  EXPECT_TRUE(pulled["encrypted_entities"][0].contains("deleted_at"));
}

TEST_F(FakeSyncServer, ForcedConflictsAndFailuresAndMissingBearers) {
  SyncDevice a(m_server, "device-a", "tok-A");
  a.queue(SyncEntity::Task, kTaskId, SyncOperation::Update, "{}");
  // The local queue row's id is also the operation id in the push, which is how the forced failure
  // below finds its operation.
  const std::string row = a.text("SELECT id FROM sync_queue").value();
  ASSERT_EQ(post("/__fake/sync/fail", {{"operation_id", row}}), 200);
  EXPECT_EQ(push_changes(a.deps(), "tok-A").value_or(-1), 0);
  // A failed operation leaves its row unsynced, so the second push below sends this same row
  // again.
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM sync_queue WHERE synced = 0"), 1);

  ASSERT_EQ(post("/__fake/sync/conflict", {{"entity_id", kTaskId}}), 200);
  // A null operation_id names the entity by the type as sent (its token), which no local row
  // carries: the row counts as accepted though the server kept nothing.
  EXPECT_EQ(push_changes(a.deps(), "tok-A").value_or(-1), 1);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM sync_queue WHERE synced = 0"), 0);
  EXPECT_TRUE(get("/__fake/sync/records?account=tok-A", "").empty());
  // Counted before the post without a bearer at the end, which goes to the same path and would
  // make it three.
  const auto reply = m_server.requests("POST", "/api/sync/push");
  ASSERT_EQ(reply.size(), 2u);
  // Starts at 0, so the check for 401 cannot pass if no response arrives.
  int status = 0;
  get("/api/sync/pull?since=1970-01-01T00:00:00Z", "", &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(post("/api/sync/push", {{"operations", json::array()}}), 401);
}

TEST_F(FakeSyncServer, PagesHoldThePageSizeAndScriptsComeFirst) {
  SyncDevice a(m_server, "device-a", "tok-A");
  m_server.set_sync_page_size(2);
  // One digit is appended to eleven zeros, so the ids keep their twelve-digit last group only up
  // to 9.
  for (int i = 1; i <= 5; ++i) {
    a.queue(SyncEntity::Task, "3a0e7c1d-0000-4000-8000-00000000000" + std::to_string(i),
            SyncOperation::Create, "{}");
  }
  ASSERT_EQ(push_changes(a.deps(), "tok-A").value_or(-1), 5);
  std::string since = "1970-01-01T00:00:00Z";
  std::vector<std::size_t> sizes;
  std::set<std::string> times;
  for (bool more = true; more;) {
    // Encoded because a plus sign in a time's offset would otherwise be read as a space in the
    // query.
    const json page = get("/api/sync/pull?since=" + util::form_urlencode(since), "tok-other");
    for (const char* list : {"tasks", "focus_sessions", "medication_profiles", "dose_logs",
                             "mood_entries", "sleep_logs", "symptom_entries"}) {
      EXPECT_TRUE(page[list].is_array() && page[list].empty()) << list;
    }
    sizes.push_back(page["encrypted_entities"].size());
    for (const auto& record : page["encrypted_entities"])
      times.insert(record["updated_at"].get<std::string>());
    more = page["has_more"].get<bool>();
    if (!page["encrypted_entities"].empty())
      since = page["encrypted_entities"].back()["updated_at"];
    // Ends the test at the tenth page, so a server that keeps reporting more cannot loop it
    // forever.
    ASSERT_LT(sizes.size(), 10u);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0}));  // tok-other is an account of its own
  // The same token now reads tok-A's records, so the second walk differs from the first only in
  // the account.
  alias("tok-other", "tok-A");
  sizes.clear();
  since = "1970-01-01T00:00:00Z";
  for (bool more = true; more;) {
    const json page = get("/api/sync/pull?since=" + util::form_urlencode(since), "tok-other");
    sizes.push_back(page["encrypted_entities"].size());
    for (const auto& record : page["encrypted_entities"])
      times.insert(record["updated_at"].get<std::string>());
    more = page["has_more"].get<bool>();
    if (!page["encrypted_entities"].empty())
      since = page["encrypted_entities"].back()["updated_at"];
    ASSERT_LT(sizes.size(), 10u);
  }
  // Five records at two a page. The start time is exclusive: were it inclusive, the last record of
  // each page would come again on the next.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  // Each record needs a time of its own, since the walk goes on from the last time seen and would
  // skip a record sharing it across a page boundary.
  EXPECT_EQ(times.size(), 5u);
  for (const auto& time : times) EXPECT_TRUE(util::parse_instant(time).has_value()) << time;

  // The scripted answer comes back even though "x" is no time, so the script is used ahead of the
  // stored records.
  m_server.script("GET", "/api/sync/pull", TestResponse::json(R"({"scripted":true})"));
  EXPECT_EQ(get("/api/sync/pull?since=x", "tok-A")["scripted"], true);
  m_server.reset();
  EXPECT_TRUE(get("/__fake/sync/records?account=tok-A", "").empty());
}

TEST_F(FakeSyncServer, ABacklogBeyondThePageCapIsWorkedOffOverRuns) {
  FakeClock server_clock;
  // Set before the first push, because the server stamps updated_at and the spacing of the records
  // depends on this clock.
  m_server.set_clock(server_clock);
  m_server.set_sync_page_size(2);
  SyncDevice a(m_server, "device-a", "tok-A", "data-a");
  SyncDevice b(m_server, "device-b", "tok-B", "data-b");
  alias("tok-B", "tok-A");
  std::vector<std::string> ids;
  for (int i = 0; i < 130; ++i) {
    char id[40];
    // 24 fixed characters and 12 padded digits make 36, which fits the buffer with its terminator.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    ids.emplace_back(id);
    a.queue(SyncEntity::Task, id, SyncOperation::Create, json{{"n", i}}.dump());
    // Pushed one at a time, so that each record is stored at its own minute; a single batch would
    // share one clock reading.
    ASSERT_EQ(push_changes(a.deps(), "tok-A").value_or(-1), 1);
    // Further apart than the pull's look-back, so each run's watermark is exact.
    server_clock.advance(std::chrono::minutes(1));
  }
  const json stored = get("/__fake/sync/records?account=tok-A", "");
  ASSERT_EQ(stored.size(), 130u);

  std::vector<int> seen;
  b.registry().add(SyncEntity::Task, [&seen](database::Pool&, const json& record) {
    seen.push_back(record["n"].get<int>());
    return util::Result<void>{};
  });
  // One pull a run, as when a backlog outgrows the run's own cap.
  b.deps().pulls_per_run = 1;
  auto first = sync_data(b.deps());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // At two records a page, 100 records are 50 pages, where a single pull stops and leaves 30 of
  // the 130.
  EXPECT_EQ(first->pulled, 100);
  // Index 99 is the hundredth record, the last one applied, so the watermark stands exactly there
  // and not at the end of the backlog.
  EXPECT_EQ(b.text("SELECT last_pull_at FROM sync_state"), stored[99]["updated_at"]);

  seen.clear();
  auto second = sync_data(b.deps());
  ASSERT_TRUE(second.has_value()) << second.error().message;
  // The next pull resumes right after the 100th: the 30 not yet seen, none twice.
  std::vector<int> expected;
  for (int i = 100; i < 130; ++i) expected.push_back(i);
  // Comparing whole vectors checks order and repeats as well: 100 to 129, each once.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(second->pulled, 30);
}

}  // namespace
}  // namespace lumenwick::test

// The push against the fake API server and a real queue.
#include "desktop/services/sync/push.hpp"

#include <gtest/gtest.h>

#include "core/database/pull_watermark.hpp"
#include "core/util/uuid.hpp"
#include "tests/desktop/services/sync/sync_fixture.hpp"

namespace lumenwick::test {
namespace {

using desktop::services::sync::parse_push_response;
using desktop::services::sync::push_changes;
using models::SyncEntity;
using models::SyncOperation;
using nlohmann::json;

constexpr const char* kPush = "/api/sync/push";
// This is the form the server should see. OperationsCarryTheWireFormAndHeaders queues the same
// UUID in capitals and braces and expects exactly this text on the wire.
constexpr const char* kTaskId = "6f1c2b9e-8a4d-4c3b-9e2f-1a2b3c4d5e6f";

// Gives each test one device, so each starts with an empty queue. A test that scripts no answer
// for the push path relies on the fake server's own reply accepting what it is sent.
class SyncPush : public SyncTest {
 protected:
  // The id and token come back as X-Device-ID and Bearer values in the header checks. Tests pass
  // the same token to push_changes themselves.
  SyncDevice m_device{m_server, "dev-a", "tok-a"};

  // ASSERT macros need a function returning void, so an absent push is recorded with EXPECT and a
  // null json is returned, which avoids calling back() on an empty list.
  json last_push_body() {
    const auto pushes = m_server.requests("POST", kPush);
    EXPECT_FALSE(pushes.empty());
    return pushes.empty() ? json() : json::parse(pushes.back().body);
  }
  // Counts every row not marked synced, dead letters included. A query that gives no value becomes
  // -1, which no expected count can equal.
  std::int64_t unsynced() {
    return m_device.count("SELECT COUNT(*) FROM sync_queue WHERE synced = 0").value_or(-1);
  }
  void answer_push(const json& body, int status = 200) {
    m_server.script("POST", kPush, TestResponse::json(body.dump(), status));
  }
};

TEST_F(SyncPush, NothingPendingSendsNothing) {
  auto pushed = push_changes(m_device.deps(), "tok-a");
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  EXPECT_EQ(*pushed, 0);
  // No filter is given, so a request to any path would fail the test, not just one to the push
  // path.
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(SyncPush, UnsupportedRowsAreDeadLetteredWithoutAKey) {
  // Written as raw SQL because queue() takes a SyncEntity, which cannot spell these types. The
  // second row shows that the match is by exact case: 'Task' is refused where 'task' would be
  // sent.
  m_device.exec(
      "INSERT INTO sync_queue (id, entity_type, entity_id, operation, data, created_at) VALUES "
      "('q1', 'calendar_source', 'c1', 'create', '{}', '2026-01-01T00:00:00+00:00'), "
      "('q2', 'Task', 't1', 'create', '{}', '2026-01-01T00:00:01+00:00')");
  // With the key gone, the push can only succeed if unsupported rows are set aside before a key is
  // asked for, and if having nothing left to send ends the push without needing one.
  m_device.set_key(std::nullopt);
  auto pushed = push_changes(m_device.deps(), "tok-a");
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  EXPECT_EQ(*pushed, 0);
  // A retry_count of 10 is what marks a dead letter: the row stays in the table but is no longer
  // picked for sending.
  EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM sync_queue WHERE retry_count = 10"), 2);
  EXPECT_TRUE(m_logs.has(util::LogLevel::Warn,
                         "[Sync] Dead-lettered unsupported entity type: calendar_source c1"));
  EXPECT_TRUE(
      m_logs.has(util::LogLevel::Warn, "[Sync] Dead-lettered unsupported entity type: Task t1"));
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(SyncPush, KeyFailuresEndThePushWithTheirTexts) {
  // A sendable row is needed here, since with nothing eligible the push returns 0 even without a
  // key.
  m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, R"({"id":"x"})");
  m_device.set_key(std::nullopt);
  auto none = push_changes(m_device.deps(), "tok-a");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message,
            "Encryption key not configured. Set up encryption before syncing.");
  // A key that cannot be loaded is a different case from one that was never set: the loader's own
  // text is kept behind a prefix.
  m_device.fail_key("Stored key has invalid length");
  auto broken = push_changes(m_device.deps(), "tok-a");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "Failed to load encryption key: Stored key has invalid length");
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(SyncPush, SendsTheHundredOldestInOrderAndNeverADeadLetter) {
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) {
    ids.push_back(util::to_string(util::uuid_v4()));
    m_device.queue(SyncEntity::Task, ids.back(), SyncOperation::Create, json{{"n", i}}.dump());
  }
  // The oldest row has been refused ten times: it is never sent again.
  m_device.exec("UPDATE sync_queue SET retry_count = 10 WHERE entity_id = '" + ids[0] + "'");
  auto pushed = push_changes(m_device.deps(), "tok-a");
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  // One call sends one batch. Of 150 rows, the first is a dead letter and 149 are eligible, yet
  // only 100 go out; the rest wait for a later call.
  EXPECT_EQ(*pushed, 100);
  const json body = last_push_body();
  ASSERT_EQ(body["operations"].size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    // The offset of one skips the dead letter: operation 0 is ids[1] and operation 99 is ids[100].
    EXPECT_EQ(body["operations"][i]["entity_id"], ids[i + 1]) << i;
  }
  // The 50 left are ids[101] to ids[149], which is 49 rows, plus the dead letter, which is never
  // marked synced.
  EXPECT_EQ(unsynced(), 50);
}

TEST_F(SyncPush, OperationsCarryTheWireFormAndHeaders) {
  database::set_key_value(m_device.pool(), "device_name", "Desk").value();
  // The keys are out of order and the spacing is uneven on purpose, so that the decrypted text
  // below shows whether the payload was rewritten before sealing. The id is not a UUID either,
  // which forces the nil replacement.
  m_device.queue(SyncEntity::UserStats, "user_stats", SyncOperation::Update,
                 R"({"b": 1,  "a": [1, 2]})");
  m_device.queue(SyncEntity::Task, "{6F1C2B9E-8A4D-4C3B-9E2F-1A2B3C4D5E6F}", SyncOperation::Update,
                 R"({"title":"t"})");
  // Data that does not parse must not hold up the rest of the batch: the row is still sent, with
  // null data, and still counts among the four.
  m_device.queue(SyncEntity::FocusSession, kTaskId, SyncOperation::Create, "not json");
  m_device.queue(SyncEntity::Task, "3a0e7c1d-0000-4000-8000-000000000001", SyncOperation::Delete,
                 std::nullopt);
  auto pushed = push_changes(m_device.deps(), "tok-a");
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  EXPECT_EQ(*pushed, 4);

  const auto request = m_server.requests("POST", kPush).back();
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(request.header("X-Device-ID"), "dev-a");
  EXPECT_EQ(request.header("X-Device-Name"), "Desk");
  // Parsing sorts object keys, so the parsed body cannot show the order they were sent in. The
  // order check below therefore searches the raw text and wants the match at position 0.
  const json body = json::parse(request.body);
  const auto& ops = body["operations"];
  ASSERT_EQ(ops.size(), 4u);
  // Keys in their wire order.
  EXPECT_EQ(request.body.find(R"({"operations":[{"id":)"), 0u);
  const std::string nil(util::kNilUuid);

  EXPECT_EQ(ops[0]["entity_type"], token_of("user_stats"));
  EXPECT_EQ(ops[0]["entity_id"], nil);
  // The envelope is bound to the id that travels, here the nil UUID, not to the id in the queue. A
  // receiver sees only the wire id, so sealing under 'user_stats' would leave it unable to open
  // the data, as the failing decrypt below confirms.
  auto opened = encryption::decrypt_entity_bound(fixed_key(), ops[0]["data"], "user_stats", nil);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // Sorted keys and no spaces: the payload is parsed and written out again before it is sealed.
  EXPECT_EQ(*opened, R"({"a":[1,2],"b":1})");
  EXPECT_FALSE(
      encryption::decrypt_entity_bound(fixed_key(), ops[0]["data"], "user_stats", "user_stats")
          .has_value());
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info,
                         "[Sync] Replacing non-UUID entity_id 'user_stats' with nil UUID for "
                         "user_stats"));

  EXPECT_EQ(ops[1]["entity_type"], token_of("task"));
  // The braces are dropped and the letters lowered before sending, and the envelope is bound to
  // that normalized id too.
  EXPECT_EQ(ops[1]["entity_id"], kTaskId);
  EXPECT_TRUE(
      encryption::decrypt_entity_bound(fixed_key(), ops[1]["data"], "task", kTaskId).has_value());

  // This row, which has no sealed payload, goes out under its plain type name, while the two
  // sealed rows above carry token_of their type.
  EXPECT_EQ(ops[2]["entity_type"], "focus_session");
  EXPECT_TRUE(ops[2]["data"].is_null());
  EXPECT_EQ(ops[3]["operation"], "delete");
  EXPECT_TRUE(ops[3]["data"].is_null());
  // A delete has no data, but it still has to carry its time.
  EXPECT_TRUE(ops[3].contains("updated_at"));
  EXPECT_TRUE(body["client_timestamp"].get<std::string>().ends_with("+00:00"));
}

TEST_F(SyncPush, RefusalsAndTheirEffectOnTheQueue) {
  const struct {
    const char* name;
    int status;
    const char* body;
    const char* message;
    // The retry_count expected after one refusal. Only the 403 raises it; the 500, 401 and 599
    // leave it at 0, so those refusals bring a row no closer to being dead-lettered.
    int retry_after;
  } cases[] = {
      {"server error", 500, "boom", "Push failed: 500 Internal Server Error - boom", 0},
      {"unauthorized", 401, "expired", "Push failed: 401 Unauthorized - expired", 0},
      {"forbidden", 403, "no", "Push failed: 403 Forbidden - no", 1},
      {"unknown status", 599, "", "Push failed: 599 <unknown status code> - ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with a single fresh row, so the retry_count query needs no WHERE and the
    // count left by the 403 does not reach the next case.
    m_device.exec("DELETE FROM sync_queue");
    m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
    m_server.script("POST", kPush, TestResponse{.status = c.status, .body = c.body});
    auto pushed = push_changes(m_device.deps(), "tok-a");
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().message, c.message);
    // Whatever the status, a refused push must leave the change pending, or it would be lost.
    EXPECT_EQ(unsynced(), 1);
    EXPECT_EQ(m_device.count("SELECT retry_count FROM sync_queue"), c.retry_after);
  }
}

TEST_F(SyncPush, RepliesThatDoNotDecodeLeaveTheQueueAlone) {
  // Decoding errors name the full URL, so the prefix is built from the running server's address.
  const std::string prefix = "error decoding response body for url (" + m_server.url(kPush) + "): ";
  const struct {
    const char* name;
    std::string body;
    // Only the start of the decoder's text is compared. For "not json" it is empty, so that case
    // checks the prefix alone.
    std::string starts;
  } cases[] = {
      {"not json", "nope", ""},
      {"processed missing", R"({"conflicts":[],"server_timestamp":"t"})",
       "missing field `processed`"},
      {"processed fractional", R"({"processed":1.5,"conflicts":[],"server_timestamp":"t"})",
       "invalid type: floating point `1.5`, expected i32"},
      {"conflicts null", R"({"processed":1,"conflicts":null,"server_timestamp":"t"})",
       "invalid type: null"},
      {"failed null", R"({"processed":1,"conflicts":[],"failed":null,"server_timestamp":"t"})",
       "invalid type: null"},
      {"repeated key", R"({"processed":1,"processed":1,"conflicts":[],"server_timestamp":"t"})",
       "duplicate field `processed`"},
      {"conflict without server_data",
       R"({"processed":0,"conflicts":[{"entity_type":"a","entity_id":"b","local_updated_at":"c","server_updated_at":"d"}],"server_timestamp":"t"})",
       "missing field `server_data`"},
  };
  // Queued once for all cases: each undecodable reply, though its status is 200, must leave the
  // row pending, and the next case depends on that to have something to send.
  m_device.queue(SyncEntity::Task, kTaskId, SyncOperation::Create, "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.script("POST", kPush, TestResponse::json(c.body));
    auto pushed = push_changes(m_device.deps(), "tok-a");
    ASSERT_FALSE(pushed.has_value());
    EXPECT_TRUE(pushed.error().message.starts_with(prefix + c.starts)) << pushed.error().message;
    EXPECT_EQ(unsynced(), 1);
  }
}

TEST_F(SyncPush, ReplyWithoutFailedAndWithANullServerDataDecodes) {
  // Sets the limits of what the decoder accepts: `failed` may be absent but not null,
  // `server_data` may be null but not absent, and an unknown key is ignored.
  auto reply = parse_push_response(
      R"({"processed":1,"conflicts":[{"operation_id":null,"entity_type":"a","entity_id":"b","local_updated_at":"c","server_updated_at":"d","server_data":null}],"server_timestamp":"t","extra":1})");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  ASSERT_EQ(reply->conflicts.size(), 1u);
  EXPECT_FALSE(reply->conflicts[0].operation_id.has_value());
  EXPECT_TRUE(reply->failed.empty());
}

TEST_F(SyncPush, ConflictsAndFailuresAreMarkedAsTheServerSays) {
  const std::string deleted = "3a0e7c1d-0000-4000-8000-000000000001";
  const std::string updated = "3a0e7c1d-0000-4000-8000-000000000002";
  const std::string failing = "3a0e7c1d-0000-4000-8000-000000000003";
  const std::string matched = "3a0e7c1d-0000-4000-8000-000000000004";
  const std::string accepted = "3a0e7c1d-0000-4000-8000-000000000005";
  // The tombstone is there so that the count at the end can show it gone once the server has
  // overruled the delete.
  ASSERT_TRUE(sync_queue::record_tombstone(m_device.pool(), SyncEntity::Task, deleted).has_value());
  m_device.queue(SyncEntity::Task, deleted, SyncOperation::Delete, std::nullopt);
  m_device.queue(SyncEntity::Task, updated, SyncOperation::Update, "{}");
  m_device.queue(SyncEntity::Task, failing, SyncOperation::Update, "{}");
  m_device.queue(SyncEntity::Task, matched, SyncOperation::Update, "{}");
  m_device.queue(SyncEntity::Task, accepted, SyncOperation::Update, "{}");
  // Row ids are made when a change is queued, so they have to be read back before the reply that
  // names them can be built.
  const auto row_id = [&](const std::string& entity) {
    return m_device.text("SELECT id FROM sync_queue WHERE entity_id = '" + entity + "'").value();
  };
  // Conflicts that carry an operation id are given the type "x", which matches no row, so they can
  // only be resolved through the id.
  const auto conflict = [](json operation_id, const std::string& type, const std::string& id) {
    return json{
        {"operation_id", operation_id}, {"entity_type", type},      {"entity_id", id},
        {"local_updated_at", "l"},      {"server_updated_at", "s"}, {"server_data", nullptr}};
  };
  answer_push({{"processed", 2},
               {"conflicts",
                {conflict(row_id(deleted), "x", deleted), conflict(row_id(updated), "x", updated),
                 // A null id names the row by its local type and id.
                 conflict(nullptr, "task", matched), conflict(nullptr, "task", "no-such-row")}},
               {"failed", {row_id(failing)}},
               {"server_timestamp", "t"}});
  auto pushed = push_changes(m_device.deps(), "tok-a");
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  // Five rows were sent; three ended in conflicts and one failed, which leaves one accepted. The
  // reply says processed is 2, so the result is counted from the rows and not taken from that
  // field. The conflict for no-such-row matches nothing and is not counted.
  EXPECT_EQ(*pushed, 1);
  for (const auto& [entity, synced] : std::vector<std::pair<std::string, int>>{
           {deleted, 1}, {updated, 1}, {failing, 0}, {matched, 1}, {accepted, 1}}) {
    EXPECT_EQ(m_device.count("SELECT synced FROM sync_queue WHERE entity_id = '" + entity + "'"),
              synced)
        << entity;
  }
  // A failure the server reports for a single operation costs no retry, unlike a 403 for the whole
  // push.
  EXPECT_EQ(
      m_device.count("SELECT retry_count FROM sync_queue WHERE entity_id = '" + failing + "'"), 0);
  EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM sync_tombstones"), 0);
  EXPECT_TRUE(
      m_logs.has(util::LogLevel::Info,
                 "[Sync] Marked 1 operations as synced, 3 conflicts resolved (server-wins)"));
  EXPECT_TRUE(m_logs.has(util::LogLevel::Warn,
                         "[Sync] Server reported 1 failed op(s); keeping them queued for retry"));
}

TEST_F(SyncPush, ARefusedChangeTakesTheServersRecordElseAsksForItAgain) {
  const std::string sent = "3a0e7c1d-0000-4000-8000-000000000011";
  const std::string bare = "3a0e7c1d-0000-4000-8000-000000000012";
  // Has to be in place before the push, as it collects the task records applied while the reply is
  // handled.
  const auto applied = m_device.record_applies(SyncEntity::Task);
  m_device.queue(SyncEntity::Task, sent, SyncOperation::Update, R"({"title":"mine"})");
  m_device.queue(SyncEntity::Task, bare, SyncOperation::Update, R"({"title":"mine"})");
  // Puts the watermark at 12:00, later than both conflicts, so that a move back to an earlier time
  // can be seen.
  ASSERT_TRUE(database::update_last_sync(m_device.pool(), "2026-03-01T12:00:00+00:00",
                                         "2026-03-01T12:00:00+00:00", "2026-03-01T12:00:00+00:00")
                  .has_value());
  const json theirs = {{"id", sent}, {"title", "theirs"}};
  const auto conflict = [](const std::string& id, json data, const std::string& at) {
    return json{{"operation_id", nullptr}, {"entity_type", "task"},   {"entity_id", id},
                {"local_updated_at", "l"}, {"server_updated_at", at}, {"server_data", data}};
  };
  // Both conflicts have a null operation id and are found by type and entity id. The first brings
  // the server's record, sealed for that same type and id; the second brings none.
  answer_push({{"processed", 0},
               {"conflicts",
                {conflict(sent, seal(theirs, "task", sent), "2026-03-01T11:00:00+00:00"),
                 conflict(bare, nullptr, "2026-03-01T10:00:00+00:00")}},
               {"server_timestamp", "t"}});
  auto pushed = push_changes(m_device.deps(), "tok-a");
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  // The sealed record applied as a pulled one; the other is fetched again from its time.
  ASSERT_EQ(applied->size(), 1u);
  EXPECT_EQ(applied->at(0), theirs);
  // The conflict without a record was changed on the server at 10:00, so the watermark drops from
  // 12:00 to 10:00. Had it stayed, the next pull would start after that change and the device
  // would not receive the server's version.
  EXPECT_EQ(database::read_pull_watermark(m_device.pool()).value(), "2026-03-01T10:00:00+00:00");
  EXPECT_FALSE(database::read_pull_resume(m_device.pool()).value().has_value());
  // Both local edits are given up, including the one whose replacement has yet to be pulled.
  EXPECT_EQ(unsynced(), 0);
}

}  // namespace
}  // namespace lumenwick::test

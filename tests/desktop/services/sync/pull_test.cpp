// The pull against scripted pages of the fake API server, with stub apply rules.
#include "desktop/services/sync/pull.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/database/set_aside.hpp"
#include "tests/desktop/services/sync/sync_fixture.hpp"

namespace lumenwick::test {
namespace {

using desktop::services::sync::pull_changes;
using desktop::services::sync::pull_since;
using models::SyncEntity;
using nlohmann::json;

// Drives pull_changes against replies scripted on the fake server and checks what a device does
// with them. A pull asks from a point shortly before the stored time, follows the cursor from page
// to page, and applies changes only once the fetching has ended. Each change then passes the gates
// for type, deletion and encryption before it reaches the rule registered for its entity. Failures
// are retried once, then set aside or reported as an error that holds the watermark. A test
// therefore registers its rules and scripts its pages before pulling, then reads the requests,
// rows and log lines left behind.
constexpr const char* kPull = "/api/sync/pull";
// This text appears in two roles: as the error when more is announced without a cursor to continue
// from, and as an Info line when the page cap ends an otherwise successful pull.
constexpr const char* kPaging =
    "Pull did not fully paginate (50 page cap or empty cursor); resuming next cycle";

// One device and the fake server, with helpers to build incoming changes and to set up and count
// task rows. A test that needs a device without a key removes it with set_key.
class SyncPull : public SyncTest {
 protected:
  SyncDevice m_device{m_server, "dev-b", "tok-b"};

  // A sealed change of another device.
  static json change(const std::string& type, const std::string& id, const json& record,
                     const std::string& updated_at = "2026-03-01T10:00:00.000001+00:00") {
    // Focus sessions travel under their plain name and the other types under a token. A session
    // sent under a token is treated as an unknown type, so the helper has to make this
    // distinction.
    const std::string wire_type = type == "focus_session" ? type : token_of(type);
    return {{"entity_type", wire_type},
            {"entity_id", id},
            {"data", seal(record, type, id)},
            {"updated_at", updated_at}};
  }
  // Writes the row directly, without queueing a change, so the task does not count as edited
  // locally.
  void insert_task(const std::string& id) {
    m_device.exec("INSERT INTO tasks (id, title, created_at) VALUES ('" + id +
                  "', 't', '2026-01-01T00:00:00+00:00')");
  }
  std::int64_t tasks_with(const std::string& id) {
    // A query that fails gives -1, so it cannot pass for a count of 0 where a test expects the row
    // to be gone.
    return m_device.count("SELECT COUNT(*) FROM tasks WHERE id = '" + id + "'").value_or(-1);
  }
};

TEST_F(SyncPull, SinceKeepsTheStoredOffsetThirtySecondsBack) {
  // The look-back changes the time but not the offset, so 10:00:00.5+02:00 becomes
  // 09:59:30.500+02:00. Fractions keep their precision in groups of three digits, and ten seconds
  // past midnight moves to the day before. With nothing stored the pull starts at the epoch. Text
  // that is not a full timestamp is passed on unchanged, as the form with a space instead of T
  // shows.
  const struct {
    std::optional<std::string> stored;
    std::string since;
  } cases[] = {
      {std::nullopt, "1970-01-01T00:00:00Z"},
      {"2026-03-01T10:00:00Z", "2026-03-01T09:59:30+00:00"},
      {"2026-03-01T10:00:00.5+02:00", "2026-03-01T09:59:30.500+02:00"},
      {"2026-03-01T10:00:00.123456+00:00", "2026-03-01T09:59:30.123456+00:00"},
      {"2026-03-01T00:00:10.000000001-05:30", "2026-02-28T23:59:40.000000001-05:30"},
      {"2026-03-01 10:00:00", "2026-03-01 10:00:00"},
      {"yesterday", "yesterday"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("NULL"));
    EXPECT_EQ(pull_since(c.stored), c.since);
  }
}

TEST_F(SyncPull, SinceTravelsFormEncoded) {
  m_device.exec("UPDATE sync_state SET last_pull_at = '2026-03-01T10:00:00Z'");
  // A null in place of the list gives a reply without a list of changes, which is enough to look
  // at the request alone.
  script_pull(pull_page(json(), false));
  auto pulled = pull_changes(m_device.deps(), "tok-b");
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  const auto requests = m_server.requests("GET", kPull);
  ASSERT_EQ(requests.size(), 1u);
  // The plus sign has to be sent as %2B, because a form-encoded query reads a bare plus as a space
  // and the offset would be lost.
  EXPECT_EQ(requests[0].target, std::string(kPull) + "?since=2026-03-01T09%3A59%3A30%2B00%3A00");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-b");
}

TEST_F(SyncPull, AnAbsentListPurgesAndNeedsNoKey) {
  const std::string id = id_n(1);
  insert_task(id);
  // The tombstone is recorded while the row is still there, which is the state of a deleted task
  // that was inserted again.
  ASSERT_TRUE(sync_queue::record_tombstone(m_device.pool(), SyncEntity::Task, id).has_value());
  // Nothing has to be decrypted when the list is absent, so a missing key is no error. An empty
  // list is different and does need the key.
  m_device.set_key(std::nullopt);
  script_pull(pull_page(json(), true, "2026-03-02T00:00:00+00:00"));
  auto pulled = pull_changes(m_device.deps(), "tok-b");
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(pulled->applied, 0);
  EXPECT_EQ(pulled->tasks, 0);
  EXPECT_EQ(pulled->server_timestamp, "2026-03-02T00:00:00+00:00");
  // The purge goes by the local tombstones, so it happens although the server sent no change.
  EXPECT_EQ(tasks_with(id), 0);
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info,
                         "[Sync] Purged stale re-inserted task " + id + " (tombstoned)"));
  // The reply said there was more, but without a list paging stops after this one request.
  EXPECT_EQ(m_server.requests("GET", kPull).size(), 1u);
}

TEST_F(SyncPull, PagingShapes) {
  const auto applied = m_device.record_applies(SyncEntity::Task);
  const json one = json::array({change("task", id_n(1), {{"id", id_n(1)}})});
  // The cursor is taken from the updated_at of a page's records, so removing it leaves the pull
  // with nowhere to continue from.
  json no_cursor = one;
  no_cursor[0].erase("updated_at");
  // An empty first page ends the pull at once, even under has_more. An empty page after a full one
  // does not: the earlier cursor is asked for again until the cap, which makes 1 + 49 = 50
  // requests and is no error.
  const struct {
    const char* name;
    std::vector<json> pages;  // the last one answers every further request
    bool with_key;
    std::optional<std::string> error;
    std::size_t requests;
  } cases[] = {
      {"empty list stops paging", {pull_page(json::array(), true)}, true, std::nullopt, 1},
      {"empty list still needs the key",
       {pull_page(json::array(), true)},
       false,
       "encryption key not available",
       1},
      {"no cursor under has_more", {pull_page(no_cursor, true)}, true, std::string(kPaging), 1},
      {"empty pages keep the cursor up to the cap",
       {pull_page(one, true), pull_page(json::array(), true)},
       true,
       std::nullopt,
       50},
      {"a later page without has_more completes",
       {pull_page(one, true), pull_page(one, true), pull_page(one, false)},
       true,
       std::nullopt,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and scripted pages of the previous case must be gone, since the request count below
    // is for this case alone.
    m_server.reset();
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      // A count of 0 keeps the last page answering for as long as the pull asks, while the earlier
      // pages answer once each.
      script_pull(c.pages[i], i + 1 == c.pages.size() ? 0 : 1);
    }
    m_device.set_key(c.with_key ? std::optional(fixed_key()) : std::nullopt);
    auto pulled = pull_changes(m_device.deps(), "tok-b");
    if (c.error) {
      ASSERT_FALSE(pulled.has_value());
      EXPECT_EQ(pulled.error().message, *c.error);
    } else {
      EXPECT_TRUE(pulled.has_value()) << pulled.error().message;
    }
    EXPECT_EQ(m_server.requests("GET", kPull).size(), c.requests);
  }
}

// Two good pages are followed by a failing third. No record of the first two may be applied, which
// shows that applying waits until the fetching has succeeded.
TEST_F(SyncPull, LaterPagesFollowTheCursorAndReportTheirFailure) {
  const json first =
      json::array({change("task", id_n(1), {{"id", 1}}, "2026-03-01T10:00:01+00:00")});
  const json second =
      json::array({change("task", id_n(2), {{"id", 2}}, "2026-03-01T10:00:02+00:00")});
  script_pull(pull_page(first, true));
  script_pull(pull_page(second, true));
  m_server.script("GET", kPull, TestResponse{.status = 503, .body = "later"});
  const auto applied = m_device.record_applies(SyncEntity::Task);
  auto pulled = pull_changes(m_device.deps(), "tok-b");
  ASSERT_FALSE(pulled.has_value());
  // Pages are counted from 1, and the message for a later page gives the status without the body,
  // unlike the one for a refused first page.
  EXPECT_EQ(pulled.error().message, "Pull pagination failed on page 3: 503 Service Unavailable");
  EXPECT_TRUE(applied->empty());
  const auto requests = m_server.requests("GET", kPull);
  ASSERT_EQ(requests.size(), 3u);
  // A cursor between pages is sent exactly as received. The thirty seconds of look-back apply only
  // to the stored time at the start of a pull.
  EXPECT_EQ(requests[1].query_value("since"), "2026-03-01T10:00:01+00:00");
  EXPECT_EQ(requests[2].query_value("since"), "2026-03-01T10:00:02+00:00");
}

TEST_F(SyncPull, FirstPageRefusalCarriesStatusAndBody) {
  m_server.script("GET", kPull, TestResponse{.status = 401, .body = "token expired"});
  auto pulled = pull_changes(m_device.deps(), "tok-b");
  ASSERT_FALSE(pulled.has_value());
  // The server's own words are kept in the message, so the reason for a refused first request is
  // not lost.
  EXPECT_EQ(pulled.error().message, "Pull failed: 401 Unauthorized - token expired");
}

TEST_F(SyncPull, PastThePageCapTheFetchedPagesApplyAndTheCursorIsReturned) {
  const auto applied = m_device.record_applies(SyncEntity::Task);
  const json one =
      json::array({change("task", id_n(1), {{"id", id_n(1)}}, "2026-03-01T11:00:00.25+00:00")});
  // The same page answers every request and always announces more, so only the cap of 50 can end
  // the pull.
  script_pull(pull_page(one, true, "2026-03-05T00:00:00+00:00"), 0);
  auto pulled = pull_changes(m_device.deps(), "tok-b");
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(m_server.requests("GET", kPull).size(), 50u);
  // Reaching the cap does not discard what was fetched: all 50 copies go to the rule. Repeats
  // within one pull are not merged here.
  EXPECT_EQ(applied->size(), 50u);
  // The result carries the cursor of the last record, March 1, and not the March 5 of the reply.
  // Going on from the reply's time would skip the records between the two.
  EXPECT_EQ(pulled->server_timestamp, "2026-03-01T11:00:00.25+00:00");
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, kPaging));
}

TEST_F(SyncPull, RepliesThatDoNotDecodeApplyNothing) {
  const std::string prefix = "error decoding response body for url (" + m_server.url(kPull) + "): ";
  // The three replies are valid JSON of the wrong shape: a required list left out, a boolean sent
  // as text, and an optional list sent as null.
  json without_tasks = pull_page(json::array(), false);
  without_tasks.erase("tasks");
  json string_more = pull_page(json::array(), false);
  string_more["has_more"] = "true";
  json null_rules = pull_page(json::array(), false);
  null_rules["recurrence_rules"] = nullptr;
  // The repeated key needs a row of its own, because a JSON parser commonly keeps one of the two
  // values without complaint. Where only the prefix is given, the parser's own wording is left
  // open.
  const struct {
    const char* name;
    std::string body;
    std::string starts;
  } cases[] = {
      {"not json", "<html>", ""},
      {"repeated key",
       R"({"tasks":[],"tasks":[],"focus_sessions":[],"medication_profiles":[],"dose_logs":[],"mood_entries":[],"sleep_logs":[],"symptom_entries":[],"server_timestamp":"t","has_more":false})",
       "duplicate field `tasks`"},
      {"no tasks", without_tasks.dump(), "missing field `tasks`"},
      {"has_more as text", string_more.dump(), "invalid type: string \"true\", expected a boolean"},
      {"null optional list", null_rules.dump(), "invalid type: null"},
  };
  const auto applied = m_device.record_applies(SyncEntity::Task);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.script("GET", kPull, TestResponse::json(c.body));
    auto pulled = pull_changes(m_device.deps(), "tok-b");
    ASSERT_FALSE(pulled.has_value());
    EXPECT_TRUE(pulled.error().message.starts_with(prefix + c.starts)) << pulled.error().message;
  }
  // One count after the loop is enough, since the stub rule stays registered for all the cases.
  EXPECT_TRUE(applied->empty());
}

// Each synced entity's member of a reply: a list every server sends, a list older servers leave
// out, or one record that may be absent or null.
TEST(SyncPullReply, EachEntityMemberIsReadAsServersSendIt) {
  // Each kind tolerates different things. List must be present and be an array. LaterList may be
  // left out, but when present must be an array too. Record may be left out, be null or be an
  // object.
  enum class Member { List, LaterList, Record };
  const struct {
    const char* key;
    Member member;
  } members[] = {
      {"tasks", Member::List},
      {"focus_sessions", Member::List},
      {"medication_profiles", Member::List},
      {"dose_logs", Member::List},
      {"mood_entries", Member::List},
      {"sleep_logs", Member::List},
      {"symptom_entries", Member::List},
      {"user_stats", Member::Record},
      {"user_settings", Member::Record},
      {"user_progression", Member::Record},
      {"recurrence_rules", Member::LaterList},
      {"task_occurrences", Member::LaterList},
      {"thought_trap_entries", Member::LaterList},
  };
  // Starts from a reply with every member in its normal form and checks that it is read. Each
  // later failure can then come only from the one member that was changed.
  json full = {{"server_timestamp", "t"}, {"has_more", false}};
  for (const auto& m : members)
    full[m.key] = m.member == Member::Record ? json::object() : json::array();
  ASSERT_TRUE(desktop::services::sync::parse_pull_response(full.dump()).has_value());
  // Gives a fixed word for success and the message otherwise, so both outcomes can be compared as
  // text.
  const auto failure = [](const json& reply) {
    auto read = desktop::services::sync::parse_pull_response(reply.dump());
    return read ? std::string("read") : read.error().message;
  };
  for (const auto& m : members) {
    SCOPED_TRACE(m.key);
    json absent = full;
    absent.erase(m.key);
    // Null is tried separately from absence because a LaterList member accepts the one and refuses
    // the other.
    json null = full;
    null[m.key] = nullptr;
    json object = full;
    // An object is the right form for a Record and the wrong one for both kinds of list.
    object[m.key] = json::object();
    if (m.member == Member::List) {
      EXPECT_TRUE(failure(absent).starts_with("missing field `" + std::string(m.key) + "`"))
          << failure(absent);
    } else {
      EXPECT_EQ(failure(absent), "read");
    }
    if (m.member == Member::Record) {
      EXPECT_EQ(failure(null), "read");
      EXPECT_EQ(failure(object), "read");
    } else {
      EXPECT_TRUE(failure(null).starts_with("invalid type: null, expected a sequence"))
          << failure(null);
      EXPECT_TRUE(failure(object).starts_with("invalid type: map, expected a sequence"))
          << failure(object);
    }
  }
}

// Each change in one page meets a different gate, and none of the refused ones may stop the others
// or fail the pull.
TEST_F(SyncPull, GatesDecideEachChange) {
  const auto tasks = m_device.record_applies(SyncEntity::Task);
  const auto sessions = m_device.record_applies(SyncEntity::FocusSession);
  const std::string tombstoned = id_n(1), pending = id_n(2), gone = id_n(3), plain = id_n(4),
                    foreign = id_n(5), fine = id_n(6), missing_row = id_n(7);
  // The tombstone is recorded for a dose log, while the change that arrives later is a task with
  // the same id. It is still skipped, so this gate goes by the id and not by the type.
  ASSERT_TRUE(
      sync_queue::record_tombstone(m_device.pool(), SyncEntity::DoseLog, tombstoned).has_value());
  insert_task(pending);
  // The queued update protects the row: a deletion from the server must not destroy an edit that
  // has not been pushed yet.
  m_device.queue(SyncEntity::Task, pending, models::SyncOperation::Update, "{}");
  insert_task(gone);

  json changes = json::array();
  changes.push_back(
      {{"entity_type", encryption::tokenize_entity_type(fixed_key(), "focus_session")},
       {"entity_id", fine},
       {"data", seal({}, "focus_session", fine)}});
  changes.push_back({{"entity_type", "no-such-token"}, {"entity_id", fine}});
  changes.push_back(change("task", tombstoned, {{"id", "tombstoned"}}));
  changes.push_back(
      {{"entity_type", token_of("task")}, {"entity_id", pending}, {"deleted_at", "x"}});
  changes.push_back({{"entity_type", token_of("task")}, {"entity_id", gone}, {"deleted_at", "x"}});
  // There is no row with this id here. The deletion is still remembered, so that an older copy of
  // the task arriving later does not bring it back.
  changes.push_back(
      {{"entity_type", token_of("task")}, {"entity_id", missing_row}, {"deleted_at", "x"}});
  changes.push_back(
      {{"entity_type", token_of("task")}, {"entity_id", plain}, {"data", {{"title", "clear"}}}});
  // Sealed with another key, so it opens for nobody who holds this device's key.
  changes.push_back({{"entity_type", token_of("task")},
                     {"entity_id", foreign},
                     {"data", seal({{"id", "foreign"}}, "task", foreign, fixed_key(9))}});
  // A task under its plain name is accepted as long as its data is sealed.
  changes.push_back(
      {{"entity_type", "task"}, {"entity_id", fine}, {"data", seal({{"id", fine}}, "task", fine)}});
  changes.push_back(change("focus_session", fine, {{"id", fine}}));
  script_pull(pull_page(changes, false));

  auto pulled = pull_changes(m_device.deps(), "tok-b");
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  // Two server tombstones of tasks, the plain-named task and the session.
  EXPECT_EQ(pulled->applied, 4);
  // Deletions count as applied but not as tasks: 4 applied is 2 deletions, 1 task and 1 session,
  // and only the one task counts here.
  EXPECT_EQ(pulled->tasks, 1);
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0], json({{"id", fine}}));
  ASSERT_EQ(sessions->size(), 1u);
  // The pending task survives, while the one without a queued edit is deleted.
  EXPECT_EQ(tasks_with(pending), 1);
  EXPECT_EQ(tasks_with(gone), 0);
  // Both deletions leave a tombstone, including the one that found no row.
  EXPECT_EQ(m_device.count("SELECT COUNT(*) FROM sync_tombstones WHERE entity_id IN ('" + gone +
                           "', '" + missing_row + "')"),
            2);
  const auto warn = util::LogLevel::Warn;
  EXPECT_TRUE(m_logs.has(warn, "[Sync] Unknown encrypted entity type on wire: no-such-token"));
  EXPECT_TRUE(m_logs.has(warn, "[Sync] Unknown encrypted entity type on wire: " +
                                   encryption::tokenize_entity_type(fixed_key(), "focus_session")));
  EXPECT_TRUE(
      m_logs.has(warn, "[Sync] Skipping encrypted task " + tombstoned + " — locally deleted"));
  EXPECT_TRUE(m_logs.has(util::LogLevel::Info, "[Sync] Skipping server tombstone for task " +
                                                   pending + "; local edit pending"));
  EXPECT_TRUE(
      m_logs.has(util::LogLevel::Info, "[Sync] Deleted task " + gone + " (server tombstone)"));
  // The log speaks of a deletion only where a row was really removed.
  EXPECT_FALSE(m_logs.mentions("[Sync] Deleted task " + missing_row));
  EXPECT_TRUE(m_logs.has(warn, "[Sync] SECURITY: Rejecting unencrypted entity task " + plain +
                                   " — data must be an encrypted envelope"));
  EXPECT_TRUE(m_logs.mentions("[Sync] ERROR: Decryption failed for task " + foreign + ": "));
  EXPECT_TRUE(m_logs.mentions("[Sync PULL] Key fingerprint: " +
                              fixed_key().verification_hash().substr(0, 8)));
  // Eight characters of the hash are logged so that devices can be compared. The ninth must not
  // appear, so no longer part of it reaches the log.
  EXPECT_FALSE(m_logs.mentions(fixed_key().verification_hash().substr(0, 9)));
}

TEST_F(SyncPull, ChangesApplyByRankInArrivalOrderWithinARank) {
  std::vector<std::string> order;
  // All five rules append to the same list, so it records the order across entities and not just
  // within one.
  for (const auto entity : {SyncEntity::Task, SyncEntity::DoseLog, SyncEntity::MedicationProfile,
                            SyncEntity::ThoughtTrapEntry, SyncEntity::UserStats}) {
    m_device.registry().add(entity, [&order, entity](database::Pool&, const json& record) {
      order.push_back(std::string(models::name(entity)) + ":" + record["n"].dump());
      return util::Result<void>{};
    });
  }
  // The first page holds types that apply late and the second holds types that apply early.
  // Ordering each page on its own would put dose_log:2 before task:5.
  const json page1 =
      json::array({change("thought_trap_entry", id_n(1), {{"n", 1}}),
                   change("dose_log", id_n(2), {{"n", 2}}), change("task", id_n(3), {{"n", 3}})});
  const json page2 = json::array({change("user_stats", std::string(util::kNilUuid), {{"n", 4}}),
                                  change("task", id_n(5), {{"n", 5}}),
                                  change("medication_profile", id_n(6), {{"n", 6}})});
  script_pull(pull_page(page1, true));
  script_pull(pull_page(page2, false));
  auto pulled = pull_changes(m_device.deps(), "tok-b");
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  // The ranks run over both pages together, and the two tasks keep their order of arrival, 3
  // before 5. The medication profile comes before the dose log, so a log finds the profile it
  // belongs to.
  EXPECT_EQ(order,
            (std::vector<std::string>{"task:3", "task:5", "medication_profile:6", "user_stats:4",
                                      "dose_log:2", "thought_trap_entry:1"}));
  EXPECT_EQ(pulled->applied, 6);
  EXPECT_EQ(pulled->tasks, 2);
}

TEST_F(SyncPull, DeferredChangesRetryOnceAfterTheRest) {
  // Counts the calls so that the rule can fail once with a missing parent and succeed after that.
  int dose_calls = 0;
  m_device.registry().add(SyncEntity::DoseLog, [&dose_calls](database::Pool&, const json&) {
    return ++dose_calls == 1 ? util::Result<void>(std::unexpected(database::sqlite_error(
                                   "FOREIGN KEY constraint failed", SQLITE_CONSTRAINT_FOREIGNKEY)))
                             : util::Result<void>{};
  });
  // A busy database defers this change as well, but the retry pass has no handling for this type.
  // It is skipped with a warning and does not count as a failure.
  m_device.registry().add(SyncEntity::UserStats, [](database::Pool&, const json&) {
    return util::Result<void>(
        std::unexpected(database::sqlite_error("database is locked", SQLITE_BUSY)));
  });
  // This rule fails on both attempts, so this one record decides the result of the whole pull.
  m_device.registry().add(SyncEntity::SleepLog, [](database::Pool&, const json&) {
    return util::Result<void>(
        std::unexpected(database::sqlite_error("constraint", SQLITE_BUSY_SNAPSHOT)));
  });
  // The three changes are deferred for different reasons and end differently: applied, skipped and
  // failed.
  const json changes = json::array({change("dose_log", id_n(1), {{"n", 1}}),
                                    change("user_stats", std::string(util::kNilUuid), {}),
                                    change("sleep_log", id_n(2), {})});
  script_pull(pull_page(changes, false));
  auto pulled = pull_changes(m_device.deps(), "tok-b");
  // The pull returns an error although one record was applied. That keeps the watermark where it
  // is, and the next pull brings the failed record again.
  ASSERT_FALSE(pulled.has_value());
  // Only the sleep log failed twice; the statistics change is skipped, not failed.
  EXPECT_EQ(pulled.error().message, "1 entities failed to apply; holding sync watermark for retry");
  // Exactly one retry: the first call failed and the second succeeded.
  EXPECT_EQ(dose_calls, 2);
  const auto warn = util::LogLevel::Warn;
  EXPECT_TRUE(m_logs.has(
      warn, "[Sync] Deferring dose_log " + id_n(1) + " for retry (FK dependency or DB busy)"));
  EXPECT_TRUE(m_logs.has(warn, "[Sync] Retrying 3 deferred entities (FK dependency resolution)"));
  EXPECT_TRUE(
      m_logs.has(warn, "[Sync] Deferred dose_log " + id_n(1) + " applied successfully on retry"));
  EXPECT_TRUE(m_logs.has(warn, std::string("[Sync] Deferred entity of unhandled type user_stats ") +
                                   std::string(util::kNilUuid) + "; skipping"));
  EXPECT_TRUE(m_logs.mentions("[Sync] ERROR: Deferred sleep_log " + id_n(2) + " still failed: "));
  // The dose log applied on the retry counts in the total of 1 but not in the figure for dose
  // logs, which covers the first pass alone.
  EXPECT_TRUE(m_logs.has(
      util::LogLevel::Info,
      "[Sync] Decrypted and applied 1 encrypted entities (0 tasks, 0 med_profiles, 0 dose_logs)"));
}

TEST_F(SyncPull, RecordsThatCanNeverApplyAreSetAsideAndTheDatabasesFailuresHold) {
  // Makes a rule that always fails with the given error, so each type stands for one kind of
  // failure.
  const auto refuse = [](util::Error error) {
    return [error](database::Pool&, const json&) {
      return util::Result<void>(std::unexpected(error));
    };
  };
  // A plain error from the rule itself says the record is unacceptable, and trying it again would
  // not change that.
  m_device.registry().add(SyncEntity::Task,
                          refuse(util::Error{"Value out of range: estimatedMinutes"}));
  // A missing parent is first deferred. It is set aside only because the retry fails in the same
  // way.
  m_device.registry().add(SyncEntity::SleepLog,
                          refuse(database::sqlite_error("FOREIGN KEY constraint failed",
                                                        SQLITE_CONSTRAINT_FOREIGNKEY)));
  m_device.registry().add(
      SyncEntity::DoseLog,
      refuse(database::sqlite_error("CHECK constraint failed", SQLITE_CONSTRAINT_CHECK)));
  // The mood entry has no stub rule at this point and is set aside as well. The last task is
  // sealed with another key, so it fails before any rule is asked.
  const json changes =
      json::array({change("task", id_n(1), {{"id", id_n(1)}}),
                   change("mood_entry", id_n(2), {}),
                   change("sleep_log", id_n(3), {}),
                   change("dose_log", id_n(4), {}),
                   // Another record sealed under this one's id.
                   change("task", id_n(5), {{"id", id_n(6)}}),
                   {{"entity_type", token_of("task")},
                    {"entity_id", id_n(7)},
                    {"data", seal({{"id", id_n(7)}}, "task", id_n(7), fixed_key(9))}}});
  script_pull(pull_page(changes, false));
  auto pulled = pull_changes(m_device.deps(), "tok-b");
  // Records that are set aside do not fail the pull. If they did, a single bad record would hold
  // the watermark for good and block everything after it.
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(pulled->applied, 0);
  const auto kept = database::list_set_aside(m_device.pool()).value();
  std::vector<std::string> ids;
  for (const auto& change : kept) ids.push_back(change.entity_type + " " + change.entity_id);
  // Sorted so that the check does not depend on the order in which the kept changes are listed.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"dose_log " + id_n(4), "mood_entry " + id_n(2),
                                           "sleep_log " + id_n(3), "task " + id_n(1),
                                           "task " + id_n(5), "task " + id_n(7)}));
  for (const auto& change : kept) {
    EXPECT_FALSE(change.error.empty()) << change.entity_id;
    // What is kept is the envelope as it came, still sealed, so the record can be opened and tried
    // again later.
    EXPECT_TRUE(json::parse(change.envelope).contains("nonce")) << change.entity_id;
    // The cause decides when a record is tried again: a missing parent may arrive with a later
    // pull, while a refused record waits for another version.
    EXPECT_EQ(change.cause, change.entity_type == "sleep_log"
                                ? database::SetAsideCause::MissingParent
                                : database::SetAsideCause::Refused);
  }
  // Once each, with the type and the id only.
  EXPECT_TRUE(m_logs.has(util::LogLevel::Warn,
                         "[Sync] Set aside task " + id_n(1) + ": it cannot be applied here"));
  // The rule's message names a field of the record, so it is stored with the kept change and left
  // out of the log.
  EXPECT_FALSE(m_logs.mentions("estimatedMinutes"));

  // The same record again settles nothing new; a database that cannot write holds the watermark.
  m_device.registry().add(SyncEntity::MoodEntry,
                          refuse(database::sqlite_error("database or disk is full", SQLITE_FULL)));
  script_pull(pull_page(
      json::array({change("task", id_n(1), {{"id", id_n(1)}}), change("mood_entry", id_n(8), {})}),
      false));
  // The log still holds the lines of the first pull, so only those after this position are
  // searched.
  const auto before = m_logs.lines().size();
  auto held = pull_changes(m_device.deps(), "tok-b");
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().message, "1 entities failed to apply; holding sync watermark for retry");
  // The count stays at 6: the task already kept is not added twice, and the mood entry that failed
  // on the full disk is not kept at all.
  EXPECT_EQ(database::count_set_aside(m_device.pool()).value(), 6);
  for (std::size_t i = before; i < m_logs.lines().size(); ++i)
    EXPECT_EQ(m_logs.lines()[i].text.find("[Sync] Set aside task"), std::string::npos);
}

TEST_F(SyncPull, SetAsideRecordsAreTriedAgainUnderAnotherVersionOrWhenAParentMayHaveCome) {
  // The rules read these flags by reference, so changing a flag changes their answer without
  // registering them again.
  bool refuse_tasks = true;
  std::vector<std::string> tasks;
  m_device.registry().add(SyncEntity::Task, [&](database::Pool&, const json& record) {
    if (refuse_tasks) return util::Result<void>(std::unexpected(util::Error{"Value out of range"}));
    tasks.push_back(record.at("id"));
    return util::Result<void>{};
  });
  bool parent_here = false;
  std::vector<std::string> logs;
  m_device.registry().add(SyncEntity::DoseLog, [&](database::Pool&, const json& record) {
    if (!parent_here)
      return util::Result<void>(std::unexpected(
          database::sqlite_error("FOREIGN KEY constraint failed", SQLITE_CONSTRAINT_FOREIGNKEY)));
    logs.push_back(record.at("id"));
    return util::Result<void>{};
  });
  m_device.record_applies(SyncEntity::MedicationProfile);
  script_pull(pull_page(json::array({change("task", id_n(1), {{"id", id_n(1)}}),
                                     change("dose_log", id_n(2), {{"id", id_n(2)}})}),
                        false));
  ASSERT_TRUE(pull_changes(m_device.deps(), "tok-b").has_value());
  ASSERT_EQ(database::count_set_aside(m_device.pool()).value(), 2);

  // Nothing new under the same version: neither is tried.
  refuse_tasks = false;
  parent_here = true;
  script_pull(pull_page(nullptr, false));
  ASSERT_TRUE(pull_changes(m_device.deps(), "tok-b").has_value());
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(logs.empty());

  // A pull that brings a record lets the orphan try again; the refused one waits.
  script_pull(
      pull_page(json::array({change("medication_profile", id_n(3), {{"id", id_n(3)}})}), false));
  ASSERT_TRUE(pull_changes(m_device.deps(), "tok-b").has_value());
  EXPECT_EQ(logs, std::vector<std::string>{id_n(2)});
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(database::count_set_aside(m_device.pool()).value(), 1);

  // Another version tries everything kept, even with nothing new to pull.
  m_device.deps().app_version = "next";
  script_pull(pull_page(nullptr, false));
  auto pulled = pull_changes(m_device.deps(), "tok-b");
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(tasks, std::vector<std::string>{id_n(1)});
  // A kept record that applies on a later pull counts as applied in that pull, even though the
  // server sent nothing.
  EXPECT_EQ(pulled->applied, 1);
  EXPECT_EQ(database::count_set_aside(m_device.pool()).value(), 0);
}

TEST_F(SyncPull, ANewerVersionOfASetAsideRecordSettlesIt) {
  m_device.record_applies(SyncEntity::Task);
  // Kept under the current version and as refused, neither record would be retried by itself. If
  // they disappear, it is because of the changes that arrive below.
  ASSERT_TRUE(
      database::set_aside_change(
          m_device.pool(), {"task", id_n(1), seal({{"id", id_n(1)}}, "task", id_n(1)).dump(),
                            "refused", "2026-03-01T10:00:00+00:00", m_device.deps().app_version,
                            database::SetAsideCause::Refused})
          .has_value());
  // The envelope is an empty object and could never be applied. Only the deletion sent by the
  // server can settle this one.
  ASSERT_TRUE(database::set_aside_change(
                  m_device.pool(), {"task", id_n(2), "{}", "refused", "2026-03-01T10:00:00+00:00",
                                    m_device.deps().app_version, database::SetAsideCause::Refused})
                  .has_value());
  script_pull(pull_page(
      json::array(
          {change("task", id_n(1), {{"id", id_n(1)}}),
           {{"entity_type", token_of("task")}, {"entity_id", id_n(2)}, {"deleted_at", "x"}}}),
      false));
  ASSERT_TRUE(pull_changes(m_device.deps(), "tok-b").has_value());
  // An applied change and a deletion both clear the kept record of the same id, so an outdated
  // copy cannot be applied over them later.
  EXPECT_EQ(database::count_set_aside(m_device.pool()).value(), 0);
}

// The look-back brings a record again on the next pulls; what was applied and is still here is
// not applied again, and a row gone since, a new version, or one whose pull failed, is.
TEST_F(SyncPull, AnUnchangedRecordIsNotAppliedAgain) {
  // The memory of applied copies belongs to the caller and is handed over by pointer, so it lasts
  // from one pull to the next and must outlive them.
  desktop::services::sync::PulledCopies pulled;
  m_device.deps().pulled = &pulled;
  int applies = 0;
  m_device.registry().add(SyncEntity::Task, [&](database::Pool&, const json& record) {
    ++applies;
    // Inserts the row only when it is missing, so a new version does not add a second one, and a
    // deleted row comes back.
    if (tasks_with(record["id"]) == 0) insert_task(record["id"]);
    return util::Result<void>{};
  });
  // A change that fails each time, which fails its whole pull.
  m_device.registry().add(SyncEntity::SleepLog, [](database::Pool&, const json&) {
    return util::Result<void>(
        std::unexpected(database::sqlite_error("constraint", SQLITE_BUSY_SNAPSHOT)));
  });
  const std::string id = id_n(1);
  // The three versions share the same updated_at, so a new version can be told only by its
  // envelope. Each is sealed once and reused, which makes a repeat identical.
  const json first = change("task", id, {{"id", id}, {"title", "one"}});
  const json second = change("task", id, {{"id", id}, {"title", "two"}});
  const json third = change("task", id, {{"id", id}, {"title", "three"}});
  const json failing = change("sleep_log", id_n(2), {});
  enum class Before { Nothing, DeleteRow };
  struct Step {
    const char* what;
    json page;
    Before before;
    bool pulled;
    int applies;
  };
  // The last number is the running total of applies, so an unchanged number means the record was
  // skipped. In the failing step the task is applied, 3 to 4, but the sleep log fails the pull and
  // the copy is not remembered. The next pull therefore applies it again, 4 to 5, and only the one
  // after that skips it.
  const Step steps[] = {
      {"first pull", json::array({first}), Before::Nothing, true, 1},
      {"the same envelope again", json::array({first}), Before::Nothing, true, 1},
      {"and once more", json::array({first}), Before::Nothing, true, 1},
      {"a new version", json::array({second}), Before::Nothing, true, 2},
      {"the new version again", json::array({second}), Before::Nothing, true, 2},
      {"the row deleted here meanwhile", json::array({second}), Before::DeleteRow, true, 3},
      {"a version whose pull failed", json::array({third, failing}), Before::Nothing, false, 4},
      {"that version again", json::array({third}), Before::Nothing, true, 5},
      {"and again, now held", json::array({third}), Before::Nothing, true, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The server's copy is unchanged here. Remembering the envelope alone would skip it and the
    // row would stay lost, so the row has to be looked for as well.
    if (step.before == Before::DeleteRow)
      m_device.exec("DELETE FROM tasks WHERE id = '" + id + "'");
    script_pull(pull_page(step.page, false));
    auto result = pull_changes(m_device.deps(), "tok-b");
    EXPECT_EQ(result.has_value(), step.pulled);
    EXPECT_EQ(applies, step.applies);
    // After each step exactly one row exists, whether the record was applied, skipped or part of a
    // failed pull.
    EXPECT_EQ(tasks_with(id), 1);
  }
  // A skipped record leaves only a Debug line, since the look-back makes such repeats an ordinary
  // event.
  EXPECT_TRUE(
      m_logs.has(util::LogLevel::Debug, "[Sync] Unchanged task " + id + ", already applied"));
}

}  // namespace
}  // namespace lumenwick::test

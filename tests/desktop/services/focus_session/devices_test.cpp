// Which session runs here or on another device: the current session, the takeover and the
// remote session. A real encrypted database, the fake API server on 127.0.0.1 and a scheduler
// whose time moves only when told.
#include "desktop/services/focus_session/devices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/services/sync/remote_session.hpp"
#include "desktop/services/takeover_guard.hpp"
#include "tests/desktop/services/focus_session/server_fixture.hpp"

namespace lumenwick::test {
namespace {

namespace focus_session = desktop::services::focus_session;
namespace sync = desktop::services::sync;
using models::FocusSession;
using std::chrono::seconds;

// ---- The current session --------------------------------------------------------------------

TEST_F(SessionCommands, CurrentSessionReturnsAValidHeldSessionWithoutAskingTheServer) {
  const FocusSession session = start();
  // A row that names no device is still this device's.
  sql("UPDATE focus_sessions SET device_id = NULL");
  auto current = focus_session::get_current_session(pool(), m_active, server());
  ASSERT_TRUE(current.has_value()) << current.error().message;
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ((*current)->id, session.id);
  EXPECT_TRUE(m_server.requests().empty());
  EXPECT_TRUE(m_out.empty());
}

// Three ways a row stops backing the held session: it is gone, it has an end, or it names another
// device. Each empties the slot and gives a printed reason, and the call still succeeds with no
// session.
TEST_F(SessionCommands, CurrentSessionDropsAHeldSessionItsRowNoLongerBacks) {
  const struct {
    const char* name;
    const char* change;  // SQL over the held session's row
    const char* line;    // after "[Timer] In-memory session {id} "
  } cases[] = {
      {"missing", "DELETE FROM focus_sessions", "not found in DB, clearing"},
      {"ended", "UPDATE focus_sessions SET ended_at = '2024-05-01T10:00:00+00:00'",
       "was ended in DB (cross-device stop), clearing"},
      {"transferred", "UPDATE focus_sessions SET device_id = 'dev-laptop'",
       "was transferred to device dev-laptop (was dev-here), clearing"},
  };
  // The server knows of no session, and the row is gone, ended or another device's, so nothing can
  // fill the slot again after the drop.
  server_reports("null");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM focus_sessions");
    m_active.lock()->reset();
    const FocusSession session = start();
    sql(c.change);
    auto current = focus_session::get_current_session(pool(), m_active, server());
    ASSERT_TRUE(current.has_value()) << current.error().message;
    EXPECT_FALSE(current->has_value());
    ASSERT_FALSE(m_out.empty());
    EXPECT_EQ(m_out[0], "[Timer] In-memory session " + util::to_string(session.id) + " " + c.line);
    EXPECT_FALSE(held());
  }
}

TEST_F(SessionCommands, CurrentSessionEndsEveryLocalSessionWhileTheLaptopRunsOne) {
  // Begun yesterday, so marked stale: that plays no part here.
  server_reports(R"({"sessionId":"remote-1","deviceId":"dev-laptop","deviceName":"Laptop",)"
                 R"("startedAt":"2024-04-30T09:00:00Z"})");
  // Three open rows, one per kind of owner: this device, no device, the laptop. Only the first two
  // count as local.
  plant(kRowA, "2024-05-01T09:00:00+00:00", "'dev-here'", ", paused_duration_seconds", ", 60");
  plant(kRowB, "2024-05-01T09:30:00+00:00", "NULL", ", pause_intervals, paused_duration_seconds",
        ", 'not json', 4000");
  plant(kRowC, "2024-05-01T09:40:00+00:00", "'dev-laptop'");

  auto current = focus_session::get_current_session(pool(), m_active, server());
  ASSERT_TRUE(current.has_value()) << current.error().message;
  EXPECT_FALSE(current->has_value());

  // The clock stands at 10:00, so A ran 3600 s. All of it is booked as paused in place of the
  // stored 60, and the points are 0, so the ended session gives no credit. For B the wall time is
  // 1800 s, and the larger stored 4000 wins.
  EXPECT_EQ(cols(kRowA, "ended_at || ' ' || points_earned || ' ' || paused_duration_seconds"),
            "2024-05-01T10:00:00+00:00 0 3600");
  // A stored pause longer than the wall time stays.
  EXPECT_EQ(cols(kRowB, "ended_at || ' ' || points_earned || ' ' || paused_duration_seconds"),
            "2024-05-01T10:00:00+00:00 0 4000");
  EXPECT_EQ(cols(kRowC, "ifnull(ended_at, 'open')"), "open");

  std::vector<std::string> ended;
  for (const auto& line : m_out) {
    if (line.starts_with("[Timer] Ended stale local session")) ended.push_back(line);
  }
  // The two lines may come in either order, so A's is looked for at both places.
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_TRUE(ended[0] == std::string("[Timer] Ended stale local session ") + kRowA +
                              " \u2014 remote session active on another device" ||
              ended[1] == std::string("[Timer] Ended stale local session ") + kRowA +
                              " \u2014 remote session active on another device");

  // Both endings are queued for sync, unlike those of clear_local_active_session, which queues
  // nothing.
  EXPECT_EQ(queued(), (std::vector<std::string>{"focus_session|update", "focus_session|update"}));
  const auto payload = nlohmann::json::parse(
      one(pool(), std::string("SELECT data FROM sync_queue WHERE entity_id = '") + kRowB + "'"));
  // The unreadable stored text goes out as an empty list; it does not block the ending.
  EXPECT_EQ(payload["pause_intervals"], nlohmann::json::array());
  EXPECT_EQ(payload["ended_at"], "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(payload["points_earned"], 0);
  // Ending a row does not claim it: the missing device stays missing.
  EXPECT_EQ(payload["device_id"], nullptr);
  EXPECT_EQ(payload["is_paused"], false);
  EXPECT_EQ(payload["updated_at"], "2024-05-01T10:00:00+00:00");
  EXPECT_FALSE(held());
}

TEST_F(SessionCommands, CurrentSessionRestoresTheNewestOwnRowWhenTheServerIsDown) {
  // Left running by an earlier run; its last heartbeat 10 minutes ago.
  plant(kRowA, "2024-05-01T08:00:00+00:00", "'dev-here'");
  plant(kRowB, "2024-05-01T09:00:00+00:00", "'dev-here'",
        ", paused_duration_seconds, elapsed_offset_seconds, updated_at",
        ", 300, 60, '2024-05-01T09:50:00+00:00'");
  // With the server stopped the question about a remote session fails, and that failure does not
  // keep a local session from being restored.
  m_server.stop();

  // A restart: an empty slot over the same database file.
  desktop::ActiveSession restarted;
  auto current = focus_session::get_current_session(pool(), restarted, server());
  ASSERT_TRUE(current.has_value()) << current.error().message;
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ(util::to_string((*current)->id), kRowB);
  // Restored as paused from the last heartbeat at 09:50, so the time the program was not running
  // does not count as work. The target of 25 min is 1500 s and 1500 − 2760 = −1260: the remaining
  // time is not cut off at 0.
  EXPECT_TRUE((*current)->is_paused);
  ASSERT_TRUE(restarted.lock()->has_value());
  // Frozen at the pause: 50 min − 300 s + 60 s; paused grows with the 10 minutes since.
  EXPECT_EQ(m_out.back(), std::string("[Timer] Restored session: id=") + kRowB +
                              ", elapsed=2760s, offset=60s, paused=900s (accum=300s), "
                              "remaining=-1260s, target=25min, is_paused=true");
  // Ending the older row leaves one open session for this device.
  EXPECT_EQ(cols(kRowA, "ifnull(ended_at, 'open')"), "2024-05-01T10:00:00+00:00");
}

TEST_F(SessionCommands, CurrentSessionFailsOnlyOnTheDeviceIdentityAndTheHeldRowsQuery) {
  const FocusSession session = start();
  // Renaming the table makes each query on it fail while the rest of the database still works.
  sql("ALTER TABLE focus_sessions RENAME TO focus_sessions_gone");
  auto current = focus_session::get_current_session(pool(), m_active, server());
  ASSERT_FALSE(current.has_value());
  EXPECT_TRUE(current.error().message.starts_with("no such table: focus_sessions"))
      << current.error().message;
  // The held session stays for the next try.
  EXPECT_TRUE(held());

  // With no session held the same broken table is absorbed.
  m_active.lock()->reset();
  // No server either, so neither the remote question nor the local lookup can answer; the result
  // is still a success with no session.
  m_server.stop();
  current = focus_session::get_current_session(pool(), m_active, server());
  ASSERT_TRUE(current.has_value()) << current.error().message;
  EXPECT_FALSE(current->has_value());
  (void)session;
}

// ---- The takeover ---------------------------------------------------------------------------

TEST_F(SessionCommands, TakeoverClaimsAPausedRowRunningHere) {
  // The reply names the row to claim, so the lookup goes by id and not by age.
  takeover_replies(std::string(R"({"success":true,"session_id":")") + kRowA +
                   R"(","transferred_from":"Laptop","message":"ok"})");
  // Paused 120 s ago on the laptop, with its open pause interval.
  plant(kRowA, "2024-05-01T09:00:00+00:00", "'dev-laptop'",
        ", task_id, is_paused, paused_at, paused_duration_seconds, pause_intervals, updated_at, "
        "elapsed_offset_seconds, auto_pause_reason",
        ", '" + std::string(kTaskId) +
            "', 1, '2024-05-01T09:58:00+00:00', 60, "
            "'[{\"start\":\"2024-05-01T09:30:00Z\",\"end\":\"2024-05-01T09:31:00Z\"},"
            "{\"start\":\"2024-05-01T09:58:00Z\"}]', '2024-05-01T09:58:00+00:00', 30, '\"idle\"'");
  const FocusSession before = start();  // a session held here is replaced, not ended

  auto reply = focus_session::takeover_session(pool(), m_active, takeover_deps());
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(json_of(*reply), std::string(R"({"success":true,"session_id":")") + kRowA +
                                 R"(","transferred_from":"Laptop","message":"ok"})");

  // The pause from 09:58 to 10:00 adds 120 s to the stored 60. The fourth field joins end, paused
  // flag, pause time and pause reason: the flag is 0 and the other three are null. updated_at
  // still reads 09:58 as planted; the claim does not move it.
  EXPECT_EQ(cols(kRowA,
                 "device_id || '|' || device_name || '|' || paused_duration_seconds || '|' || "
                 "ifnull(ended_at, '-') || is_paused || ifnull(paused_at, '-') || "
                 "ifnull(auto_pause_reason, '-') || '|' || updated_at || '|' || points_earned"),
            "dev-here|Desk|180|-0--|2024-05-01T09:58:00+00:00|7");
  // The interval left open at 09:58 is closed at the takeover time; the finished one is carried
  // over as it was.
  EXPECT_EQ(
      nlohmann::json::parse(cols(kRowA, "pause_intervals")),
      nlohmann::json::parse(R"([{"start":"2024-05-01T09:30:00Z","end":"2024-05-01T09:31:00Z"},)"
                            R"({"start":"2024-05-01T09:58:00Z",)"
                            R"("end":"2024-05-01T10:00:00+00:00"}])"));

  auto held_now = m_active.lock();
  ASSERT_TRUE(held_now->has_value());
  EXPECT_EQ(util::to_string((*held_now)->id), kRowA);
  EXPECT_FALSE((*held_now)->is_paused);
  EXPECT_EQ((*held_now)->paused_duration_seconds, 180);
  EXPECT_EQ((*held_now)->device_id, kHere);
  EXPECT_EQ(cols(util::to_string(before.id), "ifnull(ended_at, 'open')"), "open");

  EXPECT_TRUE(m_guard.holds(kRowA));
  // The one pending task is the expiry of the guard.
  EXPECT_EQ(m_scheduler.pending(), 1u);
  const auto payload = nlohmann::json::parse(
      one(pool(), std::string("SELECT data FROM sync_queue WHERE entity_id = '") + kRowA + "'"));
  EXPECT_EQ(payload["device_id"], kHere);
  EXPECT_EQ(payload["is_paused"], false);
  EXPECT_EQ(payload["ended_at"], nullptr);

  const auto requests = m_server.requests("POST", "/api/sync/takeover-session");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body),
            nlohmann::json::parse(R"({"device_id":"dev-here","device_name":"Desk"})"));

  // The whole log in order; the guard is set before the row is looked up or changed. Elapsed is
  // 3600 s of wall time − 180 paused + 30 offset = 3450, and 1500 − 3450 leaves −1950.
  const std::vector<std::string> expected{
      "[Takeover] === takeover_session command called ===",
      std::string("[Takeover] API response: success=true, session_id=Some(\"") + kRowA +
          "\"), message=ok",
      std::string("[Takeover] Guard set for session ") + kRowA,
      std::string("[Takeover] Found session by server-returned ID ") + kRowA,
      std::string("[Takeover] Found remote session ") + kRowA + " in local DB (server returned " +
          kRowA + "), claiming it",
      "[Takeover] Session was paused, accumulated 120s of pause time (total: 180s)",
      std::string("[Takeover] Local DB updated for session ") + kRowA,
      std::string("[Takeover] Session loaded: id=") + kRowA + ", task=" + std::string(kTaskId) +
          ", elapsed=3450s, remaining=-1950s",
      "[Takeover] ActiveSession mutex updated successfully",
      std::string("[Takeover] Queued sync push for session ") + kRowA,
  };
  EXPECT_EQ(m_err, expected);
}

// Without an id the choice goes by owner and start time. B at 09:50 and C at 09:55 are newer but
// name no device or this one, so D at 09:40 beats A at 09:00.
TEST_F(SessionCommands, TakeoverWithoutAnIdClaimsTheNewestOpenRowOfAnotherDevice) {
  takeover_replies(R"({"success":true,"message":"ok"})");
  plant(kRowA, "2024-05-01T09:00:00+00:00", "'dev-laptop'");
  plant(kRowB, "2024-05-01T09:50:00+00:00", "NULL");        // no device: never chosen
  plant(kRowC, "2024-05-01T09:55:00+00:00", "'dev-here'");  // this device's own
  plant(kRowD, "2024-05-01T09:40:00+00:00", "'dev-phone'", ", pause_intervals", ", '{bad'");

  auto reply = focus_session::takeover_session(pool(), m_active, takeover_deps());
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(json_of(*reply),
            R"({"success":true,"session_id":null,"transferred_from":null,"message":"ok"})");
  // The broken interval list is replaced by an empty one, so it cannot stop the claim.
  EXPECT_EQ(cols(kRowD, "device_id || ' ' || pause_intervals"), "dev-here []");
  EXPECT_EQ(cols(kRowA, "device_id"), "dev-laptop");
  // The guard is keyed by the id the server sends; with none there is nothing to hold and no
  // expiry to schedule.
  EXPECT_FALSE(m_guard.holds(kRowD));
  EXPECT_EQ(m_scheduler.pending(), 0u);
  EXPECT_EQ(util::to_string((*m_active.lock())->id), kRowD);
  EXPECT_TRUE(std::find(m_err.begin(), m_err.end(),
                        std::string("[Takeover] Found remote session ") + kRowD +
                            " in local DB (server returned none), claiming it") != m_err.end());
}

TEST_F(SessionCommands, TakeoverLeavesASessionEndedElsewhereEnded) {
  // Ended here or on the laptop, with or without credit: the end stands.
  const struct {
    const char* device;  // SQL literal
    int points;
  } cases[] = {{"'dev-here'", 0}, {"'dev-laptop'", 0}, {"'dev-laptop'", 30}};
  for (const auto& c : cases) {
    // The server reports success in each round, yet the end in the local row decides. The reply
    // handed back still says success.
    takeover_replies(std::string(R"({"success":true,"session_id":")") + kRowA +
                     R"(","message":"ok"})");
    m_err.clear();
    sql("DELETE FROM focus_sessions");
    sql("DELETE FROM sync_queue");
    plant(kRowA, "2024-05-01T09:00:00+00:00", c.device, ", ended_at",
          ", '2024-05-01T09:30:00+00:00'");
    sql("UPDATE focus_sessions SET points_earned = " + std::to_string(c.points));
    auto reply = focus_session::takeover_session(pool(), m_active, takeover_deps());
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_TRUE(reply->success);
    const std::string label = std::string(c.device) + " " + std::to_string(c.points);
    // substr strips the SQL quotes: 'dev-here' has 10 characters with them, and the 8 from index 1
    // are the bare id.
    EXPECT_EQ(cols(kRowA, "ended_at || ' ' || points_earned || ' ' || device_id"),
              std::string("2024-05-01T09:30:00+00:00 ") + std::to_string(c.points) + " " +
                  std::string(c.device).substr(1, std::string(c.device).size() - 2))
        << label;
    EXPECT_FALSE(held()) << label;
    // The guard for this id is let go at once, not after its 15 s, since no claim was made.
    EXPECT_FALSE(m_guard.holds(kRowA)) << label;
    EXPECT_EQ(one(pool(), "SELECT COUNT(*) FROM sync_queue"), "0") << label;
    EXPECT_NE(std::find(m_err.begin(), m_err.end(),
                        std::string("[Takeover] Session ") + kRowA +
                            " already ended at 2024-05-01T09:30:00+00:00; not reopening it"),
              m_err.end())
        << label;
  }
}

// The pause starts at 10:00:30 by the other device's clock while it is 10:00:00 here, so −30 s is
// added to the stored 100, giving 70. The difference is not raised to 0.
TEST_F(SessionCommands, TakeoverCountsAPauseStampedAheadOfThisClockAsNegative) {
  takeover_replies(std::string(R"({"success":true,"session_id":")") + kRowA +
                   R"(","message":"ok"})");
  plant(kRowA, "2024-05-01T09:00:00+00:00", "'dev-laptop'",
        ", is_paused, paused_at, paused_duration_seconds", ", 1, '2024-05-01T10:00:30+00:00', 100");
  auto reply = focus_session::takeover_session(pool(), m_active, takeover_deps());
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(cols(kRowA, "paused_duration_seconds || ' ' || is_paused"), "70 0");
  EXPECT_TRUE(std::find(m_err.begin(), m_err.end(),
                        "[Takeover] Session was paused, accumulated -30s of pause time (total: "
                        "70s)") != m_err.end());
}

// The failures in the table come before the guard and the claim, so afterwards the row still
// belongs to the laptop, the slot is empty and no expiry is pending.
TEST_F(SessionCommands, TakeoverFailuresBeforeTheClaimChangeNothing) {
  const struct {
    const char* name;
    int status;
    const char* body;
    // Only the start is compared because a decoding error goes on with the url. A reply without
    // message counts as undecodable, while one without session_id is accepted in other tests here.
    const char* error;  // the start of the message
  } cases[] = {
      {"conflict", 409, "already taken", "Takeover failed: 409 Conflict - already taken"},
      {"server error", 500, "", "Takeover failed: 500 Internal Server Error - "},
      {"not json", 200, "<html>", "error decoding response body for url"},
      {"no message", 200, R"({"success":true})", "error decoding response body for url"},
  };
  plant(kRowA, "2024-05-01T09:00:00+00:00", "'dev-laptop'");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_err.clear();
    takeover_replies(c.body, c.status);
    auto reply = focus_session::takeover_session(pool(), m_active, takeover_deps());
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().message.starts_with(c.error)) << reply.error().message;
    ASSERT_EQ(m_err.size(), 2u);
    EXPECT_EQ(m_err[1], "[Takeover] ERROR: API call failed: " + reply.error().message);
    EXPECT_EQ(cols(kRowA, "device_id"), "dev-laptop");
    EXPECT_FALSE(held());
    EXPECT_EQ(m_scheduler.pending(), 0u);
  }

  m_err.clear();
  // The token error is passed on as it is, without the prefix that a failing HTTP status gets.
  m_tokens.answer_error("Not signed in");
  auto signed_out = focus_session::takeover_session(pool(), m_active, takeover_deps());
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error().message, "Not signed in");
  EXPECT_EQ(m_err.back(), "[Takeover] ERROR: API call failed: Not signed in");
}

TEST_F(SessionCommands, TakeoverDeclinedOrWithoutALocalRowChangesNothingHere) {
  plant(kRowA, "2024-05-01T09:00:00+00:00", "'dev-laptop'");
  // The id in a declined reply is ignored: x must not end up in the guard.
  takeover_replies(R"({"success":false,"session_id":"x","message":"Session ended"})");
  auto declined = focus_session::takeover_session(pool(), m_active, takeover_deps());
  ASSERT_TRUE(declined.has_value());
  EXPECT_FALSE(declined->success);
  EXPECT_EQ(m_err.back(), "[Takeover] Server declined: Session ended");
  EXPECT_FALSE(m_guard.holds("x"));

  // With the table empty neither the id nor an open row of another device can match.
  sql("DELETE FROM focus_sessions");
  takeover_replies(R"({"success":true,"session_id":"gone","message":"ok"})");
  // A missing row is no failure: the server's success is returned and only a warning is printed.
  // The slot stays empty, but the guard was set before the lookup and remains.
  auto unmatched = focus_session::takeover_session(pool(), m_active, takeover_deps());
  ASSERT_TRUE(unmatched.has_value());
  EXPECT_EQ(m_err.back(), "[Takeover] WARNING: No remote session found in local DB");
  EXPECT_FALSE(held());
  // The guard keeps the id for its 15 s.
  EXPECT_TRUE(m_guard.holds("gone"));
  // advance_to takes a point in time, not a step. The guard still holds at 14 s and its expiry
  // runs at exactly 15 s.
  m_scheduler.advance_to(seconds(14));
  EXPECT_TRUE(m_guard.holds("gone"));
  m_scheduler.advance_to(seconds(15));
  EXPECT_FALSE(m_guard.holds("gone"));
  EXPECT_EQ(m_err.back(), "[Takeover] Takeover session guard cleared");
}

TEST_F(SessionCommands, TakeoverGuardIsClearedOnlyByTheCallThatSetIt) {
  // The ids match no row, which is enough here because the guard is set before the lookup. ASSERT
  // leaves only the lambda.
  const auto claim = [this](const std::string& id) {
    takeover_replies(R"({"success":true,"session_id":")" + id + R"(","message":"ok"})");
    auto reply = focus_session::takeover_session(pool(), m_active, takeover_deps());
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
  };
  claim("first");
  // first is due at 15 s; second, claimed at 10 s, replaces it and is due at 25 s. The expiry at
  // 15 s belongs to an older generation and must leave second alone.
  m_scheduler.advance_to(seconds(10));
  claim("second");
  m_scheduler.advance_to(seconds(15));
  EXPECT_TRUE(m_guard.holds("second"));
  EXPECT_FALSE(m_guard.holds("first"));
  m_scheduler.advance_to(seconds(25));
  EXPECT_FALSE(m_guard.holds("second"));

  // A decline 5 s after a success leaves the guard to the success's own expiry.
  claim("third");
  // third was claimed at 25 s and is due at 40 s. The decline at 30 s neither clears the guard nor
  // moves the expiry.
  m_scheduler.advance_to(seconds(30));
  takeover_replies(R"({"success":false,"message":"no"})");
  ASSERT_TRUE(focus_session::takeover_session(pool(), m_active, takeover_deps()).has_value());
  m_scheduler.advance_to(seconds(39));
  EXPECT_TRUE(m_guard.holds("third"));
  m_scheduler.advance_to(seconds(40));
  EXPECT_FALSE(m_guard.holds("third"));
  const auto cleared = std::count(m_err.begin(), m_err.end(),
                                  std::string("[Takeover] Takeover session guard cleared"));
  // Three expiries ran but two lines were printed, for second and third: the one for first met a
  // newer id and cleared nothing.
  EXPECT_EQ(cleared, 2);
}

TEST_F(SessionCommands, TakeoverFailingAfterTheGuardClearsItsOwnIdAtOnce) {
  // set returns a generation number, and clear works only with the current one. The takeover below
  // puts mine over earlier, so this number is outdated from then on.
  const std::uint64_t earlier = m_guard.set("earlier");
  takeover_replies(R"({"success":true,"session_id":"mine","message":"ok"})");
  sql("ALTER TABLE focus_sessions RENAME TO focus_sessions_gone");
  auto reply = focus_session::takeover_session(pool(), m_active, takeover_deps());
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().message.starts_with("no such table: focus_sessions"));
  // Cleared on the way out with no time passing, so a failed takeover does not hold its id for the
  // full 15 s.
  EXPECT_FALSE(m_guard.holds("mine"));
  EXPECT_EQ(m_err.back(), "[Takeover] Takeover session guard cleared");
  // Neither does the earlier takeover's expiry clear what a later one holds.
  m_guard.set("later");
  EXPECT_FALSE(m_guard.clear(earlier));
  EXPECT_TRUE(m_guard.holds("later"));
}

TEST(TakeoverGuard, HoldsOnlyTheExactId) {
  desktop::services::TakeoverGuard guard;
  EXPECT_FALSE(guard.holds(""));
  const auto generation = guard.set("abc");
  EXPECT_TRUE(guard.holds("abc"));
  // Prefixes, a longer text, another letter case and a changed last letter miss, so the ids are
  // compared whole.
  for (const char* other : {"", "ab", "abcd", "ABC", "abd"}) EXPECT_FALSE(guard.holds(other));
  EXPECT_TRUE(guard.clear(generation));
  // The guard is empty by now, so a repeated clear reports that it did nothing.
  EXPECT_FALSE(guard.clear(generation));
  EXPECT_FALSE(guard.holds("abc"));
}

// ---- The remote-session commands ------------------------------------------------------------

TEST_F(SessionCommands, RemoteSessionClearLocalEndsThisDevicesRowsWithoutSync) {
  const FocusSession session = start();
  // 1800 s of wall time, 300 of them paused.
  sql("UPDATE focus_sessions SET started_at = '2024-05-01T09:30:00+00:00', "
      "paused_duration_seconds = 300");
  plant(kRowB, "2024-05-01T09:45:00+00:00", "NULL");
  plant(kRowC, "2024-05-01T09:45:00+00:00", "'dev-laptop'");

  ASSERT_TRUE(focus_session::clear_local_active_session(pool(), m_active).has_value());
  // All 1800 s of wall time count as paused, in place of the 300 stored, so no work time is left
  // to credit. B began at 09:45 and gets 900.
  EXPECT_EQ(row(session, "ended_at || ' ' || points_earned || ' ' || paused_duration_seconds"),
            "2024-05-01T10:00:00+00:00 0 1800");
  EXPECT_EQ(cols(kRowB, "points_earned || ' ' || paused_duration_seconds"), "0 900");
  EXPECT_EQ(cols(kRowC, "ifnull(ended_at, 'open')"), "open");
  EXPECT_EQ(m_out, (std::vector<std::string>{
                       "[Timer] Ended 2 session(s) in DB before clearing mutex (transferred to "
                       "another device)",
                       "[Timer] Clearing local active session " + util::to_string(session.id) +
                           " from mutex"}));
  // Nothing is queued and the totals stay at 0: the session now runs elsewhere, so its end here
  // stays local.
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(stats(), "0|0");
  EXPECT_FALSE(held());

  m_out.clear();
  // With no open local row and an empty slot a second call succeeds and prints nothing.
  ASSERT_TRUE(focus_session::clear_local_active_session(pool(), m_active).has_value());
  EXPECT_TRUE(m_out.empty());
}

TEST_F(SessionCommands, RemoteSessionFallsBackToTheCacheWhenTheServerCannotBeAsked) {
  // Started 03:30 in Berlin: before today's 04:00.
  server_reports(R"({"sessionId":"r","deviceId":"dev-laptop","startedAt":"2024-05-01T01:30:00Z"})");
  auto fresh = focus_session::get_remote_active_session(pool(), server());
  ASSERT_TRUE(fresh.has_value());
  // The clock reads 12:00 in Berlin, so the current day began at 04:00 and the session counts to
  // the day before.
  EXPECT_EQ(fresh->is_stale, true);

  const std::string url = m_server.url("/api/sync/active-session");
  m_server.stop();
  m_out.clear();
  // A failed query is no error for the caller: the answer of the last successful one is returned,
  // its stale mark included.
  auto cached = focus_session::get_remote_active_session(pool(), server());
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->session_id, "r");
  EXPECT_EQ(cached->is_stale, true);
  EXPECT_EQ(m_out, (std::vector<std::string>{
                       "[RemoteSession] Server query failed, using cache: error sending request "
                       "for url (" +
                       url + ")"}));

  // The cache belongs to the process and not to a pool or a server, so a free function empties it.
  // With the server still down there is then nothing to return.
  sync::clear_remote_active_session();
  EXPECT_FALSE(focus_session::get_remote_active_session(pool(), server()).has_value());
}

}  // namespace
}  // namespace lumenwick::test

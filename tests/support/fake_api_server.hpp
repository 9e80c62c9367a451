#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "tests/support/http_test_server.hpp"

namespace lumenwick::test {

// A reply queued for one method and exact path (no query).
struct ScriptedReply {
  std::string method;
  std::string path;
  TestResponse response;
  // How many requests it answers before the next one in the queue takes over; 0 answers all.
  int times = 1;
};

// The JSON form of a reply, as POST /__fake/script and --script files take it:
//   {"method": "POST", "path": "/api/encryption/setup", "status": 409, "body": "exists",
//    "content_type": "text/plain", "headers": {"Retry-After": "1"}, "delay_ms": 300, "times": 1}
// Only method and path are required. A body that is not a string is sent as compact JSON, with
// "application/json" unless a content type is given.
util::Result<ScriptedReply> scripted_reply_from_json(const nlohmann::json& value);
// One reply object or an array of them.
util::Result<std::vector<ScriptedReply>> scripted_replies_from_json(const nlohmann::json& value);
util::Result<std::vector<ScriptedReply>> load_script_file(const std::filesystem::path& file);

// How the browser sign-in endpoints answer.
struct FakeSignIn {
  // The account both exchanges sign in, as the reply's `user` object.
  std::string user_json =
      R"({"id":"u-1","email":"a@example.test","display_name":"Ann","avatar_url":null})";
  std::string expires_at = "2030-01-01T12:00:00+02:00";
  // Google's consent page sends error=access_denied instead of a code.
  bool decline = false;
  // The `user` field Apple's form posts; none when absent.
  std::optional<std::string> apple_user = R"({"name":{"firstName":"Ann","lastName":"Lee"}})";
  // What the relay does to the query it sends the browser on with.
  enum class Relay { Bare, KeepPortPrefix, DropCode, SecondQuestionMark };
  Relay relay = Relay::Bare;
  // The link endpoint's answer to a request with a bearer token.
  enum class Link { Linked, AlreadyLinked, Refused, Html };
  Link link = Link::Linked;
};

// The JSON form POST /__fake/sign_in takes; every key is optional and left-out keys keep their
// defaults: {"user": {…}, "expires_at": "…", "decline": true, "apple_user": "…" or null,
//  "relay": "bare" | "keep_port_prefix" | "drop_code" | "second_question_mark",
//  "link": "linked" | "already_linked" | "refused" | "html"}
util::Result<FakeSignIn> sign_in_from_json(const nlohmann::json& value);

// How the Google Calendar endpoints answer. The calendar token exchange checks key order, S256
// against its consent page's challenge and the redirect_uri; "bad code" answers 400 "bad code",
// "hang" holds the reply for 10 minutes (cut short by stop()), "no refresh token" leaves the
// key out. The refresh takes any non-empty refresh token; "revoked" answers 401 "revoked".
struct FakeGoogleModes {
  enum class Exchange { Ok, BadCode, Hang, NoRefreshToken };
  enum class Refresh { Ok, Revoked, NoRefreshToken };
  Exchange exchange = Exchange::Ok;
  Refresh refresh = Refresh::Ok;
};

// One calendar of an access token: its calendarList entry and its events (JSON texts as Google
// sends them), served `page_size` a page with page tokens "p1", "p2", …
struct FakeGoogleCalendar {
  std::string calendar_json;
  std::vector<std::string> events_json;
  int page_size = 250;
  // Every events request answers this status and body.
  std::optional<std::pair<int, std::string>> error;
  // Every page announces a further one.
  bool endless = false;
  // This page (1-based) answers 500.
  std::optional<int> fail_page;
  // Each events reply waits this long (cut short by stop()).
  std::chrono::milliseconds delay{0};
};

// The sample calendar "Team" a server run for a person shows every token of a calendar
// connection, laid out in local time around the day of `start`: a "Standup" at 09:30 for 15
// minutes each day from a week before to four weeks after, the all-day "Team day" on that day
// and a cancelled "Retro" at 15:00 on it.
FakeGoogleCalendar sample_team_calendar(util::Instant start);

// One answer of GET /api/sync/events, for the next connection no scripted reply takes.
// Unscripted connections are live.
struct LiveStreamScript {
  int status = 200;
  std::string content_type = "text/event-stream";
  // Written one piece each, first thing; a reply whose status is not 200 sends them as its body.
  std::vector<std::string> frames;
  // After the frames: Live stays open and gets the account's events; Drop ends the reply after
  // `drop_after`; Hang stays open and silent.
  enum class End { Live, Drop, Hang };
  End end = End::Live;
  std::chrono::milliseconds drop_after{0};
  // Runs on the server's thread as a 200 stream starts, before its frames.
  std::function<void()> on_open;
};

// The JSON form POST /__fake/sync/events/script takes; every key is optional:
//   {"status": 200, "content_type": "…", "frames": ["…"], "end": "live" | "drop" | "hang",
//    "drop_after_ms": 100}
util::Result<LiveStreamScript> live_stream_script_from_json(const nlohmann::json& value);

// The request log as GET /__fake/requests serves it: an array of
// {"method", "path", "query" (the raw query string), "headers" {name: value}, "body"}.
nlohmann::json requests_to_json(const std::vector<TestRequest>& requests);

// The sync replies a delay can hold.
enum class SyncReply { Push, Pull };

// The accounts the fake's modules share. A token issued here belongs to its user; any other
// token is an account of its own (named by the token) unless aliased to one. Safe from any
// thread.
class FakeAccounts {
 public:
  struct Tokens {
    std::string access_token;
    std::string refresh_token;
  };

  // A new pair of `account`, as a sign-in exchange hands out.
  Tokens issue_tokens(const std::string& account);
  // The refresh: a new pair of the same account, the old refresh token spent. None for a
  // refresh token never issued or already spent.
  std::optional<Tokens> refresh(const std::string& refresh_token);
  // Makes `token` act for `account` from now on.
  void alias(const std::string& token, const std::string& account);
  std::string account_of(const std::string& token) const;
  void reset();
  // From now on tokens carry 128 random bits, for a server other local users can reach.
  void make_unguessable();

  // The tokens and their accounts, as the state file keeps them.
  nlohmann::json snapshot() const;
  util::Result<void> restore(const nlohmann::json& part);

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_owner;    // access token -> account, guarded
  std::map<std::string, std::string> m_refresh;  // refresh token -> account, guarded
  std::uint64_t m_issued = 0;                    // guarded by m_mutex
  bool m_unguessable = false;                    // guarded by m_mutex
};

// The product's API server played on 127.0.0.1. A request is answered by the first scripted
// reply for its method and path, else by the endpoint modules, else with 404. Every request
// except the harness's own under /__fake/ is logged before it is answered, so the log is
// complete once the client's call returns.
//
// Modules (a missing bearer token answers 401):
//   - POST /api/auth/refresh {"refresh_token"} exchanges a pair FakeAccounts issued for a new
//     one of the same account (401 for any other refresh token);
//   - /api/encryption/ keeps one key hash per account (status, setup, verify, reset);
//   - POST /api/sync/push stores each operation under (account, entity_type as sent, entity_id)
//     with a unique, strictly increasing server updated_at, and remembers each token's
//     X-Device-ID. An operation conflicts when another device stored the entity with a later
//     client updated_at, or when the stored record is a delete (a delete is final);
//   - GET /api/sync/events is a chunked event stream per connection (LiveStreamScript) of the
//     bearer token's account; it belongs to the device that token last pushed from. Each push
//     sends `event: sync_update` with the pushed entity types, the pusher's X-Device-Name as
//     source_device and the server time to the account's live streams of other devices;
//   - GET /api/sync/active-session answers the account's latest focus_session operation that is
//     not a delete, pushed at most 90 s ago, else null; POST /api/sync/takeover-session
//     {"device_id","device_name"} gives it to the caller and sends "session_transferred" to the
//     previous owner's streams;
//   - GET /api/sync/pull?since= gives the account's records stored after `since` by other
//     devices than the caller's, oldest first, a page at a time;
//   - browser sign-in (FakeSignIn): Google's consent page GET /o/oauth2/v2/auth remembers each
//     code's challenge and redirect_uri and redirects to `{redirect_uri}?code=…&state=…`;
//     Apple's page GET /auth/authorize holds a form marked data-fake-autopost that posts code,
//     state and user to the relay POST /api/auth/apple/callback, which redirects to 127.0.0.1
//     at the port of "port:{P}:{S}"; POST /api/auth/google/exchange checks key order, S256 and
//     redirect_uri; POST /api/auth/apple signs in whatever it gets; both issue a FakeAccounts
//     pair of the user's id; POST /api/auth/link/exchange needs a bearer token;
//   - Google Calendar (FakeGoogleModes, FakeGoogleCalendar): the consent page for the calendar
//     scope (a page that asks for read-only access when run for a person), POST
//     /api/auth/google/calendar/exchange and /refresh, and GET /calendar/v3/users/me/calendarList
//     and /calendar/v3/calendars/{id}/events for the calendars of the bearer token (401 for an
//     unknown one).
//
//   - the update feed GET /updates/… answers 204, no update.
//
// Persistence (tests/support/fake_api_state.hpp, the program's --state FILE): snapshot() and
// restore() carry every module's lasting state (accounts and tokens, key hashes, the sync store
// and its devices, the live events' devices and running sessions, the calendar tokens) under
// one key per module; harness options, scripts and the log are not kept.
// A module added later keeps its lasting state in the same file: it names its key, snapshots
// and restores it, and changes it only on requests other than GET, HEAD and OPTIONS, after
// each of which the server tells its on_change hook.
//
// Control endpoints: GET /__fake/requests (the log), POST /__fake/script (a reply or an array
// of them), POST /__fake/sign_in (the sign-in endpoints' options), POST /__fake/reset (forgets
// log, scripts and module state), POST /__fake/accounts/alias {"token","account"},
// POST /__fake/google/calendars {"token", "calendars": [{"calendar": {…}, "events": […],
// "page_size", "error": {"status", "body"}, "endless", "fail_page", "delay_ms"}]},
// POST /__fake/google/modes {"exchange": "ok" | "bad_code" | "hang" | "no_refresh_token",
// "refresh": "ok" | "revoked" | "no_refresh_token"}, GET /__fake/sync/records?account= (the store),
// POST /__fake/sync/conflict {"entity_id"} (the next push of that entity conflicts with a null
// operation_id), POST /__fake/sync/fail {"operation_id"} (the next push of that operation lists
// it in `failed`), POST /__fake/sync/events/script (the next event stream's answer), POST
// /__fake/sync/events/drop (ends the open event streams).
class FakeApiServer {
 public:
  // Interactive: run for a person. The sign-in pages ask who signs in (tests/support/
  // fake_consent.hpp) and post to /__fake/consent, as the calendar's page does; calendar
  // connections see sample_team_calendar() of the start; sign-in tokens are unguessable; no request
  // log is kept (it would grow without end and hold tokens) and the other control endpoints answer
  // 404.
  enum class Mode { Harness, Interactive };

  FakeApiServer();
  ~FakeApiServer();
  FakeApiServer(const FakeApiServer&) = delete;
  FakeApiServer& operator=(const FakeApiServer&) = delete;

  // Listens on 127.0.0.1:`port`, a free port when 0, and serves on a thread of its own.
  util::Result<void> start(int port = 0);
  // Cuts delayed replies short and returns once serving has ended. Safe to repeat.
  void stop();

  // Before start().
  void set_mode(Mode mode);

  // Every module's lasting state, by module key, plus any part restore() found no module for.
  nlohmann::json snapshot() const;
  // Replaces the modules' state with a snapshot's, before start(). On a failure every module
  // is reset and the error names the part.
  util::Result<void> restore(const nlohmann::json& modules);
  // Called, outside the server's lock, after each request that may have changed state.
  void on_change(std::function<void()> changed);

  int port() const;              // 0 before start()
  std::string base_url() const;  // "http://127.0.0.1:P"
  std::string url(std::string_view path_and_query) const;

  void script(ScriptedReply reply);
  void script(std::string method, std::string path, TestResponse response, int times = 1);

  // Replaces the sign-in endpoints' behaviour; reset() restores the defaults.
  void set_sign_in(FakeSignIn sign_in);
  void set_google_modes(FakeGoogleModes modes);
  // The calendars `access_token` sees, replacing earlier ones.
  void set_google_calendars(const std::string& access_token,
                            std::vector<FakeGoogleCalendar> calendars);

  std::vector<TestRequest> requests() const;
  // Only those to one method and path, in arrival order.
  std::vector<TestRequest> requests(std::string_view method, std::string_view path) const;

  // Forgets the log, the scripts and every module's state.
  void reset();

  FakeAccounts& accounts();
  // Records per pull reply; 100 unless told.
  void set_sync_page_size(int size);
  // Each push (or pull) reply waits this long after the store has handled the request, so a
  // client can die with its changes stored but unanswered; cut short by stop(); none unless told.
  void set_sync_reply_delay(SyncReply reply, std::chrono::milliseconds delay);
  // The wall time of server timestamps; the system clock unless told. Must outlive the server.
  void set_clock(util::Clock& clock);

  // Queues the answer of the next event-stream connection.
  void script_live_stream(LiveStreamScript script);
  // Event streams open now.
  int open_live_streams() const;
  // Waits, at most `limit` of real time, until exactly `count` event streams are open.
  bool wait_for_live_streams(int count, std::chrono::milliseconds limit) const;
  // Ends every open event stream, as a server going away does.
  void drop_live_streams();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumenwick::test

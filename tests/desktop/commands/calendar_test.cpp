// The calendar commands on a real encrypted database, with feeds served by the test's own TLS
// server as feeds.test and now = 2025-01-10T12:00:00Z.
#include "desktop/commands/calendar.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/database/calendar.hpp"
#include "core/util/time_text.hpp"
#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/scoped_tz.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;

// Dereferences the parse result unchecked, so the text must be a valid instant.
util::Instant at(const char* text) { return *util::parse_instant(text); }

std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + events + "END:VCALENDAR\r\n";
}
// `start` is in the compact iCalendar form, such as 20250111T090000Z. An empty title leaves the
// SUMMARY line out altogether, and no event carries an end.
std::string event(const std::string& uid, const std::string& start, const std::string& title = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\n" +
         (title.empty() ? "" : "SUMMARY:" + title + "\r\n") + "DTSTART:" + start +
         "\r\nEND:VEVENT\r\n";
}
// `count` events on consecutive days from 11 January.
std::string days_feed(int count) {
  std::string events;
  // The day is 11 + i, so a count of 3 gives d0 on the 11th to d2 on the 13th. Above 21 the dates
  // would run past 31 January and no longer be valid.
  for (int i = 0; i < count; ++i) {
    events += event("d" + std::to_string(i), "202501" + std::to_string(11 + i) + "T090000Z");
  }
  return calendar(events);
}

// Holds the database, the feed server, the clock and the services that the commands are given.
// Tests on this level call the command functions directly and read the tables to see what was
// stored.
class CalendarEnv : public ::testing::Test {
 protected:
  // Runs after all members are initialised, so the server already has its port and certificate
  // file when the transport is set up from them.
  CalendarEnv() {
    m_services.clock = m_clock;
    m_services.transport.ca_file = m_server.ca_file();
    m_services.transport.resolve = {"feeds.test:" + std::to_string(m_server.port()) + ":127.0.0.1"};
    m_services.transport.loopback = calendar::LoopbackPeers::Allowed;
  }

  // The pool is opened here and not in the constructor because a fatal assertion needs a function
  // returning void, and a failure in SetUp keeps the test body from running with a null pool.
  void SetUp() override {
    m_pool = m_env.open_ok();
    ASSERT_TRUE(m_pool);
  }

  // The port has to be in the URL, since the resolve entry covers just that port.
  std::string feed_url(const std::string& path) const {
    return "https://feeds.test:" + std::to_string(m_server.port()) + path;
  }

  // Goes through the real add command, so the address must pass its checks. A refusal is recorded
  // as a failure and an empty source is returned.
  models::CalendarSource add(const std::string& name, const std::string& url) {
    auto source =
        desktop::commands::add_calendar_source(*m_pool, {name, url, std::nullopt}, m_services);
    EXPECT_TRUE(source.has_value()) << source.error().message;
    return source.value_or(models::CalendarSource{});
  }

  // Writes the row directly, because `primary` is no web address and the add command refuses a
  // text without a scheme.
  models::CalendarSource add_google(const std::string& name, bool enabled) {
    models::CalendarSource source;
    source.id = util::uuid_v4();
    source.name = name;
    source.url = "primary";
    source.color = "#0b8043";
    source.enabled = enabled;
    source.source_type = "google";
    source.created_at = m_clock->now();
    EXPECT_TRUE(database::create_calendar_source(*m_pool, source).has_value());
    return source;
  }

  // The result has two layers: the outer one fails when the read fails, the inner one is empty
  // when no row has this id. Both are recorded as failures and give an empty source.
  models::CalendarSource stored(const util::Uuid& id) {
    auto source = database::get_calendar_source(*m_pool, id, *m_clock);
    EXPECT_TRUE(source.has_value() && source->has_value());
    return source && *source ? **source : models::CalendarSource{};
  }

  // Reads the table itself, so events of a disabled source show up as well. The order is by text,
  // which would put d10 before d2.
  std::vector<std::string> uids(const util::Uuid& source) {
    return column(*m_pool, "SELECT uid FROM external_events WHERE source_id = '" +
                               util::to_string(source) + "' ORDER BY uid");
  }

  // Folds both outcomes into one text, so a test can compare with "3" or with the error message
  // alike.
  std::string sync(const util::Uuid& id) {
    auto count = desktop::commands::sync_calendar_source(*m_pool, id, m_services);
    return count ? std::to_string(*count) : count.error().message;
  }

  // Members are destroyed in reverse order, so the fixture lets go of its pool before the
  // environment that opened it is torn down.
  DatabaseEnv m_env;
  std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>(at("2025-01-10T12:00:00Z"));
  HttpTestServer m_server{{.tls = true, .names = {"feeds.test"}}};
  desktop::commands::CalendarServices m_services;
  std::shared_ptr<database::Pool> m_pool;
};

// The same world, reached through the production registry as the interface calls it.
class CalendarIpc : public CalendarEnv {
 protected:
  // The base must run first, as it opens the pool that is shared with the application below. Tests
  // that set google_import later call the commands directly instead of through this registry.
  void SetUp() override {
    CalendarEnv::SetUp();
    desktop::CommandServices services = desktop::production_command_services(m_env.store());
    services.calendar = m_services;
    m_harness = std::make_unique<CommandHarness>(services);
    // The commands and the direct database calls work on one pool, so a row written by either is
    // seen by the other.
    ASSERT_TRUE(m_harness->app().manage_shared(m_pool));
  }
  // Without an "ok" the failure is recorded and null returned. Null is also the regular answer of
  // commands without a result, so the two differ by the recorded failure. A call that was never
  // answered leaves an empty text, on which parse throws.
  json call_ok(const std::string& name, json body = json::object()) {
    const auto reply = m_harness->call(name, std::move(body));
    const auto answer = json::parse(reply.answer);
    EXPECT_TRUE(answer.contains("ok")) << name << ": " << reply.answer;
    return answer.value("ok", json());
  }
  // Keeps the error's text and drops its kind; a test that needs the kind calls the command
  // function itself.
  std::string call_err(const std::string& name, json body) {
    const auto answer = json::parse(m_harness->call(name, std::move(body)).answer);
    EXPECT_TRUE(answer.contains("err")) << name << ": " << answer.dump();
    return answer.value("err", std::string());
  }
  std::unique_ptr<CommandHarness> m_harness;
};

using CalendarCommands = CalendarIpc;

TEST_F(CalendarCommands, AddsWithDefaultsAndKeepsTheTextAsTyped) {
  const json added =
      call_ok("add_calendar_source",
              {{"request", {{"name", "Work"}, {"url", "https://cal.example.com/w.ics"}}}});
  EXPECT_EQ(added.at("name"), "Work");
  EXPECT_EQ(added.at("url"), "https://cal.example.com/w.ics");
  EXPECT_EQ(added.at("color"), "#4285f4");
  EXPECT_EQ(added.at("enabled"), true);
  EXPECT_EQ(added.at("sourceType"), "ical");
  EXPECT_EQ(added.at("createdAt"), "2025-01-10T12:00:00Z");
  // An unset optional field is left out of the object instead of being sent as null.
  EXPECT_FALSE(added.contains("lastSyncedAt"));
  EXPECT_FALSE(added.contains("syncError"));

  // The download rewrites webcal:// itself; the list shows what the user typed.
  const json kept =
      call_ok("add_calendar_source",
              {{"request",
                {{"name", ""}, {"url", "webcal://cal.example.com/h.ics"}, {"color", "#ff0000"}}}});
  EXPECT_EQ(kept.at("color"), "#ff0000");
  EXPECT_EQ(kept.at("url"), "webcal://cal.example.com/h.ics");
  const json sources = call_ok("get_calendar_sources");
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].at("name"), "");  // byte order: the empty name first
}

TEST_F(CalendarCommands, AnAddressTheDownloadWouldRefuseIsRefusedWhenAddedWithItsReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://cal.example.com/w.ics", "Only HTTPS URLs are allowed for calendar sync"},
      {"WEBCAL://cal.example.com/w.ics", "Only HTTPS URLs are allowed for calendar sync"},
      {"https://localhost/w.ics", "Local URLs are not allowed"},
      {"https://127.0.0.1:8443/w.ics", "Local URLs are not allowed"},
      {"https://10.0.0.7/w.ics", "Private IP addresses are not allowed"},
      {" x ", "Invalid URL: relative URL without a base"},
  };
  for (const auto& [url, reason] : cases) {
    EXPECT_EQ(call_err("add_calendar_source", {{"request", {{"name", "Work"}, {"url", url}}}}),
              reason)
        << url;
  }
  // The refusals above must not leave a row behind.
  EXPECT_EQ(call_ok("get_calendar_sources"), json::array());
  // Called directly because call_err answers the text alone, and the kind is what counts here.
  const auto refused = desktop::commands::add_calendar_source(
      *m_pool, {"Work", "http://cal.example.com/w.ics", std::nullopt}, m_services);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, util::ErrorKind::InvalidInput);
}

TEST_F(CalendarCommands, ASourceStoredBeforeTheAddCheckRecordsThePolicyRefusalAtItsSync) {
  models::CalendarSource old;
  old.id = util::uuid_v4();
  old.name = "Work";
  old.url = "http://cal.example.com/w.ics";
  old.color = "#4285f4";
  old.enabled = true;
  old.source_type = "ical";
  old.created_at = m_clock->now();
  // The database function takes the http address that the add command refuses, which lets the test
  // set up a row the command could not create.
  ASSERT_TRUE(database::create_calendar_source(*m_pool, old).has_value());

  // The refusal reaches the caller and is also kept with the source, where the list shows it as
  // syncError.
  EXPECT_EQ(call_err("sync_calendar_source", {{"sourceId", util::to_string(old.id)}}),
            "Only HTTPS URLs are allowed for calendar sync");
  const json sources = call_ok("get_calendar_sources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].at("syncError"), "Only HTTPS URLs are allowed for calendar sync");
  EXPECT_FALSE(sources[0].contains("lastSyncedAt"));
}

// Switching or deleting an unknown source counts as done and answers null, while sync and debug
// need the stored row and fail without it.
TEST_F(CalendarCommands, UnknownIdsAnswerAsTheirCommandsDo) {
  const std::string id = util::to_string(util::uuid_v4());
  EXPECT_TRUE(call_ok("toggle_calendar_source", {{"sourceId", id}, {"enabled", false}}).is_null());
  EXPECT_TRUE(call_ok("delete_calendar_source", {{"sourceId", id}}).is_null());
  EXPECT_EQ(call_err("sync_calendar_source", {{"sourceId", id}}), "Calendar source not found");
  EXPECT_EQ(call_err("debug_calendar_source", {{"sourceId", id}}), "Calendar source not found");
}

TEST_F(CalendarCommands, SyncStoresTheFeedAndRemovesWhatLeftIt) {
  m_server.on("GET", "/team.ics", TestResponse{.body = days_feed(3)});
  const auto source = add("Team", feed_url("/team.ics"));
  EXPECT_EQ(call_ok("sync_calendar_source", {{"sourceId", util::to_string(source.id)}}), 3);
  EXPECT_EQ(uids(source.id), (std::vector<std::string>{"d0", "d1", "d2"}));
  EXPECT_EQ(stored(source.id).last_synced_at, at("2025-01-10T12:00:00Z"));

  // Registering the path again replaces the earlier answer. The new feed has lost d2, which is the
  // one event to be removed.
  m_server.on("GET", "/team.ics", TestResponse{.body = days_feed(2)});
  // Capturing has to start before the sync, as the line is printed while it runs.
  testing::internal::CaptureStdout();
  EXPECT_EQ(sync(source.id), "2");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Calendar] Reconcile removed 1 stale event(s) for source " +
                util::to_string(source.id) + "\n");
  EXPECT_EQ(uids(source.id), (std::vector<std::string>{"d0", "d1"}));

  // The event dates from 2020, five years before the test's clock, and is neither counted nor
  // stored. The feed no longer names d0 and d1 either, so the table ends up empty.
  m_server.on("GET", "/team.ics", TestResponse{.body = calendar(event("old", "20200101T090000Z"))});
  EXPECT_EQ(sync(source.id), "0");
  EXPECT_TRUE(uids(source.id).empty());
}

TEST_F(CalendarCommands, EventsSharingAUidKeepTheLaterOneAndCountBoth) {
  m_server.on("GET", "/twins.ics",
              TestResponse{.body = calendar(event("t", "20250111T090000Z", "First") +
                                            event("t", "20250112T090000Z", "Second"))});
  const auto source = add("Twins", feed_url("/twins.ics"));
  // The answer counts the events read, not the rows left: the second event overwrites the first
  // under the shared uid.
  EXPECT_EQ(sync(source.id), "2");
  EXPECT_EQ(column(*m_pool, "SELECT title || ' ' || start_time FROM external_events"),
            std::vector<std::string>{"Second 2025-01-12T09:00:00+00:00"});
}

TEST_F(CalendarCommands, ADownloadFailureClearsTheTimeAndASuccessClearsTheError) {
  m_server.on("GET", "/flaky.ics", TestResponse{.body = days_feed(1)});
  const auto source = add("Flaky", feed_url("/flaky.ics"));
  EXPECT_EQ(sync(source.id), "1");
  m_server.on("GET", "/flaky.ics", TestResponse{.status = 404});
  EXPECT_EQ(sync(source.id), "Failed to fetch calendar: HTTP 404 Not Found");
  // The time of the earlier good sync is wiped, so a source does not show a sync time and an error
  // together.
  EXPECT_FALSE(stored(source.id).last_synced_at.has_value());
  EXPECT_EQ(stored(source.id).sync_error, "Failed to fetch calendar: HTTP 404 Not Found");
  EXPECT_EQ(uids(source.id), std::vector<std::string>{"d0"});  // a failure removes nothing

  // The server answers with success this time, so the failure comes from the parser and not from
  // the transport.
  m_server.on("GET", "/flaky.ics", TestResponse{.body = "not a calendar"});
  EXPECT_TRUE(sync(source.id).starts_with("Failed to parse iCal data: "));
  EXPECT_TRUE(stored(source.id).sync_error->starts_with("Failed to parse iCal data: "));

  // Moves the clock so that the new sync time, 12:05, cannot be mistaken for the 12:00 of the
  // first sync.
  m_clock->advance(std::chrono::minutes(5));
  m_server.on("GET", "/flaky.ics", TestResponse{.body = days_feed(1)});
  EXPECT_EQ(sync(source.id), "1");
  EXPECT_EQ(stored(source.id).last_synced_at, at("2025-01-10T12:05:00Z"));
  EXPECT_FALSE(stored(source.id).sync_error.has_value());
}

TEST_F(CalendarCommands, AGoogleSourceSyncedAsAFeedRecordsTheAddressRefusal) {
  // The sync of a single source passes `primary` through the same address check as a feed,
  // whatever the source type says.
  const auto google = add_google("Google", true);
  EXPECT_EQ(sync(google.id), "Invalid URL: relative URL without a base");
  EXPECT_EQ(stored(google.id).sync_error, "Invalid URL: relative URL without a base");
}

TEST_F(CalendarCommands, SyncAllAddsTheFeedsThatWorkedAndTheGoogleImport) {
  m_server.on("GET", "/twelve.ics", TestResponse{.body = days_feed(12)});
  m_server.on("GET", "/off.ics", TestResponse{.body = days_feed(4)});
  const auto disabled = add("A disabled", feed_url("/off.ics"));
  ASSERT_TRUE(database::set_calendar_source_enabled(*m_pool, disabled.id, false));
  const auto twelve = add("B twelve", feed_url("/twelve.ics"));
  // Nothing is registered under this path, so the server answers 404.
  const auto failing = add("C failing", feed_url("/gone.ics"));
  add_google("D google", true);

  // The counter is shared with the lambdas because they stay in m_services, a member of the
  // fixture, after this function has returned.
  auto imports = std::make_shared<std::atomic<int>>(0);
  m_services.google_import = [imports](database::Pool&) -> util::Result<std::int64_t> {
    ++*imports;
    return 5;
  };
  auto total = desktop::commands::sync_all_calendars(*m_pool, m_services);
  ASSERT_TRUE(total.has_value()) << total.error().message;
  // Twelve events from the working feed and five from the import. The failing feed adds nothing
  // and does not stop the others; the disabled one would have made it 21.
  EXPECT_EQ(*total, 17);
  EXPECT_EQ(imports->load(), 1);
  EXPECT_EQ(uids(twelve.id).size(), 12u);
  EXPECT_TRUE(uids(disabled.id).empty());
  EXPECT_EQ(stored(failing.id).sync_error, "Failed to fetch calendar: HTTP 404 Not Found");
  // The disabled feed must not even be requested; a missing row alone would not prove that.
  for (const auto& request : m_server.requests()) EXPECT_NE(request.path, "/off.ics");

  // A failing Google import is dropped; with its source disabled it does not run.
  m_services.google_import = [imports](database::Pool&) -> util::Result<std::int64_t> {
    ++*imports;
    return std::unexpected(util::Error{"Not connected"});
  };
  // The twelve events are already stored and still count in full. The -1 stands for an error,
  // which no count can equal.
  EXPECT_EQ(desktop::commands::sync_all_calendars(*m_pool, m_services).value_or(-1), 12);
  EXPECT_EQ(imports->load(), 2);
}

TEST_F(CalendarCommands, OnlyAnEnabledGoogleSourceRunsTheImport) {
  add_google("Google", false);
  bool ran = false;
  m_services.google_import = [&ran](database::Pool&) -> util::Result<std::int64_t> {
    ran = true;
    return 5;
  };
  EXPECT_EQ(desktop::commands::sync_all_calendars(*m_pool, m_services).value_or(-1), 0);
  EXPECT_FALSE(ran);
  // Unbound, the step is skipped.
  add_google("Google 2", true);
  m_services.google_import = nullptr;
  EXPECT_EQ(desktop::commands::sync_all_calendars(*m_pool, m_services).value_or(-1), 0);
}

using ExternalEvents = CalendarIpc;

TEST_F(ExternalEvents, AnswersEnabledSourcesStartsInTheRangeInStartOrder) {
  // The bounds below are a device's days in UTC: all-day events are counted by those dates.
  ScopedTz utc("Etc/UTC");
  // The sources are added but not synced, so no feed is downloaded; the events are written by
  // `put` below.
  const auto work = add("Work", feed_url("/w.ics"));
  const auto home = add("Home", feed_url("/h.ics"));
  const auto off = add("Off", feed_url("/o.ics"));
  ASSERT_TRUE(database::set_calendar_source_enabled(*m_pool, off.id, false));
  // The uid doubles as the title, and just one event gets a description, so the checks below can
  // tell a present field from an absent one. The assertion inside leaves the lambda, not the test.
  const auto put = [&](const models::CalendarSource& source, const std::string& uid,
                       const char* start, const char* end, bool all_day = false) {
    models::ExternalEvent e;
    e.id = util::uuid_v4();
    e.source_id = source.id;
    e.uid = uid;
    e.title = uid;
    e.start_time = at(start);
    e.end_time = at(end);
    e.all_day = all_day;
    if (uid == "at-start") e.description = "details";
    ASSERT_TRUE(database::upsert_external_event(*m_pool, e));
  };
  // Inserted out of order, so the sorted answer cannot come from the order of insertion.
  put(work, "at-end", "2025-01-11T23:59:59Z", "2025-01-12T01:00:00Z");
  put(home, "middle", "2025-01-11T08:00:00Z", "2025-01-11T09:00:00Z");
  put(work, "at-start", "2025-01-10T00:00:00Z", "2025-01-10T01:00:00Z");
  // Runs until 00:30 on the 10th and so overlaps the range, yet must stay out: the start decides,
  // not the overlap.
  put(home, "day-before", "2025-01-09T00:00:00Z", "2025-01-10T00:30:00Z", true);
  put(work, "after", "2025-01-12T00:00:00Z", "2025-01-12T01:00:00Z");
  put(off, "hidden", "2025-01-11T10:00:00Z", "2025-01-11T11:00:00Z");

  // Keeps the order of the answer, which is part of what is tested. Both bounds are inclusive:
  // 09:00 at +01:00 is 08:00 UTC, exactly the start of `middle`, and that event is in.
  const auto range = [&](const char* start, const char* end) {
    std::vector<std::string> out;
    for (const auto& e : call_ok("get_external_events", {{"start", start}, {"end", end}}))
      out.push_back(e.at("uid"));
    return out;
  };
  EXPECT_EQ(range("2025-01-10T00:00:00Z", "2025-01-11T23:59:59Z"),
            (std::vector<std::string>{"at-start", "middle", "at-end"}));
  // Offsets convert to UTC before the comparison.
  EXPECT_EQ(range("2025-01-10T01:00:00+01:00", "2025-01-11T09:00:00+01:00"),
            (std::vector<std::string>{"at-start", "middle"}));
  EXPECT_TRUE(range("2025-02-01T00:00:00Z", "2025-02-02T00:00:00Z").empty());

  // Equal bounds form a range of one instant, which still finds the event that starts exactly
  // then.
  const json events = call_ok("get_external_events",
                              {{"start", "2025-01-10T00:00:00Z"}, {"end", "2025-01-10T00:00:00Z"}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("description"), "details");
  EXPECT_FALSE(events[0].contains("location"));
  const json middle = call_ok("get_external_events",
                              {{"start", "2025-01-11T08:00:00Z"}, {"end", "2025-01-11T08:00:00Z"}});
  ASSERT_EQ(middle.size(), 1u);
  EXPECT_FALSE(middle[0].contains("description"));
  EXPECT_EQ(middle[0].at("startTime"), "2025-01-11T08:00:00Z");
  EXPECT_EQ(middle[0].at("allDay"), false);

  // Enabled again, its stored events come back without a new import.
  EXPECT_TRUE(
      call_ok("toggle_calendar_source", {{"sourceId", util::to_string(off.id)}, {"enabled", true}})
          .is_null());
  EXPECT_EQ(range("2025-01-11T10:00:00Z", "2025-01-11T10:00:00Z"),
            std::vector<std::string>{"hidden"});
  // Deleting a source takes its events along.
  EXPECT_TRUE(call_ok("delete_calendar_source", {{"sourceId", util::to_string(off.id)}}).is_null());
  // Counted in the table itself, since an empty answer from the range command would not show
  // whether rows were left behind.
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM external_events WHERE title = 'hidden'"), "0");
}

// The interface asks for yesterday 00:00 to tomorrow 23:59:59.999 of the device's clock. An
// all-day event (stored at 00:00 UTC of its date) is in when its date is one of those three,
// wherever the device is; timed events are in by their instants.
class ExternalEventsInZone : public CalendarIpc, public ::testing::WithParamInterface<const char*> {
 protected:
  // The zone is set during construction, so it already applies when SetUp builds the application.
  ExternalEventsInZone() : m_tz(GetParam()) {}
  ScopedTz m_tz;
};

TEST_P(ExternalEventsInZone, AllDayEventsAreInByTheirDates) {
  const date::time_zone* zone = date::locate_zone(GetParam());
  // Turns a wall clock time in the tested zone into an instant: 9 January 00:00 in Los Angeles is
  // 08:00 UTC. to_sys throws for a time that is skipped or repeated by a clock change; these zones
  // have none in January.
  const auto local = [&](int day, int hour, int minute) {
    const date::local_seconds wall{date::local_days{date::year{2025} / 1 / day}.time_since_epoch() +
                                   std::chrono::hours(hour) + std::chrono::minutes(minute)};
    return util::Instant{zone->to_sys(wall).time_since_epoch()};
  };
  const auto source = add("Cal", feed_url("/c.ics"));
  const auto put = [&](const std::string& uid, util::Instant start, bool all_day) {
    models::ExternalEvent e;
    e.id = util::uuid_v4();
    e.source_id = source.id;
    e.uid = uid;
    e.title = uid;
    e.start_time = start;
    e.end_time = start + std::chrono::hours(all_day ? 24 : 1);
    e.all_day = all_day;
    ASSERT_TRUE(database::upsert_external_event(*m_pool, e));
  };
  // One date too many on either side, the 8th and the 12th, so an error in either direction shows.
  for (int day = 8; day <= 12; ++day) {
    const std::string date = "2025-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    put("day-" + std::to_string(day), at((date + "T00:00:00Z").c_str()), true);
  }
  // The timed events lie half an hour inside and outside both bounds in local time, so reading the
  // bounds in a wrong zone would move one across.
  put("before", local(8, 23, 30), false);
  put("first", local(9, 0, 30), false);
  put("last", local(11, 23, 30), false);
  put("after", local(12, 0, 30), false);

  // In Los Angeles the bounds become 2025-01-09T08:00Z and 2025-01-12T07:59:59.999Z. Comparing
  // instants would lose day-9, stored at 00:00Z on the 9th, and let in day-12, stored at 00:00Z on
  // the 12th. That is why all-day events go by date.
  const std::string start = util::format_instant(local(9, 0, 0), util::Suffix::Z);
  const std::string end =
      util::format_instant(local(12, 0, 0) - std::chrono::milliseconds(1), util::Suffix::Z);
  std::vector<std::string> uids;
  for (const auto& e : call_ok("get_external_events", {{"start", start}, {"end", end}}))
    uids.push_back(e.at("uid"));
  // Which events are in is the question here, not their order. Sorted as text, day-10 comes before
  // day-9.
  std::ranges::sort(uids);
  EXPECT_EQ(uids, (std::vector<std::string>{"day-10", "day-11", "day-9", "first", "last"}));
}

INSTANTIATE_TEST_SUITE_P(Zones, ExternalEventsInZone,
                         ::testing::Values("America/Los_Angeles", "America/New_York",
                                           "Europe/Berlin", "Asia/Tokyo"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // A test name may hold only letters, digits and underscores, so the
                           // slash in a zone name has to go.
                           std::ranges::replace(name, '/', '_');
                           return name;
                         });

// The debug command saves its download in the temporary directory under a fixed name. Each test
// gets a directory of its own through TMPDIR, so runs do not meet in the system's directory.
class CalendarDebug : public CalendarEnv {
 protected:
  void SetUp() override {
    CalendarEnv::SetUp();
    // Copied into a string at once, since the pointer from getenv may no longer be valid after the
    // setenv below.
    if (const char* old = std::getenv("TMPDIR")) m_old_tmpdir = old;
    setenv("TMPDIR", m_tmp.path().c_str(), 1);
  }
  // Runs after a failed test too. The empty optional marks a variable that was not set, which must
  // be removed again and not set to an empty text.
  void TearDown() override {
    if (m_old_tmpdir)
      setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // Always below m_tmp, even after a test has pointed TMPDIR elsewhere.
  std::filesystem::path debug_file() const { return m_tmp / "lumenwick_calendar_debug.ics"; }
  // The prefix keeps an error from passing for a report with the same text.
  std::string debug(const util::Uuid& id) {
    auto report = desktop::commands::debug_calendar_source(*m_pool, id, m_services);
    return report ? *report : "error: " + report.error().message;
  }

  TempDir m_tmp;
  std::optional<std::string> m_old_tmpdir;
};

TEST_F(CalendarDebug, ReportsAFeedAsTheGoldenTextAndStoresNothing) {
  const std::string feed = read_text(fixtures_dir() / "ical" / "team.ics");
  m_server.on("GET", "/team.ics", TestResponse{.body = feed});
  const auto source = add("Team", feed_url("/team.ics"));
  std::string expected = read_text(fixtures_dir() / "ical" / "team_debug.golden");
  // Each search starts again from the beginning, so a value that contained its own placeholder
  // would never let the loop end.
  const auto placeholder = [&](const std::string& name, const std::string& value) {
    for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name))
      expected.replace(at, name.size(), value);
  };
  placeholder("{URL}", feed_url("/team.ics"));
  placeholder("{FILE}", debug_file().string());
  // Filled in last, so that feed text which happens to contain {URL} or {FILE} is left as it is.
  placeholder("{FEED}", feed);
  EXPECT_EQ(debug(source.id), expected);
  EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM external_events"), "0");
  EXPECT_FALSE(stored(source.id).last_synced_at.has_value());
  EXPECT_FALSE(stored(source.id).sync_error.has_value());
}

TEST_F(CalendarDebug, WritesTheFileForThisUserOnlyAndReplacesAPlantedLink) {
  m_server.on("GET", "/a.ics", TestResponse{.body = "first download"});
  const auto source = add("A", feed_url("/a.ics"));
  const std::filesystem::path target = m_tmp / "victim.txt";
  write_text(target, "keep me");
  std::filesystem::create_symlink(target, debug_file());

  // The body is no calendar, so the report ends in a parse error, but the download is written to
  // the file all the same.
  EXPECT_TRUE(debug(source.id).find("Parse error: Failed to parse iCal data: ") !=
              std::string::npos);
  // Writing through the link would have changed the target; the link itself must be replaced by a
  // regular file.
  EXPECT_EQ(read_text(target), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(debug_file()));
  m_server.on("GET", "/a.ics", TestResponse{.body = "second download"});
  (void)debug(source.id);  // the report is checked elsewhere; the file is what matters here
  // An existing file from an earlier run is replaced as a whole, not appended to.
  EXPECT_EQ(read_text(debug_file()), "second download");
  struct stat info {};
  ASSERT_EQ(::stat(debug_file().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path())) {
    // The dot at the end of the prefix keeps the finished file itself out of the match.
    EXPECT_FALSE(entry.path().filename().string().starts_with("lumenwick_calendar_debug.ics."))
        << "temporary file left: " << entry.path();
  }
}

TEST_F(CalendarDebug, FailuresAnswerOnlyTheirText) {
  const auto google = add_google("Google", true);
  EXPECT_EQ(debug(google.id), "error: Failed to fetch: Invalid URL: relative URL without a base");
  const auto missing = add("Missing", feed_url("/missing.ics"));
  EXPECT_EQ(debug(missing.id),
            "error: Failed to fetch: Failed to fetch calendar: HTTP 404 Not Found");
  // Both downloads failed before there was anything to write, so no file may appear.
  EXPECT_FALSE(std::filesystem::exists(debug_file()));

  m_server.on("GET", "/a.ics", TestResponse{.body = "x"});
  const auto source = add("A", feed_url("/a.ics"));
  // The directory does not exist, so the download succeeds and the writing fails. TearDown sets
  // the variable back.
  setenv("TMPDIR", (m_tmp / "no-such-dir").c_str(), 1);
  EXPECT_EQ(debug(source.id), "error: Failed to write debug file: No such file or directory");
}

TEST_F(CalendarDebug, ThePreviewCountsCharactersAndTheSizeBytes) {
  std::string accents;
  // Each é takes two bytes in UTF-8, so 3000 of them make the 6000 bytes reported. The preview of
  // 2000 characters is 4000 bytes long; a cut at 2000 bytes would show half as many.
  for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";
  std::string preview;
  for (int i = 0; i < 2000; ++i) preview += "\xC3\xA9";
  m_server.on("GET", "/accents.ics", TestResponse{.body = accents});
  m_server.on("GET", "/short.ics", TestResponse{.body = "0123456789"});
  const auto wide = add("Wide", feed_url("/accents.ics"));
  const auto short_feed = add("Short", feed_url("/short.ics"));
  const std::string wide_report = debug(wide.id);
  EXPECT_NE(wide_report.find("iCal size: 6000 bytes\n\n"), std::string::npos);
  EXPECT_TRUE(wide_report.ends_with("(first 2000 chars) ===\n" + preview));
  // A feed shorter than the limit is shown whole, under the same heading.
  EXPECT_TRUE(debug(short_feed.id).ends_with("(first 2000 chars) ===\n0123456789"));
}

}  // namespace
}  // namespace lumenwick::test

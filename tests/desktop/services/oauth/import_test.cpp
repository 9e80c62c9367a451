// The Google import on a real encrypted database against the fake server playing Google, with
// now = 2024-05-01T10:00:00Z.
#include "desktop/services/oauth/import.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/database/calendar.hpp"
#include "core/database/sqlite.hpp"
#include "core/util/time_text.hpp"
#include "tests/desktop/services/oauth/calendar_world.hpp"

namespace lumenwick::test {
namespace {

using desktop::oauth::sync_all_google_calendars;

// Imports Google calendars through sync_all_google_calendars and checks both the rows it leaves in
// the database and the requests it sends. The fixture connects one account, calendars() decides
// what the fake server lists for it, run() performs one import, and google_sources() and events()
// read the result back. Tests that call run() more than once depend on sources, events and the
// request log carrying over between runs. The at() helper dereferences the parse result unchecked,
// so it needs a valid timestamp.
util::Instant at(const char* text) { return *util::parse_instant(text); }

class GoogleImport : public ::testing::Test {
 protected:
  // calendars() registers its list under the same token text, so the two literals have to stay
  // equal.
  GoogleImport() { m_world.connect("tok"); }

  // Folds both outcomes into one string: the count in decimal, or the error message. "0" is
  // therefore a successful import of nothing, not a failure.
  std::string run() {
    auto count = sync_all_google_calendars(m_world.pool(), m_world.import_env());
    return count ? std::to_string(*count) : count.error().message;
  }

  std::vector<models::CalendarSource> google_sources() {
    auto sources =
        database::get_calendar_sources_by_type(m_world.pool(), "google", m_world.clock());
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed query is
    // recorded here and the caller goes on with an empty list.
    EXPECT_TRUE(sources.has_value());
    return sources.value_or(std::vector<models::CalendarSource>{});
  }

  std::vector<models::ExternalEvent> events() {
    // The century-wide range covers every event date used in these tests, so the size of the
    // result is the number of events stored.
    auto events = database::get_external_events_for_date_range(
        m_world.pool(), at("2000-01-01T00:00:00Z"), at("2100-01-01T00:00:00Z"), m_world.clock());
    EXPECT_TRUE(events.has_value());
    return events.value_or(std::vector<models::ExternalEvent>{});
  }

  // Inserts a source directly, without an import. Its last_synced_at lies a month before the
  // world's clock, so a test can tell whether a run has stamped it.
  models::CalendarSource add_source(const std::string& url, const std::string& type, bool enabled) {
    models::CalendarSource source;
    source.id = util::uuid_v4();
    source.name = url;
    source.url = url;
    source.color = "#000000";
    source.enabled = enabled;
    source.source_type = type;
    source.last_synced_at = at("2024-04-01T00:00:00Z");
    source.created_at = m_world.clock().now();
    EXPECT_TRUE(database::create_calendar_source(m_world.pool(), source).has_value());
    return source;
  }

  void calendars(std::vector<FakeGoogleCalendar> list) {
    m_world.server().set_google_calendars("tok", std::move(list));
  }

  CalendarWorld m_world;
};

TEST_F(GoogleImport, WithoutTokensFailsBeforeAnyRequest) {
  m_world.secrets().heal();
  (void)m_world.store().delete_tokens();
  EXPECT_EQ(run(), "Not connected to Google Calendar");
  // The empty request log shows that the token lookup comes before any HTTP traffic.
  EXPECT_TRUE(m_world.server().requests().empty());
  EXPECT_TRUE(m_world.lines().any_containing("err: [Google Sync] Not connected \u2014 aborting"));
}

TEST_F(GoogleImport, AnAccountWithoutCalendarsImportsNothing) {
  calendars({});
  EXPECT_EQ(run(), "0");
  EXPECT_TRUE(google_sources().empty());
}

TEST_F(GoogleImport, CreatesASourceOnceThenFindsItByUrl) {
  calendars({{.calendar_json = google_calendar("me@example.test", "Me"),
              .events_json = {
                  google_event("e1", "2024-05-02T10:00:00+02:00", "2024-05-02T11:00:00+02:00")}}});
  EXPECT_EQ(run(), "1");
  auto sources = google_sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].name, "Me");
  EXPECT_EQ(sources[0].url, "me@example.test");
  EXPECT_EQ(sources[0].color, "#4285f4");
  EXPECT_TRUE(sources[0].enabled);
  // Exact equality works because the stamp comes from the world's clock, not the system's.
  EXPECT_EQ(sources[0].last_synced_at, m_world.clock().now());
  EXPECT_FALSE(sources[0].sync_error);
  auto first = events();
  ASSERT_EQ(first.size(), 1u);
  // Offsets are converted to UTC when stored: 10:00 at +02:00 becomes 08:00Z.
  EXPECT_EQ(first[0].start_time, at("2024-05-02T08:00:00Z"));
  EXPECT_FALSE(first[0].all_day);

  // Google's new title and colour change nothing stored; the event keeps its id.
  calendars({{.calendar_json = google_calendar("me@example.test", "Renamed", "#ff0000"),
              .events_json = {
                  google_event("e1", "2024-05-03T10:00:00Z", "2024-05-03T11:00:00Z", "Moved")}}});
  // The count covers updated events too: "e1" was already stored, and the second run still reports
  // 1.
  EXPECT_EQ(run(), "1");
  sources = google_sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].name, "Me");
  EXPECT_EQ(sources[0].color, "#4285f4");
  auto second = events();
  ASSERT_EQ(second.size(), 1u);
  // Start and title both changed, yet the row id is the same, so the import matches on Google's
  // event id and updates in place.
  EXPECT_EQ(second[0].id, first[0].id);
  EXPECT_EQ(second[0].title, "Moved");

  // Request 0 is the calendar list and request 1 the first event fetch. The window runs from 30
  // days before now to 90 days after: 2024-05-01 gives 2024-04-01 and 2024-07-30. The plus of the
  // offset must be sent as %2B, since a bare plus in a query can be read as a space.
  const auto window = m_world.server().requests()[1].target;
  EXPECT_NE(
      window.find(
          "timeMin=2024-04-01T10%3A00%3A00%2B00%3A00&timeMax=2024-07-30T10%3A00%3A00%2B00%3A00"),
      std::string::npos)
      << window;
}

TEST_F(GoogleImport, ADisabledSourceIsSkippedWithoutARequest) {
  // The url equals the id of the listed calendar below, which is how the import recognises this
  // source as the disabled one.
  const auto off = add_source("off", "google", false);
  calendars({{.calendar_json = google_calendar("off", "Off")},
             {.calendar_json = google_calendar("on", "On", "#0b8043"),
              .events_json = {
                  R"({"id":"d","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})"}}});
  EXPECT_EQ(run(), "1");
  for (const auto& request : m_world.server().requests()) {
    EXPECT_EQ(request.target.find("/calendars/off/"), std::string::npos);
  }
  const auto sources = google_sources();
  ASSERT_EQ(sources.size(), 2u);  // by name: "On" before "off"
  EXPECT_EQ(sources[1].id, off.id);
  // Skipping is not syncing, so the old stamp stays.
  EXPECT_EQ(sources[1].last_synced_at, at("2024-04-01T00:00:00Z"));
  EXPECT_EQ(sources[0].color, "#0b8043");
  const auto imported = events();
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_TRUE(imported[0].all_day);
  // A date without a time is stored as midnight UTC. Google's end date is exclusive, so a one-day
  // event ends at the next midnight.
  EXPECT_EQ(imported[0].start_time, at("2024-05-01T00:00:00Z"));
  EXPECT_EQ(imported[0].end_time, at("2024-05-02T00:00:00Z"));
}

TEST_F(GoogleImport, AFailedCalendarIsRecordedAndTheRunGoesOn) {
  // One second is far below the 30 second delay of "Slow", so that fetch times out long before its
  // answer is due.
  m_world.m_http.total_timeout = std::chrono::seconds(1);
  m_world.rebuild();
  std::vector<std::string> three_pages(
      5, google_event("x", "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z"));
  // Replaces the placeholders with distinct ids p0 to p4. With a page size of 2 they fill pages of
  // 2, 2 and 1, so failing page 3 strikes after four events have already been delivered.
  for (std::size_t i = 0; i < three_pages.size(); ++i) {
    three_pages[i] =
        google_event("p" + std::to_string(i), "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z");
  }
  calendars({{.calendar_json = google_calendar("denied", "Denied"),
              .error = std::make_pair(403, std::string(R"({"error":{"message":"Forbidden"}})"))},
             {.calendar_json = google_calendar("paged", "Paged"),
              .events_json = three_pages,
              .page_size = 2,
              .fail_page = 3},
             {.calendar_json = google_calendar("slow", "Slow"), .delay = std::chrono::seconds(30)},
             {.calendar_json = google_calendar("fine", "Fine"),
              .events_json = {google_event("f", "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z")}}});
  // Only the event of "Fine" counts. The four events from the good pages of "Paged" are discarded,
  // because a calendar is stored whole or not at all.
  EXPECT_EQ(run(), "1");
  const auto sources = google_sources();
  // A source row exists even for a calendar whose first fetch failed, which gives the error a
  // place to be recorded.
  ASSERT_EQ(sources.size(), 4u);  // by name: Denied, Fine, Paged, Slow
  EXPECT_EQ(
      sources[0].sync_error,
      R"(Google Calendar API returned HTTP 403 Forbidden: {"error":{"message":"Forbidden"}})");
  EXPECT_FALSE(sources[0].last_synced_at);
  EXPECT_FALSE(sources[1].sync_error);
  EXPECT_EQ(sources[2].sync_error,
            "Google Calendar API returned HTTP 500 Internal Server Error: backend error");
  ASSERT_TRUE(sources[3].sync_error);
  EXPECT_FALSE(sources[3].last_synced_at);
  const auto imported = events();
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0].uid, "f");
  EXPECT_TRUE(m_world.lines().any_containing("err: [Google Sync] Failed to fetch 'Denied': "));
}

TEST_F(GoogleImport, AFailedCreateStopsTheRun) {
  calendars({{.calendar_json = google_calendar("a", "A"),
              .events_json = {google_event("a1", "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z")}},
             {.calendar_json = google_calendar("b", "B")}});
  EXPECT_EQ(run(), "1");
  // Removing the sources forces the next run to create them again, and that insert is what the
  // trigger blocks.
  ASSERT_TRUE(database::delete_calendar_sources_by_type(m_world.pool(), "google"));
  // A trigger refuses new sources from here on.
  {
    // The inner block ends this connection's lifetime before run() draws on the same pool.
    auto connection = m_world.pool().acquire();
    ASSERT_TRUE(connection.has_value());
    // RAISE(ABORT) undoes the insert and hands its text to SQLite as the error message, which is
    // why run() can be searched for it.
    ASSERT_TRUE(database::execute(**connection,
                                  "CREATE TRIGGER refuse BEFORE INSERT ON calendar_sources "
                                  "BEGIN SELECT RAISE(ABORT, 'no room'); END")
                    .has_value());
  }
  const auto before = m_world.server().requests().size();
  EXPECT_NE(run().find("no room"), std::string::npos);
  // Only the calendar list: neither calendar's events were asked for.
  EXPECT_EQ(m_world.server().requests().size(), before + 1);
}

TEST_F(GoogleImport, AFullyFetchedCalendarLosesWhatGoogleNoLongerHas) {
  const std::string keep = google_event("keep", "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z");
  const std::string gone = google_event("gone", "2024-05-02T12:00:00Z", "2024-05-02T13:00:00Z");
  calendars({{.calendar_json = google_calendar("c", "C"), .events_json = {keep, gone}}});
  EXPECT_EQ(run(), "2");
  calendars({{.calendar_json = google_calendar("c", "C"),
              .events_json = {keep, R"({"id":"gone","status":"cancelled","start":{},"end":{}})"}}});
  // The cancelled entry has no times, so it must be dropped without reading them. It is not
  // counted, and the row stored by the first run is removed.
  EXPECT_EQ(run(), "1");
  auto left = events();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].uid, "keep");
  EXPECT_TRUE(m_world.lines().any_containing(
      "out: [Google Sync] Reconcile removed 1 stale event(s) from 'C'"));

  // A failed fetch removes nothing.
  calendars({{.calendar_json = google_calendar("c", "C"), .events_json = {}, .fail_page = 1}});
  // A failure on the first page delivers no events, just as an empty calendar would. Reconciling
  // after it would wipe "keep", so removal has to depend on a complete fetch.
  EXPECT_EQ(run(), "0");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(GoogleImport, DisconnectRemovesTokensAndGoogleSourcesOnly) {
  // An iCal source serves as the control: disconnecting must select by source type and leave this
  // one alone.
  const auto feed = add_source("https://feeds.test/a.ics", "ical", true);
  calendars({{.calendar_json = google_calendar("c", "C"),
              .events_json = {google_event("e", "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z")}}});
  EXPECT_EQ(run(), "1");
  ASSERT_TRUE(desktop::oauth::disconnect_google(m_world.pool(), m_world.store()).has_value());
  EXPECT_TRUE(google_sources().empty());
  // The imported events go together with their sources.
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(m_world.entry());
  auto kept = database::get_calendar_source(m_world.pool(), feed.id, m_world.clock());
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->has_value());

  // A failed token delete keeps the sources.
  calendars({{.calendar_json = google_calendar("c", "C")}});
  // The earlier disconnect removed the tokens, so without connecting again run() would return the
  // "Not connected" message.
  m_world.connect("tok");
  EXPECT_EQ(run(), "0");
  m_world.secrets().fail(FakeSecretStore::Op::Remove, "locked");
  auto refused = desktop::oauth::disconnect_google(m_world.pool(), m_world.store());
  ASSERT_FALSE(refused.has_value());
  // The secret store's error text reaches the caller unchanged.
  EXPECT_EQ(refused.error().message, "locked");
  EXPECT_EQ(google_sources().size(), 1u);
}

}  // namespace
}  // namespace lumenwick::test

// The Google client against the fake server playing the Calendar API, and the event mapping.
#include "desktop/services/oauth/google_client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/util/time_text.hpp"
#include "tests/desktop/services/oauth/calendar_world.hpp"
#include "tests/support/redirect_cases.hpp"

namespace lumenwick::test {
namespace {

using desktop::oauth::fetch_calendar_events;
using desktop::oauth::google_event_to_external;
using desktop::oauth::GoogleCalendarEvent;
using desktop::oauth::list_calendars;
using nlohmann::json;

// The text must be a valid instant, as the result is dereferenced unchecked.
util::Instant at(const char* text) { return *util::parse_instant(text); }

// Wraps one event in a page and sends it through the real page reader, so the mapping is tested on
// records as they come from JSON. If reading fails, the test is marked as failed and an empty
// event is returned, which keeps the caller from dereferencing nothing.
GoogleCalendarEvent event_of(const std::string& text) {
  auto page = desktop::oauth::read_events_page(R"({"items":[)" + text + "]}");
  EXPECT_TRUE(page.has_value()) << text << ": " << (page ? "" : page.error().message);
  return page && page->items && !page->items->empty() ? page->items->front()
                                                      : GoogleCalendarEvent{};
}

TEST(GoogleClient, MapsEventsToExternalEvents) {
  struct Case {
    const char* event;
    // When this is false the event is skipped, and the expectations below it are not looked at.
    bool kept;
    const char* start = "";
    const char* end = "";
    bool all_day = false;
    const char* title = "";
  };
  // A date becomes midnight UTC whatever timeZone says, so the Tokyo day starts at
  // 2024-05-01T00:00:00Z. A dateTime is converted by its offset: 10:00+02:00 becomes 08:00Z. A
  // missing summary turns into "(No title)" while an empty one stays empty. Only "cancelled" in
  // lower case drops an event, and an end that lies before the start is kept as it is.
  const Case cases[] = {
      {R"({"id":"e","summary":"Day","start":{"date":"2024-05-01","timeZone":"Asia/Tokyo"},
           "end":{"date":"2024-05-02"}})",
       true, "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z", true, "Day"},
      {R"({"id":"e","summary":"Call","start":{"dateTime":"2024-05-01T10:00:00+02:00"},
           "end":{"dateTime":"2024-05-01T11:30:00+02:00"}})",
       true, "2024-05-01T08:00:00Z", "2024-05-01T09:30:00Z", false, "Call"},
      // The start decides alone whether the event is all-day.
      {R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"date":"2024-05-02"}})",
       true, "2024-05-01T10:00:00Z", "2024-05-02T00:00:00Z", false, "(No title)"},
      {R"({"id":"e","summary":"","start":{"date":"2024-05-01"},
           "end":{"dateTime":"2024-05-01T09:00:00Z"}})",
       true, "2024-05-01T00:00:00Z", "2024-05-01T09:00:00Z", true, ""},
      {R"({"id":"e","status":"confirmed","start":{"date":"2024-05-03"},"end":{"date":"2024-05-01"}})",
       true, "2024-05-03T00:00:00Z", "2024-05-01T00:00:00Z", true, "(No title)"},
      {R"({"id":"e","status":"Cancelled","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})",
       true, "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z", true, "(No title)"},
      {R"({"id":"e","status":"cancelled","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"}})",
       false},
      // A dateTime that does not parse skips the event even with a date beside it.
      {R"({"id":"e","start":{"dateTime":"tomorrow","date":"2024-05-01"},"end":{"date":"2024-05-02"}})",
       false},
      {R"({"id":"e","start":{"date":"2024-05-01"},"end":{"date":"2024/05/02"}})", false},
      {R"({"id":"e","start":{},"end":{"date":"2024-05-02"}})", false},
      {R"({"id":"e","start":{"date":"9999-01-01"},"end":{"date":"9999-01-02"}})", false},
  };
  const util::Uuid source = util::uuid_v4();
  for (const auto& c : cases) {
    auto mapped = google_event_to_external(event_of(c.event), source);
    ASSERT_EQ(mapped.has_value(), c.kept) << c.event;
    if (!mapped) continue;
    EXPECT_EQ(mapped->start_time, at(c.start)) << c.event;
    EXPECT_EQ(mapped->end_time, at(c.end)) << c.event;
    EXPECT_EQ(mapped->all_day, c.all_day) << c.event;
    EXPECT_EQ(mapped->title, c.title) << c.event;
    // Google's id goes into uid; the record's own id is a different value, checked after the loop.
    EXPECT_EQ(mapped->uid, "e");
    EXPECT_EQ(mapped->source_id, source);
  }
  auto full = google_event_to_external(
      event_of(R"({"id":"x","description":"d","location":"l","start":{"date":"2024-05-01"},
                  "end":{"date":"2024-05-02"}})"),
      source);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->description, "d");
  EXPECT_EQ(full->location, "l");
  // Mapping an event with the same Google id again gives a new record id, so uid is the field that
  // ties two imports of one event together.
  EXPECT_NE(full->id, google_event_to_external(event_of(R"({"id":"x","start":{"date":"2024-05-01"},
                                                            "end":{"date":"2024-05-02"}})"),
                                               source)
                          ->id);
}

TEST(GoogleClient, ListsTheFirstPageWithTheBearerToken) {
  CalendarWorld world;
  world.connect("tok");
  // The first argument is the access token these calendars are served for, the same one that
  // connect() stored.
  world.server().set_google_calendars(
      "tok", {{.calendar_json = google_calendar("primary", "Me", "#123456")},
              {.calendar_json = google_calendar("team@group", "Team")}});
  auto calendars = list_calendars(world.client());
  ASSERT_TRUE(calendars.has_value()) << calendars.error().message;
  ASSERT_EQ(calendars->size(), 2u);
  EXPECT_EQ((*calendars)[0].background_color, "#123456");
  EXPECT_EQ((*calendars)[1].id, "team@group");
  const auto sent = world.server().requests("GET", "/calendar/v3/users/me/calendarList");
  // One request is enough for the list, and its target carries no query.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].target, "/calendar/v3/users/me/calendarList");
  EXPECT_TRUE(world.lines().any_containing("out: [Google API] Found 2 calendars"));
}

// An HTTP error passes on the status and the body Google sent. A success status with an unusable
// body is a decoding error instead, be it a missing items list or an entry without accessRole.
TEST(GoogleClient, CallFailuresCarryGooglesAnswer) {
  struct Case {
    TestResponse reply;
    const char* error;
  };
  // A null error means that any failure will do. 299 is a success status, so that case fails
  // because its body "odd" is not JSON.
  const Case cases[] = {
      {TestResponse::json(R"({"error":{"code":403,"message":"Rate Limit Exceeded"}})", 403),
       R"(Google Calendar API returned HTTP 403 Forbidden: {"error":{"code":403,"message":"Rate Limit Exceeded"}})"},
      {TestResponse::json("odd", 299), nullptr},
      {TestResponse::json("gone", 404), "Google Calendar API returned HTTP 404 Not Found: gone"},
      {TestResponse::json(R"({"kind":"x"})"), "error decoding response body"},
      {TestResponse::json(R"({"items":[{"id":"a","summary":"b"}]})"),
       "error decoding response body"},
  };
  for (const auto& c : cases) {
    CalendarWorld world;
    world.connect("tok");
    world.server().script("GET", "/calendar/v3/users/me/calendarList", c.reply);
    auto calendars = list_calendars(world.client());
    ASSERT_FALSE(calendars.has_value());
    if (c.error) {
      // Looks for the text inside the message, so more detail around it is allowed.
      EXPECT_NE(calendars.error().message.find(c.error), std::string::npos)
          << calendars.error().message;
    }
  }
  CalendarWorld world;
  world.connect("tok");
  world.server().script("GET", "/calendar/v3/users/me/calendarList",
                        TestResponse::json("forbidden body", 403));
  (void)list_calendars(world.client());  // the line is what is looked at
  // Counted, not just found: a failed call must write this line exactly once.
  EXPECT_EQ(world.lines().count(
                "err: [Google API] calendarList failed: HTTP 403 Forbidden \u2014 forbidden body"),
            1);

  // This world was never connected, so there is no token and the call must fail before any request
  // goes out.
  CalendarWorld none;
  auto failed = list_calendars(none.client());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Not connected to Google Calendar");
  EXPECT_TRUE(none.server().requests().empty());
}

TEST(GoogleClient, EventsTravelEncodedAndAllPagesJoin) {
  CalendarWorld world;
  world.connect("tok");
  std::vector<std::string> events;
  // Five events at two to a page make three pages of 2, 2 and 1, hence the three requests expected
  // below.
  for (int i = 0; i < 5; ++i) {
    events.push_back(
        google_event("e" + std::to_string(i), "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z"));
  }
  world.server().set_google_calendars(
      "tok",
      {{.calendar_json = google_calendar("a@b#c", "A"), .events_json = events, .page_size = 2}});
  // The id and the times are picked for their special characters. In the path "@" and "#" become
  // %40 and %23; in the query ":" and "+" become %3A and %2B, and the space becomes "+". The last
  // time is no valid date, which shows that the client passes the text on without reading it.
  auto fetched =
      fetch_calendar_events(world.client(), "a@b#c", "2024-04-01T10:00:00+00:00", "2024-07-30 x");
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  ASSERT_EQ(fetched->size(), 5u);
  // The last event of the last page comes last, so the pages are joined in the order they were
  // fetched.
  EXPECT_EQ((*fetched)[4].id, "e4");
  const auto sent = world.server().requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target,
            "/calendar/v3/calendars/a%40b%23c/events?timeMin=2024-04-01T10%3A00%3A00%2B00%3A00"
            "&timeMax=2024-07-30+x&singleEvents=true&orderBy=startTime&maxResults=250");
  // A later page repeats the whole query and adds the token it got from the page before.
  EXPECT_TRUE(sent[2].target.ends_with("&maxResults=250&pageToken=p2")) << sent[2].target;
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok");
}

// A calendar comes back whole or not at all. Six events at two to a page put the failure on the
// third page, and the four events already fetched are not returned.
TEST(GoogleClient, AnyFailedPageFailsTheCalendar) {
  CalendarWorld world;
  world.connect("tok");
  std::vector<std::string> events(
      6, google_event("e", "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z"));
  world.server().set_google_calendars(
      "tok", {{.calendar_json = google_calendar("c", "C"),
               .events_json = events,
               .page_size = 2,
               .fail_page = 3},
              {.calendar_json = google_calendar("endless", "E"), .endless = true}});
  auto third = fetch_calendar_events(world.client(), "c", "a", "b");
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().message,
            "Google Calendar API returned HTTP 500 Internal Server Error: backend error");
  EXPECT_TRUE(
      world.lines().any_containing("err: [Google API] events fetch failed: HTTP 500 Internal "
                                   "Server Error \u2014 backend error"));

  // Clears the requests of the first half, so the count at the end belongs to the endless calendar
  // alone.
  world.server().reset();
  world.server().set_google_calendars(
      "tok", {{.calendar_json = google_calendar("endless", "E"), .endless = true}});
  auto endless = fetch_calendar_events(world.client(), "endless", "a", "b");
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message, "Google Calendar returned more than 100 pages of events");
  // The limit stops the client after page 100, without asking for page 101, and the outcome is an
  // error, not a shortened list.
  EXPECT_EQ(world.server().requests().size(), 100u);
}

// Fields that were absent from the input are written as null, so a reader of the output finds the
// same keys in every record.
TEST(GoogleClient, WritesRecordsWithEveryKey) {
  auto calendars = desktop::oauth::read_calendar_list(
      R"({"items":[{"id":"p","summary":"Me","accessRole":"owner","primary":true}]})");
  ASSERT_TRUE(calendars.has_value());
  util::JsonWriter writer;
  write(writer, calendars->items[0]);
  EXPECT_EQ(
      std::move(writer).take(),
      R"({"id":"p","summary":"Me","description":null,"backgroundColor":null,"primary":true,"accessRole":"owner"})");
  util::JsonWriter event_writer;
  // The end's dateTime "x" comes out unchanged: reading and writing treat times as plain text, and
  // they are parsed only when an event is mapped.
  write(event_writer,
        event_of(R"({"id":"e","start":{"date":"2024-05-01"},"end":{"dateTime":"x"}})"));
  EXPECT_EQ(std::move(event_writer).take(),
            R"({"id":"e","summary":null,"description":null,"location":null,)"
            R"("start":{"dateTime":null,"date":"2024-05-01","timeZone":null},)"
            R"("end":{"dateTime":"x","date":null,"timeZone":null},"status":null})");
}

// The Calendar API calls carry the bearer token: no redirect takes them off that service.
TEST(GoogleClient, CallsFollowRedirectsOnlyWithinTheService) {
  // One foreign server for all cases, so the check after the loop covers every redirect that tried
  // to leave the service.
  HttpTestServer away;
  const std::string path = "/calendar/v3/users/me/calendarList";
  for (const auto& c : kRedirectCases) {
    SCOPED_TRACE(c.name);
    CalendarWorld world;
    world.connect("tok");
    world.server().set_google_calendars("tok",
                                        {{.calendar_json = google_calendar("primary", "Me")}});
    const std::string base = world.server().base_url();
    // The scripted redirect answers the first request only; a client that follows it back to the
    // same path gets the calendars set above. Status 307 keeps the method, so the second request
    // is a GET too.
    world.server().script("GET", path,
                          TestResponse::redirect(redirect_location(c.to, base, path, away), 307));
    auto calendars = list_calendars(world.client());
    const auto sent = world.server().requests("GET", path);
    // Gives the expected error text when the target lies outside the service, and nothing when the
    // redirect may be followed.
    if (const auto refusal = redirect_refusal(c.to, base, away)) {
      ASSERT_FALSE(calendars.has_value());
      EXPECT_NE(calendars.error().message.find(*refusal), std::string::npos)
          << calendars.error().message;
      EXPECT_EQ(calendars.error().kind, util::ErrorKind::Network);
      // The single request is the one that was redirected: the refusal comes before anything is
      // sent to the new target.
      EXPECT_EQ(sent.size(), 1u);
    } else {
      ASSERT_TRUE(calendars.has_value()) << calendars.error().message;
      ASSERT_EQ(calendars->size(), 1u);
      ASSERT_EQ(sent.size(), 2u);
      // Within the service the token has to be sent again, or the redirected call would arrive
      // without authorization.
      EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok");
    }
  }
  EXPECT_TRUE(away.requests().empty());
}

}  // namespace
}  // namespace lumenwick::test

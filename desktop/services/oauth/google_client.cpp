/*
 * Lists calendars and fetches events from Google's Calendar API, and converts events to the
 * program's own ExternalEvent. Both requests take a bearer token from the client, pass through
 * get, and hand the body to a JSON reader driven by field tables. A body that cannot be read
 * becomes a decode error naming the URL, not the parser's message. The conversion is a separate
 * step on one event already read, and gives nothing for an event that is cancelled or has no
 * usable time.
 */
#include "desktop/services/oauth/google_client.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "core/models/json_read.hpp"
#include "core/util/http_status.hpp"
#include "core/util/json_read.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/time_text.hpp"
#include "core/util/url_origin.hpp"

namespace lumenwick::models {

using desktop::oauth::GoogleCalendar;
using desktop::oauth::GoogleCalendarEvent;
using desktop::oauth::GoogleEventTime;

// A specialisation must live in the template's own namespace and be declared before anything
// instantiates it, which is why the readers precede the response tables.
template <>
struct ValueReader<GoogleCalendar> {
  [[nodiscard]] static ReadResult<GoogleCalendar> read(const JsonNode& node) {
    // A new member needs a row here, a higher count in the array type, and its key in the matching
    // write function.
    static constexpr std::array<FieldSpec<GoogleCalendar>, 6> kFields{
        required_field<&GoogleCalendar::id>("id"),
        required_field<&GoogleCalendar::summary>("summary"),
        optional_field<&GoogleCalendar::description>("description"),
        optional_field<&GoogleCalendar::background_color>("backgroundColor"),
        optional_field<&GoogleCalendar::primary>("primary"),
        required_field<&GoogleCalendar::access_role>("accessRole"),
    };
    return read_record(node, "GoogleCalendar", kFields);
  }
};

// All three members are optional because Google sends dateTime for a timed event and date for an
// all-day one. A time with neither still fits this table; event_instant then rejects it.
template <>
struct ValueReader<GoogleEventTime> {
  [[nodiscard]] static ReadResult<GoogleEventTime> read(const JsonNode& node) {
    static constexpr std::array<FieldSpec<GoogleEventTime>, 3> kFields{
        optional_field<&GoogleEventTime::date_time>("dateTime"),
        optional_field<&GoogleEventTime::date>("date"),
        optional_field<&GoogleEventTime::time_zone>("timeZone"),
    };
    return read_record(node, "GoogleEventTime", kFields);
  }
};

// start and end are read as GoogleEventTime, so that type's reader has to be declared above this
// one.
template <>
struct ValueReader<GoogleCalendarEvent> {
  [[nodiscard]] static ReadResult<GoogleCalendarEvent> read(const JsonNode& node) {
    static constexpr std::array<FieldSpec<GoogleCalendarEvent>, 7> kFields{
        required_field<&GoogleCalendarEvent::id>("id"),
        optional_field<&GoogleCalendarEvent::summary>("summary"),
        optional_field<&GoogleCalendarEvent::description>("description"),
        optional_field<&GoogleCalendarEvent::location>("location"),
        required_field<&GoogleCalendarEvent::start>("start"),
        required_field<&GoogleCalendarEvent::end>("end"),
        optional_field<&GoogleCalendarEvent::status>("status"),
    };
    return read_record(node, "GoogleCalendarEvent", kFields);
  }
};

}  // namespace lumenwick::models

namespace lumenwick::desktop::oauth {

namespace {

void out(std::string_view text) { util::write_line(util::Stream::Out, text); }
void err(std::string_view text) { util::write_line(util::Stream::Err, text); }

constexpr std::array<models::FieldSpec<CalendarListResponse>, 1> kListFields{
    models::required_field<&CalendarListResponse::items>("items"),
};

// items is optional here but required in the calendar list: fetch_calendar_events takes a page
// without items as empty and still follows its token.
constexpr std::array<models::FieldSpec<EventsListResponse>, 2> kPageFields{
    models::optional_field<&EventsListResponse::items>("items"),
    models::optional_field<&EventsListResponse::next_page_token>("nextPageToken"),
};

// Chooses only the wording of the log line in get; the request is the same for both.
enum class Call { CalendarList, Events };

// One GET with the bearer token: the whole body of a 2xx answer, else the failure text with
// Google's body verbatim.
util::Result<std::string> get(const GoogleClient& client, const std::string& url,
                              const std::string& token, Call call) {
  util::HttpRequest request;
  request.url = url;
  request.headers.add("Authorization", "Bearer " + token);
  util::HttpOptions options = client.http;
  // A limit the caller has set is kept; the default applies only where there is none.
  if (!options.max_body_bytes) options.max_body_bytes = kMaxGooglePageBytes;
  options.redirect_allowed = util::same_origin_redirects(url);  // the bearer token stays there
  const util::HttpClient http(options);
  auto response = http.send(request);
  // Stays empty when a failure's body was lost on the way. A 503 that broke off is thus still
  // reported as HTTP 503 with "(no body)", while a 200 that broke off returns the transport error,
  // since there is no complete answer to give.
  std::optional<std::string> body;
  int status = 0;
  if (response) {
    status = response->status;
    body = std::move(response->body);
  } else if (response.error().kind == util::HttpErrorKind::Body && response.error().status &&
             (*response.error().status < 200 || *response.error().status > 299)) {
    status = *response.error().status;  // a failure's body that did not arrive
  } else {
    return std::unexpected(response.error().to_error());
  }
  // The body is present here: a 2xx status can only come from the first branch above, because the
  // second one excludes 200 to 299.
  if (status >= 200 && status <= 299) return std::move(*body);

  const std::string shown = body.value_or("(no body)");
  const std::string status_text = util::status_text(status);
  err(std::string(call == Call::CalendarList ? "[Google API] calendarList failed: HTTP "
                                             : "[Google API] events fetch failed: HTTP ") +
      status_text + " \u2014 " + shown);
  // Kind and status travel beside the text, so a caller can tell a 401 from a 404 without parsing
  // the message.
  return std::unexpected(
      util::Error{"Google Calendar API returned HTTP " + status_text + ": " + shown,
                  util::kind_of_status(status), status});
}

// "YYYY-MM-DD" at 00:00 UTC, for the years an Instant holds.
std::optional<util::Instant> date_start(std::string_view text) {
  auto date = util::parse_date(text);
  if (!date) return std::nullopt;
  const int year = static_cast<int>(date->year());
  // The bounds are the whole years that a signed 64-bit count of nanoseconds around 1970 covers,
  // roughly September 1677 to April 2262. The check comes before the conversion, so a date outside
  // gives nothing instead of overflowing.
  if (year < 1678 || year > 2261) return std::nullopt;
  return util::Instant{std::chrono::sys_days{*date}};
}

// `from_date` remembers which member the instant came from; for the start it becomes the event's
// all_day.
struct EventInstant {
  util::Instant at;
  bool from_date = false;
};

// A present dateTime decides alone; only its absence consults the date.
std::optional<EventInstant> event_instant(const GoogleEventTime& time) {
  if (time.date_time) {
    auto at = util::parse_instant(*time.date_time);
    if (!at) return std::nullopt;
    return EventInstant{*at, false};
  }
  if (!time.date) return std::nullopt;
  // The time zone is not consulted: "2024-03-05" becomes 2024-03-05 00:00 UTC whatever zone the
  // event names.
  auto at = date_start(*time.date);
  if (!at) return std::nullopt;
  return EventInstant{*at, true};
}

}  // namespace

// The keys are Google's own camelCase names, the same ones the field table reads. Each key is
// written whether or not its member is present; an absent one is passed to the writer as an empty
// optional.
void write(util::JsonWriter& writer, const GoogleCalendar& calendar) {
  writer.begin_object()
      .key("id")
      .value(calendar.id)
      .key("summary")
      .value(calendar.summary)
      .key("description");
  writer.value(calendar.description);
  writer.key("backgroundColor");
  writer.value(calendar.background_color);
  writer.key("primary");
  writer.value(calendar.primary);
  writer.key("accessRole").value(calendar.access_role).end_object();
}

void write(util::JsonWriter& writer, const GoogleEventTime& time) {
  writer.begin_object().key("dateTime");
  writer.value(time.date_time);
  writer.key("date");
  writer.value(time.date);
  writer.key("timeZone");
  writer.value(time.time_zone);
  writer.end_object();
}

void write(util::JsonWriter& writer, const GoogleCalendarEvent& event) {
  writer.begin_object().key("id").value(event.id).key("summary");
  writer.value(event.summary);
  writer.key("description");
  writer.value(event.description);
  writer.key("location");
  writer.value(event.location);
  writer.key("start");
  // The overload above writes a complete nested object, so it must directly follow its key.
  write(writer, event.start);
  writer.key("end");
  write(writer, event.end);
  writer.key("status");
  writer.value(event.status);
  writer.end_object();
}

util::Result<CalendarListResponse> read_calendar_list(std::string_view text) {
  return models::read_object_text(text, "CalendarListResponse", kListFields);
}

util::Result<EventsListResponse> read_events_page(std::string_view text) {
  return models::read_object_text(text, "EventsListResponse", kPageFields);
}

util::Result<std::vector<GoogleCalendar>> list_calendars(const GoogleClient& client) {
  // Asked for first, so a failure to get a token ends the call before a request is sent.
  LW_TRY_ASSIGN(auto token, client.token());
  out("[Google API] Listing calendars...");
  const std::string url = client.api_base + "/users/me/calendarList";
  LW_TRY_ASSIGN(auto body, get(client, url, token, Call::CalendarList));
  auto list = read_calendar_list(body);
  if (!list) return std::unexpected(util::decode_error(url).to_error());
  out("[Google API] Found " + std::to_string(list->items.size()) + " calendars");
  // `items` is a member, not a local variable, so without the move the vector would be copied.
  return std::move(list->items);
}

util::Result<std::vector<GoogleCalendarEvent>> fetch_calendar_events(const GoogleClient& client,
                                                                     std::string_view calendar_id,
                                                                     std::string_view time_min,
                                                                     std::string_view time_max) {
  // One token serves all pages of the run. A failure on a later page returns only the error, and
  // the events gathered so far are dropped: the result is complete or absent.
  LW_TRY_ASSIGN(auto token, client.token());
  std::vector<GoogleCalendarEvent> events;
  std::optional<std::string> page_token;
  // The loop ends only by a return. With max_pages at 3, pages 0, 1 and 2 are fetched; if the
  // third still carries a token, the fourth round fails before it sends anything.
  for (std::size_t page = 0;; ++page) {
    // An endless run of page tokens would hold the run, and every run after it, for ever.
    if (page >= client.max_pages) return std::unexpected(util::Error{std::string(kTooManyPages)});
    // The query is rebuilt unchanged each round, as a page token belongs to the query that
    // produced it. The calendar id is encoded because it may hold "#", which would cut the rest
    // off as a fragment. singleEvents turns a recurring event into its instances, and Google
    // accepts ordering by startTime only with it.
    std::string url = client.api_base + "/calendars/" + util::form_urlencode(calendar_id) +
                      "/events?timeMin=" + util::form_urlencode(time_min) +
                      "&timeMax=" + util::form_urlencode(time_max) +
                      "&singleEvents=true&orderBy=startTime&maxResults=250";
    if (page_token) url += "&pageToken=" + util::form_urlencode(*page_token);
    LW_TRY_ASSIGN(auto body, get(client, url, token, Call::Events));
    auto reply = read_events_page(body);
    // The query is Google's and ours alone; the failure text keeps only the path.
    if (!reply) return std::unexpected(util::decode_error(url.substr(0, url.find('?'))).to_error());
    if (reply->items) {
      for (auto& event : *reply->items) events.push_back(std::move(event));
    }
    // A missing token, not an empty page, marks the end, so a page without events in the middle
    // does not stop the run.
    if (!reply->next_page_token) return events;
    page_token = std::move(reply->next_page_token);
  }
}

std::optional<models::ExternalEvent> google_event_to_external(const GoogleCalendarEvent& event,
                                                              const util::Uuid& source_id) {
  // Only the exact status "cancelled" is dropped; an absent status counts as a live event.
  if (event.status && *event.status == "cancelled") return std::nullopt;
  const auto start = event_instant(event.start);
  if (!start) return std::nullopt;
  const auto end = event_instant(event.end);
  if (!end) return std::nullopt;
  models::ExternalEvent external;
  // The id is new on each call, so converting the same event twice gives two ids; `uid` carries
  // Google's id and is what stays the same.
  external.id = util::uuid_v4();
  external.source_id = source_id;
  external.uid = event.id;
  // The placeholder replaces only an absent summary; one that is present but empty stays empty.
  external.title = event.summary.value_or("(No title)");
  external.description = event.description;
  external.location = event.location;
  external.start_time = start->at;
  external.end_time = end->at;
  // The start alone decides. Google's end date is exclusive, so an all-day event on 5 March has
  // start 2024-03-05 and end 2024-03-06, and its two instants lie 24 hours apart.
  external.all_day = start->from_date;
  return external;
}

}  // namespace lumenwick::desktop::oauth

#pragma once

// The Google Calendar API as the import reads it: the records of its replies, the calendar
// list, the events of one calendar in a window, and the mapping of an event to an external
// event.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/calendar.hpp"
#include "core/util/http_client.hpp"
#include "core/util/json_write.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"
#include "desktop/services/oauth/tokens.hpp"

namespace lumenwick::desktop::oauth {

inline constexpr std::size_t kMaxEventPages = 100;
// Events are asked for 250 a page; a page past this is not Google's.
inline constexpr std::uint64_t kMaxGooglePageBytes = std::uint64_t{32} << 20;
inline constexpr std::string_view kTooManyPages =
    "Google Calendar returned more than 100 pages of events";

struct GoogleCalendar {
  std::string id;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> background_color;  // "backgroundColor"
  std::optional<bool> primary;
  std::string access_role;  // "accessRole"
};

struct CalendarListResponse {
  std::vector<GoogleCalendar> items;
};

struct GoogleEventTime {
  std::optional<std::string> date_time;  // "dateTime"
  std::optional<std::string> date;
  std::optional<std::string> time_zone;  // "timeZone"
};

struct GoogleCalendarEvent {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> location;
  GoogleEventTime start;
  GoogleEventTime end;
  std::optional<std::string> status;
};

struct EventsListResponse {
  std::optional<std::vector<GoogleCalendarEvent>> items;
  std::optional<std::string> next_page_token;  // "nextPageToken"
};

// Every key in Google's spelling and order, null for an absent value.
void write(util::JsonWriter& writer, const GoogleCalendar& calendar);
void write(util::JsonWriter& writer, const GoogleEventTime& time);
void write(util::JsonWriter& writer, const GoogleCalendarEvent& event);

util::Result<CalendarListResponse> read_calendar_list(std::string_view text);
util::Result<EventsListResponse> read_events_page(std::string_view text);

// How the client reaches Google.
struct GoogleClient {
  // The access token, obtained once at the start of each call.
  std::function<util::Result<std::string>()> token;
  std::string api_base;  // the Calendar API's service root, no trailing slash
  util::HttpOptions http = calendar_http_options();
  std::size_t max_pages = kMaxEventPages;
};

// The first page of the account's calendar list.
util::Result<std::vector<GoogleCalendar>> list_calendars(const GoogleClient& client);
// Every page of one calendar's events in the window, in reply order; any failed page fails all.
util::Result<std::vector<GoogleCalendarEvent>> fetch_calendar_events(const GoogleClient& client,
                                                                     std::string_view calendar_id,
                                                                     std::string_view time_min,
                                                                     std::string_view time_max);

// Nothing for a cancelled event or one whose start or end does not read.
std::optional<models::ExternalEvent> google_event_to_external(const GoogleCalendarEvent& event,
                                                              const util::Uuid& source_id);

}  // namespace lumenwick::desktop::oauth

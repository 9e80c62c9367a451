#pragma once

// The calendar sources the user keeps, their feed synchronisation, the events the interface
// shows, and a diagnostic of one feed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/calendar/fetch.hpp"
#include "core/database/pool.hpp"
#include "core/models/calendar.hpp"
#include "core/models/requests.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// The Google Calendar import, run once by "sync_all_calendars" when an enabled Google source
// exists; answers how many events it imported. Unbound until the Google connection binds it.
using GoogleImport = std::function<util::Result<std::int64_t>(database::Pool& pool)>;

struct CalendarServices {
  // Supplies "now" for new sources, sync times and the import window.
  std::shared_ptr<util::Clock> clock{std::shared_ptr<util::Clock>{}, &util::real_clock()};
  calendar::FeedTransport transport;  // the default in production
  GoogleImport google_import;
};

inline constexpr std::string_view kDebugFileName = "lumenwick_calendar_debug.ics";

util::Result<std::vector<models::CalendarSource>> get_calendar_sources(
    database::Pool& pool, const CalendarServices& services);
// Stores the source as asked: no trimming and no address check until its first sync.
util::Result<models::CalendarSource> add_calendar_source(
    database::Pool& pool, const models::AddCalendarSourceRequest& request,
    const CalendarServices& services);
// Downloads, parses and stores one source's feed, removes the events that left it and records
// the outcome on the source; the number of parsed events.
util::Result<std::int64_t> sync_calendar_source(database::Pool& pool, const util::Uuid& source_id,
                                                const CalendarServices& services);
// As sync_calendar_source for the walk over all sources: a failure to record a failure or to
// reconcile is not reported, and nothing is printed.
util::Result<std::int64_t> sync_calendar_source_internal(database::Pool& pool,
                                                         const util::Uuid& source_id,
                                                         const CalendarServices& services);
// Every enabled feed, then the Google import when an enabled Google source exists; the sum of
// the counts of those that succeeded.
util::Result<std::int64_t> sync_all_calendars(database::Pool& pool,
                                              const CalendarServices& services);
util::Result<std::vector<models::ExternalEvent>> get_external_events(
    database::Pool& pool, util::Instant start, util::Instant end, const CalendarServices& services);
// Downloads the feed again, saves it to the debug file and reports what it parses to; stores
// nothing.
util::Result<std::string> debug_calendar_source(database::Pool& pool, const util::Uuid& source_id,
                                                const CalendarServices& services);

void register_calendar_commands(shell::ipc::Registry& registry, CalendarServices services);

}  // namespace lumenwick::desktop::commands

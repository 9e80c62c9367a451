#pragma once

// Imported calendar sources and their events. They stay on this device: nothing here records a
// pending change.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/models/calendar.hpp"
#include "core/util/clock.hpp"
#include "core/util/local_time.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

// The most ids one reconcile DELETE binds, well under SQLite's parameter limit.
inline constexpr std::size_t kReconcileChunk = 400;

// `clock` only supplies the fallback of an unreadable stored instant.
util::Result<std::optional<models::CalendarSource>> get_calendar_source(Pool& pool,
                                                                        const util::Uuid& id,
                                                                        const util::Clock& clock);
// By name in byte order: upper-case names come before lower-case ones.
util::Result<std::vector<models::CalendarSource>> get_calendar_sources(Pool& pool,
                                                                       const util::Clock& clock);

// The sources of one `source_type` ("google"), by name in byte order.
util::Result<std::vector<models::CalendarSource>> get_calendar_sources_by_type(
    Pool& pool, std::string_view source_type, const util::Clock& clock);
// Deletes every source of one `source_type` and, through the foreign key, their events.
util::Result<void> delete_calendar_sources_by_type(Pool& pool, std::string_view source_type);
// The caller supplies the id and created_at; an id that exists fails with the uniqueness error.
util::Result<void> create_calendar_source(Pool& pool, const models::CalendarSource& source);

// Records a refresh's outcome; absent values are stored as NULL. An unknown id changes nothing.
util::Result<void> update_calendar_source_sync(Pool& pool, const util::Uuid& id,
                                               std::optional<util::Instant> last_synced_at,
                                               std::optional<std::string_view> sync_error);

// Inserts the event, or updates the source's row with the same uid. An updated row keeps its
// own id; the id of `event` is then not stored.
util::Result<void> upsert_external_event(Pool& pool, const models::ExternalEvent& event);

// Deletes the source's events whose uid (compared exactly) is not in `current_uids`, in
// DELETEs of at most kReconcileChunk ids, and returns how many rows went. Runs no DELETE when
// nothing vanished. Not one transaction: when a chunk fails, the chunks before it stay deleted.
util::Result<std::int64_t> reconcile_events_for_source(Pool& pool, const util::Uuid& source_id,
                                                       std::span<const std::string> current_uids);

// Turns a source on or off; its events stay stored either way. An unknown id changes nothing.
util::Result<void> set_calendar_source_enabled(Pool& pool, const util::Uuid& id, bool enabled);

// Deletes the source and, through the foreign key, its events. An unknown id changes nothing.
util::Result<void> delete_calendar_source(Pool& pool, const util::Uuid& id);

// The dates an all-day event may fall on to be in a range, both ends included.
struct DayRange {
  util::Date first;
  util::Date last;
};

// The events of enabled sources in start order: a timed event when its start lies in
// [start, end], an all-day one (stored at 00:00 UTC of its date) when its date lies in
// `all_day`, its stored instant never read as a local time. The end of an event plays no part.
// Bounds compare as the stored instant text.
util::Result<std::vector<models::ExternalEvent>> get_external_events_for_date_range(
    Pool& pool, util::Instant start, util::Instant end, DayRange all_day, const util::Clock& clock);
// As above, the all-day dates being the local dates of `start` and `end`.
util::Result<std::vector<models::ExternalEvent>> get_external_events_for_date_range(
    Pool& pool, util::Instant start, util::Instant end, const util::Clock& clock);

}  // namespace lumenwick::database

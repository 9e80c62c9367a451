#pragma once

// A recurring event as the records of its instances in the window: its rule walked on the
// series' own clock, its RDATE instances added and its EXDATE ones taken away, the instances
// another event replaces left out, and the changes to an instance and every later one applied.

#include <libical/ical.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/calendar/ical_reader.hpp"
#include "core/calendar/ical_zones.hpp"
#include "core/models/calendar.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::calendar::ical {

// A change to one instance of a series and every later one (RECURRENCE-ID;RANGE=THISANDFUTURE):
// the changed instance as the feed gives it, or none when it is cancelled.
struct FutureChange {
  util::Instant from{};  // the instance it names
  std::optional<models::ExternalEvent> changed;
};
using FutureChanges = std::unordered_map<std::string, std::vector<FutureChange>>;  // by UID

// Notes `event` when it changes the instance at `from` and every later one.
void note_future_change(FutureChanges& changes, icalcomponent* event, const std::string& uid,
                        util::Instant from, const util::Uuid& source_id, Zones& zones);

// Adds the records of the series `event` starts; `replaced` holds the pair keys of the
// instances other events replace, `future` each series' changes in time order. A series the
// expansion refuses is the event once, as if it did not recur. Fails at a cap.
util::Result<void> expand_series(icalcomponent* event, const util::Uuid& source_id,
                                 const Window& window,
                                 const std::unordered_set<std::string>& replaced,
                                 const FutureChanges& future, Zones& zones,
                                 std::int64_t& feed_candidates, Sink& out);

}  // namespace lumenwick::calendar::ical

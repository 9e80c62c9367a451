#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// A correction of stored data that each database file receives exactly once.
struct DataRepair {
  std::string_view id;  // a date and a slug; recorded in data_repairs once applied
  std::function<util::Result<void>(Pool&)> run;
};

// The repairs every open applies, in order.
std::span<const DataRepair> known_repairs();

// Recomputes total_focus_minutes from the ended sessions: each contributes its wall time less
// its pauses in whole minutes, at most its target plus 30; a session of more than 1440 such
// minutes, or whose instants do not parse, contributes nothing. When the total changes it is
// written with adjust_gen raised by one, logged, and the row queued for the other devices (a
// failed queueing is dropped). Id "2026-08-03-rebaseline-total-focus-minutes".
util::Result<void> rebaseline_total_focus_minutes(Pool& pool);

// Creates data_repairs when missing, then runs each repair not yet recorded and records it
// with the pool clock's instant. The first error ends the run; a failed repair is not
// recorded, so the next start tries it again.
util::Result<void> run_data_repairs(Pool& pool, std::span<const DataRepair> repairs);

}  // namespace lumenwick::database

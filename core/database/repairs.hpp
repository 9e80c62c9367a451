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

// Creates data_repairs when missing, then runs each repair not yet recorded and records it
// with the pool clock's instant. The first error ends the run; a failed repair is not
// recorded, so the next start tries it again.
util::Result<void> run_data_repairs(Pool& pool, std::span<const DataRepair> repairs);

}  // namespace lumenwick::database

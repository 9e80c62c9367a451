#pragma once

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Empties the pull watermark, so that the next pull asks for every change since the beginning.
// A database without the watermark row succeeds unchanged.
[[nodiscard]] util::Result<void> clear_pull_watermark(Pool& pool);

}  // namespace lumenwick::database

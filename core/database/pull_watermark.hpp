#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Empties the pull watermark, so that the next pull asks for every change since the beginning.
// A database without the watermark row succeeds unchanged.
[[nodiscard]] util::Result<void> clear_pull_watermark(Pool& pool);

// The stored pull watermark, as stored; none while NULL. A missing row is an error.
[[nodiscard]] util::Result<std::optional<std::string>> read_pull_watermark(Pool& pool);

// Records a successful pull: when it ended and the watermark the next one starts from.
[[nodiscard]] util::Result<void> update_last_sync(Pool& pool, std::string_view last_sync_at,
                                                  std::string_view last_pull_at);

}  // namespace lumenwick::database

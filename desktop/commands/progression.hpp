#pragma once

// The interface's progression record, kept as the exact text it last saved and queued for the
// other devices only when its value changed. The back end never reads the record's fields.

#include <optional>
#include <string>
#include <string_view>

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::shell::ipc {
class Registry;
}

namespace lumenwick::desktop::commands {

// The stored text, or none before the first save.
util::Result<std::optional<std::string>> get_progression(database::Pool& pool);

// Whether `next` holds another value than `stored` (none: nothing stored, always a change).
// Both are read as JSON, a text that is not JSON (or nests too deep) as null; objects compare
// as key sets, numbers only within one kind: non-negative integer, negative integer, fraction.
[[nodiscard]] bool progression_changed(std::optional<std::string_view> stored,
                                       std::string_view next);

// Stores `data` as given, whatever it holds, and queues it when progression_changed says so.
// A failed read writes nothing; a failed write queues nothing; a failed queueing is dropped.
util::Result<void> save_progression(database::Pool& pool, std::string_view data);

void register_progression_commands(shell::ipc::Registry& registry);

}  // namespace lumenwick::desktop::commands

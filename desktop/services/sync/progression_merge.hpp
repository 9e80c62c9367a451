#pragma once

// Two devices' progression records combined so that progress made on either survives: running
// totals take the larger, day and week counters follow the later reset, lists are united, quests
// and goals come whole from the record that is further along, and the level is recomputed from
// the merged experience.

#include <nlohmann/json.hpp>

namespace lumenwick::desktop::services::sync {

// Pure and total: any shapes merge. The result starts from the local object (keys the merge
// does not write keep their local values) and is always an object.
nlohmann::json merge_progression(const nlohmann::json& local, const nlohmann::json& remote);

}  // namespace lumenwick::desktop::services::sync

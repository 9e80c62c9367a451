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

// Whether a merged record says something the remote one does not, over the members the merge
// decides (the united lists as sets, since each device keeps its own order): then the device
// that sent it has yet to learn of it. Members the merge leaves alone are not compared.
bool progression_differs(const nlohmann::json& merged, const nlohmann::json& remote);

}  // namespace lumenwick::desktop::services::sync

#pragma once

// Two devices' progression records combined so that progress made on either survives: running
// totals take the larger, day and week counters follow the later reset, lists are united, quests
// and goals come whole from the record that is further along, and the level is recomputed from
// the merged experience. The day's list of tasks that earned experience follows the daily reset
// (united on the same day); every other member comes from the record further along by its
// resets (the remote one when they are level), or from the one side that holds it.

#include <nlohmann/json.hpp>

namespace lumenwick::desktop::services::sync {

// Pure and total: any shapes merge. The result starts from the local object and is always an
// object.
nlohmann::json merge_progression(const nlohmann::json& local, const nlohmann::json& remote);

// Whether a merged record says something the remote one does not, over every member (the united
// lists as sets, since each device keeps its own order): then the device that sent it has yet
// to learn of it.
bool progression_differs(const nlohmann::json& merged, const nlohmann::json& remote);

}  // namespace lumenwick::desktop::services::sync

#pragma once

#include "core/database/pool.hpp"
#include "core/util/result.hpp"

namespace lumenwick::database {

// Brings any database file up to the current schema; safe to run at every start. Creates
// what is missing (a failure there is returned), adds later columns, renames old symptom
// types and renumbers the subtasks of parents whose positions collide (failures there are
// ignored), then creates the synchronisation tables. Only the parents that writes since the
// last start may have made collide are checked, except once for a file never checked before.
util::Result<void> run_migrations(Pool& pool);

// Renumbers the subtasks of the parents whose positions collided since it last ran (each
// parent's subtasks in the order of position, creation and id, which every device shares) and
// queues the tasks it moved. Failures are ignored: what was not done is tried again next time.
void renumber_colliding_subtasks(Pool& pool);

// The synchronisation tables, the row of sync_state and the queue's two indexes, each
// created when missing.
util::Result<void> create_sync_tables(Pool& pool);

}  // namespace lumenwick::database

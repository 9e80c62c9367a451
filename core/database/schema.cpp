#include "core/database/schema.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/payloads.hpp"
#include "core/database/sqlite.hpp"
#include "core/database/sync_queue.hpp"
#include "core/database/tasks.hpp"
#include "core/util/json_write.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database {

namespace {

enum class OnError { Fail, Ignore };

struct Step {
  OnError on_error;
  std::string_view sql;
};

// Columns that later versions added come last in each CREATE text, in the order of their
// ALTER steps, so a new file and an evolved one end up with the same column order.
constexpr std::array kSteps = {
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  description TEXT,
  status TEXT NOT NULL DEFAULT 'inbox',
  estimated_minutes INTEGER,
  actual_minutes INTEGER,
  scheduled_start TEXT,
  due_date TEXT,
  parent_id TEXT REFERENCES tasks(id) ON DELETE CASCADE,
  position INTEGER NOT NULL DEFAULT 0,
  tags TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  completed_at TEXT,
  category TEXT
);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);
CREATE INDEX IF NOT EXISTS idx_tasks_parent_id ON tasks(parent_id);
CREATE INDEX IF NOT EXISTS idx_tasks_scheduled_start ON tasks(scheduled_start);
CREATE INDEX IF NOT EXISTS idx_tasks_created_at ON tasks(created_at);
)sql"},
    Step{OnError::Ignore, "ALTER TABLE tasks ADD COLUMN position INTEGER NOT NULL DEFAULT 0"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS key_value_store (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS time_blocks (
  id TEXT PRIMARY KEY,
  task_id TEXT REFERENCES tasks(id) ON DELETE SET NULL,
  block_type TEXT NOT NULL,
  start TEXT NOT NULL,
  "end" TEXT NOT NULL,
  completed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_time_blocks_start ON time_blocks(start);
)sql"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS focus_sessions (
  id TEXT PRIMARY KEY,
  task_id TEXT REFERENCES tasks(id) ON DELETE SET NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  paused_duration_seconds INTEGER NOT NULL DEFAULT 0,
  points_earned INTEGER NOT NULL DEFAULT 0,
  target_duration_minutes INTEGER NOT NULL DEFAULT 25,
  elapsed_offset_seconds INTEGER NOT NULL DEFAULT 0,
  auto_paused_at TEXT,
  auto_pause_reason TEXT,
  device_id TEXT,
  device_name TEXT,
  is_paused INTEGER NOT NULL DEFAULT 0,
  paused_at TEXT,
  pause_intervals TEXT,
  updated_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_focus_sessions_started_at ON focus_sessions(started_at);
CREATE INDEX IF NOT EXISTS idx_focus_sessions_open ON focus_sessions(ended_at)
  WHERE ended_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_focus_sessions_task_open ON focus_sessions(task_id, ended_at);
)sql"},
    Step{OnError::Ignore,
         "ALTER TABLE focus_sessions ADD COLUMN target_duration_minutes INTEGER NOT NULL "
         "DEFAULT 25"},
    Step{OnError::Ignore,
         "ALTER TABLE focus_sessions ADD COLUMN elapsed_offset_seconds INTEGER NOT NULL "
         "DEFAULT 0"},
    Step{OnError::Ignore, "ALTER TABLE focus_sessions ADD COLUMN auto_paused_at TEXT"},
    Step{OnError::Ignore, "ALTER TABLE focus_sessions ADD COLUMN auto_pause_reason TEXT"},
    Step{OnError::Ignore, "ALTER TABLE focus_sessions ADD COLUMN device_id TEXT"},
    Step{OnError::Ignore, "ALTER TABLE focus_sessions ADD COLUMN device_name TEXT"},
    Step{OnError::Ignore,
         "ALTER TABLE focus_sessions ADD COLUMN is_paused INTEGER NOT NULL DEFAULT 0"},
    Step{OnError::Ignore, "ALTER TABLE focus_sessions ADD COLUMN paused_at TEXT"},
    Step{OnError::Ignore, "ALTER TABLE focus_sessions ADD COLUMN pause_intervals TEXT"},
    Step{OnError::Ignore, "ALTER TABLE focus_sessions ADD COLUMN updated_at TEXT"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS user_stats (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  total_focus_minutes INTEGER NOT NULL DEFAULT 0,
  tasks_completed INTEGER NOT NULL DEFAULT 0,
  current_streak_days INTEGER NOT NULL DEFAULT 0,
  longest_streak_days INTEGER NOT NULL DEFAULT 0,
  points INTEGER NOT NULL DEFAULT 0,
  last_active_date TEXT,
  level INTEGER NOT NULL DEFAULT 1,
  total_xp INTEGER NOT NULL DEFAULT 0,
  adjust_gen INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO user_stats (id) VALUES (1);
)sql"},
    Step{OnError::Ignore, "ALTER TABLE user_stats ADD COLUMN level INTEGER NOT NULL DEFAULT 1"},
    Step{OnError::Ignore, "ALTER TABLE user_stats ADD COLUMN total_xp INTEGER NOT NULL DEFAULT 0"},
    Step{OnError::Ignore,
         "ALTER TABLE user_stats ADD COLUMN adjust_gen INTEGER NOT NULL DEFAULT 0"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  data TEXT NOT NULL DEFAULT '{}'
);
INSERT OR IGNORE INTO settings (id, data) VALUES (1, '{}');
)sql"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS recurrence_rules (
  id TEXT PRIMARY KEY,
  task_template_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  frequency TEXT NOT NULL,
  interval INTEGER DEFAULT 1,
  weekdays TEXT,
  monthly_type TEXT,
  start_date TEXT NOT NULL,
  end_date TEXT,
  end_after_count INTEGER,
  time_of_day TEXT,
  duration_minutes INTEGER,
  created_at TEXT NOT NULL,
  is_active INTEGER DEFAULT 1
);
CREATE TABLE IF NOT EXISTS task_occurrences (
  id TEXT PRIMARY KEY,
  recurrence_id TEXT NOT NULL REFERENCES recurrence_rules(id) ON DELETE CASCADE,
  scheduled_date TEXT NOT NULL,
  scheduled_time TEXT,
  status TEXT DEFAULT 'pending',
  completed_at TEXT,
  skipped_reason TEXT,
  is_exception INTEGER DEFAULT 0,
  exception_title TEXT,
  exception_time TEXT,
  UNIQUE (recurrence_id, scheduled_date)
);
CREATE INDEX IF NOT EXISTS idx_occurrences_date ON task_occurrences(scheduled_date);
CREATE INDEX IF NOT EXISTS idx_recurrence_active ON recurrence_rules(is_active);
)sql"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS calendar_sources (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  color TEXT DEFAULT '#4285f4',
  enabled INTEGER DEFAULT 1,
  last_synced_at TEXT,
  sync_error TEXT,
  created_at TEXT NOT NULL,
  source_type TEXT NOT NULL DEFAULT 'ical'
);
CREATE TABLE IF NOT EXISTS external_events (
  id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL REFERENCES calendar_sources(id) ON DELETE CASCADE,
  uid TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT,
  location TEXT,
  start_time TEXT NOT NULL,
  end_time TEXT NOT NULL,
  all_day INTEGER DEFAULT 0,
  UNIQUE (source_id, uid)
);
CREATE INDEX IF NOT EXISTS idx_external_source ON external_events(source_id);
CREATE INDEX IF NOT EXISTS idx_external_start ON external_events(start_time);
)sql"},
    Step{OnError::Ignore,
         "ALTER TABLE calendar_sources ADD COLUMN source_type TEXT NOT NULL DEFAULT 'ical'"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS mood_entries (
  id TEXT PRIMARY KEY,
  recorded_at TEXT NOT NULL,
  entry_type TEXT NOT NULL,
  mood_score INTEGER,
  energy_score INTEGER,
  notes TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sleep_logs (
  id TEXT PRIMARY KEY,
  date TEXT NOT NULL UNIQUE,
  bed_time TEXT,
  wake_time TEXT,
  quality_score INTEGER,
  interruptions INTEGER DEFAULT 0,
  notes TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS medication_logs (
  id TEXT PRIMARY KEY,
  medication_name TEXT NOT NULL,
  taken_at TEXT NOT NULL,
  dosage TEXT,
  effects_noted TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS symptom_entries (
  id TEXT PRIMARY KEY,
  mood_entry_id TEXT NOT NULL REFERENCES mood_entries(id) ON DELETE CASCADE,
  symptom_type TEXT NOT NULL,
  severity INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mood_recorded ON mood_entries(recorded_at);
CREATE INDEX IF NOT EXISTS idx_mood_type ON mood_entries(entry_type);
CREATE INDEX IF NOT EXISTS idx_sleep_date ON sleep_logs(date);
CREATE INDEX IF NOT EXISTS idx_medication_taken ON medication_logs(taken_at);
CREATE INDEX IF NOT EXISTS idx_symptom_mood ON symptom_entries(mood_entry_id);
)sql"},
};

// Step 25: old symptom type names, replaced in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kSymptomRenames = {{
    {"inattention", "focus_difficulty"},
    {"hyperactivity", "restlessness"},
    {"emotional_dysregulation", "irritability"},
}};

constexpr std::array kLateSteps = {
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS daily_metrics (
  date TEXT PRIMARY KEY,
  tasks_completed INTEGER NOT NULL DEFAULT 0,
  tasks_planned INTEGER NOT NULL DEFAULT 0,
  focus_minutes INTEGER NOT NULL DEFAULT 0,
  focus_sessions_count INTEGER NOT NULL DEFAULT 0,
  avg_mood REAL,
  avg_energy REAL,
  blocks_completed INTEGER NOT NULL DEFAULT 0,
  medication_taken INTEGER NOT NULL DEFAULT 0,
  sleep_hours REAL,
  peak_hour INTEGER,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_daily_metrics_date ON daily_metrics(date);
)sql"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS medication_profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  dosage TEXT,
  medication_type TEXT NOT NULL DEFAULT 'stimulant',
  onset_minutes INTEGER NOT NULL DEFAULT 30,
  peak_start_minutes INTEGER NOT NULL DEFAULT 60,
  peak_end_minutes INTEGER NOT NULL DEFAULT 240,
  duration_minutes INTEGER NOT NULL DEFAULT 360,
  scheduled_times TEXT NOT NULL DEFAULT '[]',
  color TEXT NOT NULL DEFAULT '#0D9488',
  active INTEGER NOT NULL DEFAULT 1,
  notes TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS dose_logs (
  id TEXT PRIMARY KEY,
  medication_id TEXT NOT NULL REFERENCES medication_profiles(id) ON DELETE CASCADE,
  scheduled_time TEXT,
  actual_time TEXT NOT NULL,
  effectiveness INTEGER,
  side_effects TEXT,
  notes TEXT,
  skipped INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_medication_profiles_active ON medication_profiles(active);
CREATE INDEX IF NOT EXISTS idx_dose_logs_medication ON dose_logs(medication_id);
CREATE INDEX IF NOT EXISTS idx_dose_logs_actual_time ON dose_logs(actual_time);
)sql"},
    Step{OnError::Fail, R"sql(
CREATE TABLE IF NOT EXISTS thought_trap_entries (
  id TEXT PRIMARY KEY,
  content TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT 'brain_dump',
  mood_score INTEGER,
  tags TEXT NOT NULL DEFAULT '[]',
  focus_session_id TEXT REFERENCES focus_sessions(id) ON DELETE SET NULL,
  prompt_used TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_thought_trap_created ON thought_trap_entries(created_at);
CREATE INDEX IF NOT EXISTS idx_thought_trap_category ON thought_trap_entries(category);
)sql"},
    Step{OnError::Ignore, "ALTER TABLE tasks ADD COLUMN category TEXT"},
    // The collision checks below then read the subtasks' index alone, not every row; only a
    // speed-up, so a file that cannot build it still opens.
    Step{OnError::Ignore,
         "CREATE INDEX IF NOT EXISTS idx_tasks_parent_position ON tasks(parent_id, position) "
         "WHERE parent_id IS NOT NULL"},
    // A pulled top-level task without a position goes after the greatest one: with this index
    // that is one lookup, not a read of every task for each task applied.
    Step{OnError::Ignore, "CREATE INDEX IF NOT EXISTS idx_tasks_position ON tasks(position)"},
    // A day's metrics and the productivity lists read the tasks finished in a range of
    // instants (the other instants they range over have their indexes above).
    Step{OnError::Ignore,
         "CREATE INDEX IF NOT EXISTS idx_tasks_completed_at ON tasks(completed_at)"},
    // The all-tasks list reads a page of top-level tasks in this order without sorting them all.
    Step{OnError::Ignore,
         "CREATE INDEX IF NOT EXISTS idx_tasks_list_order ON tasks(status = 'done', "
         "julianday(scheduled_start) IS NULL, julianday(scheduled_start), position, id) "
         "WHERE parent_id IS NULL"},
    // Its category chips: the categories of top-level tasks, without reading every row.
    Step{OnError::Ignore,
         "CREATE INDEX IF NOT EXISTS idx_tasks_top_category ON tasks(category) "
         "WHERE parent_id IS NULL"},
};

// Subtask position renumbering. Only parents whose subtasks share positions (legacy zeros,
// duplicates) are renumbered, keeping their current order; a user's distinct order survives
// every start. So that a start does not read every subtask, a write that gives a subtask the
// position of a sibling records its parent in subtask_position_checks (two triggers), and a
// start checks only the recorded parents. A file without that table has never been checked:
// all of its parents are checked once, then the table and the triggers are made.
// The renumbering statement, in two parts around a further condition on the parents.
constexpr std::string_view kRenumberHead = R"sql(
WITH colliding AS (
  SELECT DISTINCT parent_id FROM tasks WHERE parent_id IS NOT NULL )sql";
constexpr std::string_view kRenumberTail = R"sql(
  GROUP BY parent_id, position HAVING COUNT(*) > 1
),
ranked AS (
  SELECT id, ROW_NUMBER() OVER (PARTITION BY parent_id ORDER BY position, created_at, id) - 1
    AS new_position
  FROM tasks WHERE parent_id IN (SELECT parent_id FROM colliding)
)
UPDATE tasks SET position = ranked.new_position FROM ranked WHERE tasks.id = ranked.id
)sql";

constexpr std::string_view kMovedTail = R"sql(
  GROUP BY parent_id, position HAVING COUNT(*) > 1
),
ranked AS (
  SELECT id, position, ROW_NUMBER() OVER (PARTITION BY parent_id ORDER BY position, created_at,
    id) - 1 AS new_position
  FROM tasks WHERE parent_id IN (SELECT parent_id FROM colliding)
)
SELECT id FROM ranked WHERE position IS NOT new_position
)sql";

constexpr std::string_view kRecordedParentsOnly =
    "AND parent_id IN (SELECT parent_id FROM subtask_position_checks)";

// Also recorded: the passing collisions of a write that moves subtasks one at a time; the
// start finds them resolved and leaves such parents alone. The record is written only when
// missing, never through a conflict clause: an upsert's own conflict handling overrides that of
// the statements its triggers run, so an INSERT OR IGNORE there fails on a parent already
// recorded when a pulled subtask lands.
constexpr std::string_view kCollisionTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS tasks_subtask_collision_inserted AFTER INSERT ON tasks
WHEN NEW.parent_id IS NOT NULL AND EXISTS (
  SELECT 1 FROM tasks WHERE parent_id = NEW.parent_id AND position = NEW.position
    AND id IS NOT NEW.id)
BEGIN
  INSERT INTO subtask_position_checks (parent_id) SELECT NEW.parent_id
  WHERE NOT EXISTS (SELECT 1 FROM subtask_position_checks WHERE parent_id = NEW.parent_id);
END;
CREATE TRIGGER IF NOT EXISTS tasks_subtask_collision_updated
AFTER UPDATE OF parent_id, position ON tasks
WHEN NEW.parent_id IS NOT NULL AND EXISTS (
  SELECT 1 FROM tasks WHERE parent_id = NEW.parent_id AND position = NEW.position
    AND id IS NOT NEW.id)
BEGIN
  INSERT INTO subtask_position_checks (parent_id) SELECT NEW.parent_id
  WHERE NOT EXISTS (SELECT 1 FROM subtask_position_checks WHERE parent_id = NEW.parent_id);
END;
)sql";

// The triggers of earlier files, which recorded through a conflict clause; dropping a trigger
// that is not there writes nothing.
constexpr std::string_view kOldCollisionTriggers = R"sql(
DROP TRIGGER IF EXISTS tasks_subtask_position_inserted;
DROP TRIGGER IF EXISTS tasks_subtask_position_updated;
)sql";

// The subtasks the renumbering moves: those whose place in the order is not their position.
std::string moved_sql(std::string_view filter) {
  std::string sql(kRenumberHead);
  sql += filter;
  sql += kMovedTail;
  return sql;
}

std::string renumber_sql(std::string_view filter) {
  std::string sql(kRenumberHead);
  sql += filter;
  sql += kRenumberTail;
  return sql;
}

}  // namespace

// Every failure here is ignored, as the renumbering's always was; whatever was not done is
// tried again at the next start (the table and its rows stay until a renumbering succeeds).
void renumber_colliding_subtasks(Pool& pool) {
  auto connection = pool.acquire();
  if (!connection) return;
  Connection& c = **connection;
  auto checked = query_text(c,
                            "SELECT name FROM sqlite_master WHERE type = 'table' AND name = "
                            "'subtask_position_checks'");
  if (!checked) return;
  if (!*checked) {
    if (!c.exec(renumber_sql(""))) return;
    (void)with_transaction(c, [](Connection& t) -> util::Result<void> {
      if (auto made = t.exec("CREATE TABLE IF NOT EXISTS subtask_position_checks (parent_id "
                             "TEXT PRIMARY KEY)");
          !made)
        return made;
      return t.exec(kCollisionTriggers);
    });
    return;
  }
  // Made again should they have gone; collisions written meanwhile were not recorded.
  if (!c.exec(kOldCollisionTriggers) || !c.exec(kCollisionTriggers)) return;
  // Usually nothing is recorded: the start then writes nothing, which spares it a commit.
  auto recorded = query_int64(c, "SELECT EXISTS (SELECT 1 FROM subtask_position_checks)");
  if (!recorded || recorded->value_or(0) == 0) return;
  std::vector<std::string> moved;
  auto renumbered = with_transaction(c, [&moved](Connection& t) -> util::Result<void> {
    LW_TRY_ASSIGN(auto ids, query_texts(t, moved_sql(kRecordedParentsOnly)));
    moved = std::move(ids);
    if (auto done = t.exec(renumber_sql(kRecordedParentsOnly)); !done) return done;
    // The renumbering's own moves record their parents too.
    return t.exec("DELETE FROM subtask_position_checks");
  });
  if (!renumbered) return;
  // Sent on, so that the server and every other device hold the same positions: they renumber
  // what they pulled in the same order, and a pulled copy of a position not moved here would
  // otherwise undo this device's move and leave the devices in different orders.
  for (const std::string& id : moved) {
    const auto uuid = util::parse_uuid(id);
    if (!uuid) continue;
    auto stored = get_task(pool, *uuid);
    if (!stored || !*stored) continue;
    // Lost, the positions are sent with the task's next change.
    (void)sync_queue::queue_sync_operation(pool, models::SyncEntity::Task, id,
                                           models::SyncOperation::Update,
                                           util::write_json(sync_json(**stored, pool.clock())));
  }
}

namespace {

constexpr std::string_view kSyncTables = R"sql(
CREATE TABLE IF NOT EXISTS sync_queue (
  id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  operation TEXT NOT NULL,
  data TEXT,
  created_at TEXT NOT NULL,
  synced INTEGER DEFAULT 0,
  synced_at TEXT,
  retry_count INTEGER DEFAULT 0,
  error_message TEXT
);
CREATE TABLE IF NOT EXISTS sync_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_sync_at TEXT,
  last_pull_at TEXT
);
INSERT OR IGNORE INTO sync_state (id) VALUES (1);
CREATE TABLE IF NOT EXISTS sync_tombstones (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  deleted_at TEXT NOT NULL,
  PRIMARY KEY (entity_type, entity_id)
);
CREATE TABLE IF NOT EXISTS sync_set_aside (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  envelope TEXT NOT NULL,
  error TEXT NOT NULL,
  set_aside_at TEXT NOT NULL,
  app_version TEXT NOT NULL,
  missing_parent INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (entity_type, entity_id)
);
CREATE TABLE IF NOT EXISTS sync_kept_members (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  members TEXT NOT NULL,
  PRIMARY KEY (entity_type, entity_id)
);
CREATE INDEX IF NOT EXISTS idx_sync_queue_entity ON sync_queue(entity_type, entity_id, synced);
CREATE INDEX IF NOT EXISTS idx_sync_queue_synced ON sync_queue(synced);
CREATE INDEX IF NOT EXISTS idx_sync_queue_pending ON sync_queue(synced, created_at);
)sql";

// Each step takes a connection of its own, as the steps run one by one.
util::Result<void> run_step(Pool& pool, const Step& step) {
  auto connection = pool.acquire();
  if (!connection) {
    if (step.on_error == OnError::Ignore) return {};
    return std::unexpected(connection.error());
  }
  auto done = (*connection)->exec(step.sql);
  if (!done && step.on_error == OnError::Fail) return done;
  return {};
}

}  // namespace

util::Result<void> run_migrations(Pool& pool) {
  for (const Step& step : kSteps)
    if (auto done = run_step(pool, step); !done) return done;
  for (const auto& [new_name, old_name] : kSymptomRenames) {
    auto connection = pool.acquire();
    if (!connection) continue;  // a rename's failure of any kind is ignored
    (void)execute(**connection,
                  "UPDATE symptom_entries SET symptom_type = ? WHERE symptom_type = ?", new_name,
                  old_name);
  }
  for (const Step& step : kLateSteps)
    if (auto done = run_step(pool, step); !done) return done;
  // The queue first: the renumbering sends on what it moves.
  if (auto made = create_sync_tables(pool); !made) return made;
  renumber_colliding_subtasks(pool);
  return {};
}

util::Result<void> create_sync_tables(Pool& pool) {
  LW_TRY_ASSIGN(auto connection, pool.acquire());
  return (connection)->exec(kSyncTables);
}

}  // namespace lumenwick::database

#pragma once

// Writes of synchronised records that commands and the pull's rules make, each together with
// the change it queues for the other devices (and a deletion with its tombstone), so that no
// caller writes a row and forgets its copy. Unless a function says otherwise, a failure to queue
// or to tombstone never fails the write: it loses only the other devices' copy of the change,
// until a later one goes out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/pool.hpp"
#include "core/database/rows.hpp"
#include "core/database/sessions.hpp"
#include "core/models/enums.hpp"
#include "core/models/focus_session.hpp"
#include "core/models/recurrence.hpp"
#include "core/models/task.hpp"
#include "core/util/clock.hpp"
#include "core/util/result.hpp"
#include "core/util/uuid.hpp"

namespace lumenwick::database::synced {

// ---- tasks ----

// Deletes the task row (its subtasks, rules and occurrences go with it by the cascades), then
// queues a deletion and records a tombstone for each subtask, rule and occurrence, and last for
// the task itself.
util::Result<void> delete_task(Pool& pool, const util::Uuid& id);

// What a reorder tells its caller as it goes, for its log: each position set, with the rows the
// write changed, and each subtask of the parent as read back afterwards, just before it is
// queued.
struct ReorderSteps {
  std::function<void(std::size_t index, std::int32_t position, std::int64_t changed)> placed;
  std::function<void(const models::Task& subtask)> read_back;
};

// Gives the subtasks positions 1, 2, … in the order listed, then queues every subtask of the
// parent as it now stands. A failed write stops the reorder with the positions before it set.
util::Result<void> reorder_subtasks(Pool& pool, const util::Uuid& parent_id,
                                    std::span<const util::Uuid> ordered, const ReorderSteps& steps);

// Queues the stored task as it stands, as an update: a pulled subtask kept as a task of its
// own, its parent being gone, goes out as such. Nothing is queued when the id is not a UUID or
// the task cannot be read.
void resend_task(Pool& pool, std::string_view id, const util::Clock& clock);

// ---- recurrence rules ----

// Stores a new rule and queues its creation.
util::Result<void> create_recurrence_rule(Pool& pool, const models::RecurrenceRule& rule);

// Deactivates the rule and deletes its pending occurrences, then queues the rule as it now
// stands (none when the rule is not there).
util::Result<void> delete_recurrence_rule(Pool& pool, const util::Uuid& id);

// ---- the progression record ----

inline constexpr std::string_view kProgressionKey = "progression";

enum class QueueCopy { No, Yes };

// Stores the record's text as given and, when asked, queues it.
util::Result<void> save_progression(Pool& pool, std::string_view data, QueueCopy queue);

// A record merged from a pulled one, stored and queued in one transaction, the queued change
// dated no earlier than `not_before` when given. Fails, having written nothing, when any of them
// fails.
util::Result<void> save_merged_progression(Pool& pool, std::string_view data,
                                           std::optional<util::Instant> not_before);

// ---- focus sessions ----

// Writes the takeover's claim to the row, then queues the session as this device now holds it,
// the claim's time in the copy so that an older copy of the other device cannot undo it.
util::Result<void> claim_focus_session(Pool& pool, const SessionClaim& claim,
                                       const models::FocusSession& session);

// Ends every open session of the device without credit (end_open_sessions), then queues each of
// them as it now stands; the ids it found open, whose rows the end may have missed. None when
// they cannot be listed.
std::vector<std::string> end_sessions_for_remote(Pool& pool, std::string_view device_id);

// Of the open sessions of other devices started before `started_at`, ends each as superseded by
// the session `session_id` (end_superseded_session at the clock's now) and queues it as it now
// stands; `before_end` hears each id first. The ids ended, and the first failure, which stops
// the loop (a session ended whose row then cannot be read counts as ended).
struct SupersededSessions {
  std::vector<std::string> ended;
  util::Result<void> outcome;
};
[[nodiscard]] SupersededSessions end_sessions_started_before(
    Pool& pool, std::string_view session_id, std::string_view started_at, const util::Clock& clock,
    const std::function<void(const std::string& id)>& before_end);

// Queues the session as stored again, stamped `now`, with its recorded claim: the copy just
// pulled may have replaced this device's newer claim or credited end on the server. Fails when
// the queueing fails.
util::Result<void> resend_session(Pool& pool, const FocusSessionRow& row, util::Instant now);

// ---- the journal ----

// Records a deletion of a pulled record that is not stored here: a tombstone, then its queued
// deletion, so that the server and every other device drop it too and no copy comes back.
void send_deletion(Pool& pool, models::SyncEntity entity, std::string_view id);

// Deletes a mood entry thinned out by a later check-in as a local deletion is: each of its
// symptoms and then the entry sent as deleted (send_deletion), then its row deleted, its
// symptoms going with it.
util::Result<void> delete_mood_entry(Pool& pool, std::string_view id);

}  // namespace lumenwick::database::synced

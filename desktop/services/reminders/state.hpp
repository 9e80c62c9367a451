#pragma once

// What the reminder service remembers between its ticks. What was announced (the occurrences,
// and the tasks' upcoming, 2-minute and missed reminders) is also kept in the key-value table,
// so a restart announces nothing twice; the rest lives in memory only. Every field but `running`
// has a lock of its own; whoever needs two takes them in the order the service does:
// a check's own field, then `last_notification_at`, then `daily_count`, then
// `failed_deliveries`.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/util/clock.hpp"
#include "core/util/local_time.hpp"
#include "core/util/uuid.hpp"
#include "desktop/common/milestone_reset.hpp"

namespace lumenwick::desktop::services::reminders {

// A value and the lock that guards it.
template <typename T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

// Notifications delivered on one local calendar day.
struct DailyCount {
  util::Date date;
  std::uint32_t count = 0;
};

using MilestoneSet = std::set<std::uint8_t>;

// Occurrences announced, each with the instant it fell due. An entry is kept until that
// instant's due window has passed, so a window reaching over midnight, a repeated hour or a
// restart announces nothing twice.
struct AnnouncedOccurrences {
  std::set<std::pair<util::Uuid, util::Instant>> entries;
  bool loaded = false;  // the stored copy has been read
};

// The stored copy of the task reminders: read once, then written whenever what it holds changes.
struct StoredTaskReminders {
  bool loaded = false;
  std::string text;  // the table's value as last read or written
};

// Registered as shared state, and as the MilestoneReset the timer's duration command uses.
struct TaskReminderState final : MilestoneReset {
  explicit TaskReminderState(util::Date today) { daily_count.value.date = today; }

  Guarded<DailyCount> daily_count;
  // Tasks whose first upcoming reminder was delivered, with when; pruned by age.
  Guarded<std::map<util::Uuid, util::Instant>> first_reminded;
  // Emptied on the first tick of a new local day.
  Guarded<std::set<util::Uuid>> missed_nudged;
  // Per day too, with the start each reminder was for: the new day keeps those not yet started,
  // so a task just after midnight is not reminded twice.
  Guarded<std::map<util::Uuid, util::Instant>> final_reminded;
  Guarded<AnnouncedOccurrences> occurrences_notified;
  // Failed deliveries of reminders still held, by the reminder's key; emptied with the day.
  Guarded<std::map<std::string, std::uint32_t>> failed_deliveries;
  // Taken only by the loop, before any of the three task fields it copies.
  Guarded<StoredTaskReminders> task_reminders_stored;
  Guarded<util::Instant> last_notification_at;  // the epoch until the first delivery
  // Per session: progress (per cent) and overrun (minutes) milestones already handled.
  Guarded<std::map<util::Uuid, MilestoneSet>> session_milestones;
  Guarded<std::map<util::Uuid, MilestoneSet>> overrun_milestones;
  Guarded<std::optional<util::Instant>> last_break_reminder;
  Guarded<std::optional<util::Instant>> last_return_nudge;
  // The first tick that saw the main window hidden.
  Guarded<std::optional<util::Instant>> window_hidden_since;
  std::atomic<bool> running = false;

  // Called with the ActiveSession held; takes the two milestone locks one after the other.
  void forget_milestones(const util::Uuid& session_id) override {
    {
      std::lock_guard lock(session_milestones.mutex);
      session_milestones.value.erase(session_id);
    }
    std::lock_guard lock(overrun_milestones.mutex);
    overrun_milestones.value.erase(session_id);
  }
};

}  // namespace lumenwick::desktop::services::reminders

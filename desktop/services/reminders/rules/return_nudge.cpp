// Welcome back: the main window hidden for two hours while today's list holds work; at most every
// four hours.
#include <cstdint>
#include <mutex>
#include <string>

#include "core/database/tasks.hpp"
#include "core/util/local_time.hpp"
#include "desktop/services/reminders/arithmetic.hpp"
#include "desktop/services/reminders/log.hpp"
#include "desktop/services/reminders/rules.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using util::LogLevel;

constexpr std::int64_t kReturnHiddenSeconds = 2 * 3600;
constexpr std::int64_t kReturnRepeatSeconds = 4 * 3600;

}  // namespace

void check_return_nudge(const Tick& tick) {
  if (!tick.settings.return_nudge_enabled) return;
  // A window that cannot be asked counts as seen.
  const bool visible = tick.service.window_visible().value_or(true);
  {
    // The block ends this lock before the database query and the delivery, which need only the
    // time of the last nudge.
    std::lock_guard lock(tick.state().window_hidden_since.mutex);
    auto& hidden_since = tick.state().window_hidden_since.value;
    if (visible) {
      hidden_since.reset();
      return;
    }
    if (!hidden_since) {
      // The first tick that finds the window hidden only starts the measurement; the hidden time
      // counts from this tick, not from the moment the window went away.
      hidden_since = tick.now();
      return;
    }
    if (seconds_between(*hidden_since, tick.now()) < kReturnHiddenSeconds) return;
  }

  std::lock_guard lock(tick.state().last_return_nudge.mutex);
  auto& last = tick.state().last_return_nudge.value;
  // A nudge does not restart the hidden time. With the window hidden since 9:00, the first nudge
  // can come at 11:00 and the next at 15:00.
  if (last && seconds_between(*last, tick.now()) < kReturnRepeatSeconds) return;
  auto count = database::get_today_pending_task_count(tick.pool, util::local_date(tick.now()));
  // A failed count is treated like an empty list: nothing is sent and `last` stays, so the next
  // tick may ask again.
  if (!count || *count == 0) return;
  if (tick.service.deliver("return", "Welcome back",
                           "You have " + std::to_string(*count) + " thing" + plural(*count) +
                               " on today's list") != Delivery::Held) {
    last = tick.now();
  }
}

}  // namespace lumenwick::desktop::services::reminders

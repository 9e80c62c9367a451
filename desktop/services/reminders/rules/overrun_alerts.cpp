// The running session past its target: 5, 15 and 30 minutes over. As with progress, these skip
// the cooldown and a session first seen late announces none it already passed.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/util/saturating.hpp"
#include "desktop/services/reminders/arithmetic.hpp"
#include "desktop/services/reminders/log.hpp"
#include "desktop/services/reminders/rules.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using util::LogLevel;

// Whole minutes past the target. They must stay in ascending order: seeding stops at the first
// mark not reached, and the last match in the alert table is taken as the latest.
constexpr std::uint8_t kOverrunFirst = 5;
constexpr std::uint8_t kOverrunSecond = 15;
constexpr std::uint8_t kOverrunThird = 30;

}  // namespace

void check_overrun_alerts(const Tick& tick) {
  if (!tick.session) return;
  const models::FocusSession& session = *tick.session;
  const std::int64_t target = target_seconds(session);
  // A session without a positive target has no end to run past, so it leaves before an entry is
  // made for it.
  if (!tick.settings.overrun_alerts_enabled || target <= 0) return;
  const std::int64_t elapsed = elapsed_seconds(session, tick.now());
  const std::int64_t overrun = util::saturating_sub(elapsed, target);
  if (overrun <= 0) return;
  // Capped before narrowing: 260 minutes would otherwise wrap to 4 and fall below the first mark.
  const auto minutes = static_cast<std::uint8_t>(std::min<std::int64_t>(overrun / 60, 255));
  const std::string id = util::to_string(session.id);
  log(LogLevel::Info, "[TaskReminder] Overrun check: id=" + id +
                          ", overrun=" + std::to_string(overrun) + "s (" + std::to_string(minutes) +
                          "min), elapsed=" + std::to_string(elapsed) +
                          "s, target=" + std::to_string(target) + "s");

  std::lock_guard lock(tick.state().overrun_milestones.mutex);
  auto [entry, created] = tick.state().overrun_milestones.value.try_emplace(session.id);
  MilestoneSet& done = entry->second;
  // A session first seen 17 minutes over is seeded with 5 and 15, which leaves only the alert at
  // 30. One first seen under 5 minutes over is seeded with nothing and can still get all three.
  if (created) {
    for (const std::uint8_t mark : {kOverrunFirst, kOverrunSecond, kOverrunThird}) {
      if (minutes < mark) break;
      done.insert(mark);
    }
    log(LogLevel::Info, "[TaskReminder] Pre-seeded overrun milestones for session " + id +
                            " (overrun=" + std::to_string(overrun) + "s, " +
                            std::to_string(minutes) + "min): " + set_text(done));
  }

  struct Alert {
    std::uint8_t mark;
    const char* title;
    const char* body;
  };
  static constexpr Alert kAlerts[] = {
      {kOverrunFirst, "Still going?", "Your session ended 5 minutes ago. Still in the zone?"},
      {kOverrunSecond, "Heads up", "You've been going 15 minutes past your session"},
      {kOverrunThird, "Time check",
       "30 minutes over. Your future self will thank you for wrapping up."},
  };
  // As with progress: of the marks passed since the last tick only the latest is announced.
  const Alert* latest = nullptr;
  // If the last tick saw 4 minutes over and this one sees 16, both 5 and 15 are recorded but
  // `latest` ends at 15, so one alert goes out.
  for (const Alert& alert : kAlerts) {
    if (minutes < alert.mark || done.contains(alert.mark)) continue;
    done.insert(alert.mark);
    latest = &alert;
  }
  // The mark is already recorded and the result is dropped, so an alert that fails or meets the
  // daily cap is lost rather than repeated.
  if (latest) (void)tick.service.send_notification(latest->title, latest->body, Cooldown::Bypass);
}

}  // namespace lumenwick::desktop::services::reminders

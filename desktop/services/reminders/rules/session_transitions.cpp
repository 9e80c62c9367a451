// The running session's progress: halfway, almost done, time's up. These alerts skip the
// cooldown; a session first seen late counts what it already passed as announced.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/reminders/arithmetic.hpp"
#include "desktop/services/reminders/log.hpp"
#include "desktop/services/reminders/rules.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using util::LogLevel;

constexpr std::uint8_t kHalfway = 50;
constexpr std::uint8_t kAlmostDone = 80;
constexpr std::uint8_t kTimesUp = 100;

// "%H:%M:%S" of the UTC wall clock.
std::string utc_hms(util::Instant t) {
  return util::format_instant(t, util::Suffix::PlusZero).substr(11, 8);
}

}  // namespace

void check_session_transitions(const Tick& tick) {
  if (!tick.session) return;
  const models::FocusSession& session = *tick.session;
  const std::int64_t target = target_seconds(session);
  if (!tick.settings.session_transition_warnings || target <= 0) return;
  const util::Instant current = tick.now();
  const std::int64_t elapsed = elapsed_seconds(session, current);
  const std::int64_t remaining = util::saturating_sub(target, elapsed);
  const std::string id = util::to_string(session.id);
  log(LogLevel::Info,
      "[TaskReminder] Transition check: id=" + id + ", elapsed=" + std::to_string(elapsed) +
          "s, target=" + std::to_string(target) + "s, remaining=" + std::to_string(remaining) +
          "s, offset=" + std::to_string(session.elapsed_offset_seconds) +
          "s, paused=" + std::to_string(session.paused_duration_seconds) +
          "s, started=" + utc_hms(session.started_at) + ", now=" + utc_hms(current));

  const double ratio = static_cast<double>(elapsed) / static_cast<double>(target) * 100.0;
  const auto progress = static_cast<std::uint8_t>(std::clamp(ratio, 0.0, 255.0));

  std::lock_guard lock(tick.state().session_milestones.mutex);
  auto [entry, created] = tick.state().session_milestones.value.try_emplace(session.id);
  MilestoneSet& done = entry->second;
  if (created && elapsed > 0) {
    if (progress >= kHalfway) {
      done.insert(kHalfway);
      if (progress >= kAlmostDone) done.insert(kAlmostDone);
    }
    if (elapsed >= target) done.insert(kTimesUp);
    log(LogLevel::Info, "[TaskReminder] Pre-seeded milestones for session " + id +
                            " (elapsed=" + std::to_string(elapsed) +
                            "s, offset=" + std::to_string(session.elapsed_offset_seconds) +
                            "s, initial_pct=" + std::to_string(progress) + "%): " + set_text(done));
  }

  // Each milestone is recorded before its send, so an alert that fails is never repeated.
  // Milestones reached on the same tick are one alert, the latest: the earlier ones are no
  // longer true.
  if (elapsed >= target && !done.contains(kTimesUp)) {
    done.insert({kHalfway, kAlmostDone, kTimesUp});
    (void)tick.service.send_notification("Time's up", "Nice work! Keep going or wrap up?",
                                         Cooldown::Bypass);
    return;
  }
  if (progress >= kAlmostDone && !done.contains(kAlmostDone)) {
    done.insert({kHalfway, kAlmostDone});
    const std::int64_t left = std::max<std::int64_t>(1, remaining / 60);
    (void)tick.service.send_notification(
        "Almost done", std::to_string(left) + " minute" + plural(left) + " left in this block",
        Cooldown::Bypass);
  } else if (progress >= kHalfway && !done.contains(kHalfway)) {
    done.insert(kHalfway);
    (void)tick.service.send_notification("Halfway there", "You're doing great. Keep going!",
                                         Cooldown::Bypass);
  }
}

}  // namespace lumenwick::desktop::services::reminders

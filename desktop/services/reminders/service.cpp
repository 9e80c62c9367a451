/*
 * Drives the reminder rules from a timed loop and gives them their sending path. A tick first has
 * to pass the settings, quiet hours and daily cap; it then restores and tidies the remembered
 * state, runs the rules in table order on one session copy, and stores the state again. Rules call
 * back into deliver or send_notification while holding locks of their own, and both lead to
 * attempt, which checks the limits and records a delivery. The locks for the cooldown, the daily
 * count and the failures are therefore taken after a rule's lock, and must not be held while
 * waiting for one.
 */
#include "desktop/services/reminders/service.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/database/recurrence.hpp"
#include "core/database/settings.hpp"
#include "core/util/local_time.hpp"
#include "desktop/services/reminders/arithmetic.hpp"
#include "desktop/services/reminders/log.hpp"
#include "desktop/services/reminders/pause_shift.hpp"
#include "desktop/services/reminders/rules.hpp"
#include "desktop/services/reminders/stored.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using models::FocusSession;
using models::Settings;
using util::LogLevel;

// Attempts at one reminder whose delivery fails before it counts as given.
constexpr std::uint32_t kDeliveryAttempts = 3;

}  // namespace

// A start after the end means a span over midnight: 22 to 7 covers 23 and 6 but not 7. Equal hours
// give an empty span, not a whole day.
bool in_quiet_hours(int hour, std::int32_t start, std::int32_t end) {
  if (start > end) return hour >= start || hour < end;
  return start <= hour && hour < end;
}

ReminderService::ReminderService(ReminderDeps deps, std::shared_ptr<TaskReminderState> state)
    : m_deps(std::move(deps)), m_state(std::move(state)) {
  // The clock and the settings reader get defaults because they are used without a test; the other
  // callbacks may stay empty and are tested at each use.
  if (!m_deps.clock) m_deps.clock = &util::real_clock();
  if (!m_deps.settings)
    m_deps.settings = [](database::Pool& pool) { return database::get_settings(pool); };
}

ReminderService::~ReminderService() = default;

void ReminderService::run_reminder_loop(std::stop_token stop) {
  m_state->running.store(true);
  log(LogLevel::Info,
      "[TaskReminder] Loop started, checking every " + std::to_string(kReminderTick.count()) + "s");
  // The sleep comes first, so the first tick runs one interval after the start. Clearing `running`
  // is noticed only after a sleep, while the stop token is handed to the sleep itself.
  while (m_deps.clock->sleep_for(kReminderTick, stop)) {
    if (!m_state->running.load()) {
      log(LogLevel::Info, "[TaskReminder] Loop stopping (running=false)");
      return;
    }
    tick();
  }
}

void ReminderService::start_thread() {
  // The thread keeps `this`, so the service must stay at its address while the loop runs.
  // Destroying the jthread requests a stop and waits for the loop to end.
  m_thread = std::jthread([this](std::stop_token stop) { run_reminder_loop(std::move(stop)); });
}

void ReminderService::tick() {
  std::shared_ptr<database::Pool> pool = m_deps.pool ? m_deps.pool() : nullptr;
  std::optional<Settings> settings;
  if (pool) {
    if (auto read = m_deps.settings(*pool)) settings = std::move(*read);
  }
  if (!settings) {
    log(LogLevel::Warn, "[TaskReminder] Failed to get settings, skipping tick");
    return;
  }
  if (!settings->notifications_enabled) return;
  if (settings->quiet_hours_enabled &&
      in_quiet_hours(util::to_local(now()).time().hour, settings->quiet_hours_start,
                     settings->quiet_hours_end)) {
    return;
  }
  // Checked here to skip the whole tick, and again before each send, because the rules may reach
  // the cap during the tick.
  if (is_daily_cap_reached()) return;

  // The restore comes before the housekeeping and the rules, so that restored entries are tidied
  // too and are known before anything is announced.
  restore_task_reminders(*m_state, *pool, now());
  housekeep();
  pool = m_deps.pool ? m_deps.pool() : nullptr;
  if (!pool) return;

  const std::optional<FocusSession> session = get_active_session();
  const PauseShift shift = compute_pause_shift(session, *pool, now());
  // Tick holds references to these locals, so they must outlive the loop over the rules.
  const Tick current{*this, *pool, *settings, session, shift};
  // A paused session counts as not running, so the rules for missed tasks, occurrences and the
  // return nudge run during a pause.
  const bool running = session && !session->is_paused;
  for (const Rule& rule : kRules) {
    if (runs_in(rule.when, running)) rule.check(current);
  }

  // Best effort: the start-up task and the next tick mark them again.
  (void)database::mark_missed_occurrences(*pool, *m_deps.clock);
  // Only a missing session clears the milestones. Clearing them on a pause would make the resumed
  // session look newly seen, and its passed marks would be seeded again.
  if (!session) {
    {
      std::lock_guard lock(m_state->session_milestones.mutex);
      m_state->session_milestones.value.clear();
    }
    std::lock_guard lock(m_state->overrun_milestones.mutex);
    m_state->overrun_milestones.value.clear();
  }
  store_task_reminders(*m_state, *pool, now());
}

bool ReminderService::send_notification(const std::string& title, const std::string& body,
                                        Cooldown cooldown) {
  return attempt(title, body, cooldown) == Attempt::Delivered;
}

ReminderService::Attempt ReminderService::attempt(const std::string& title, const std::string& body,
                                                  Cooldown cooldown) {
  // Bypass skips only this check; the daily cap below holds for both kinds of alert.
  if (cooldown == Cooldown::Respect) {
    std::lock_guard lock(m_state->last_notification_at.mutex);
    // Signed: a delivery "in the future" (the clock was set back) keeps the cooldown on.
    const std::int64_t passed = seconds_between(m_state->last_notification_at.value, now());
    if (passed < kCooldownSeconds) {
      log(LogLevel::Info, "[TaskReminder] Skipping '" + title + "' - cooldown (" +
                              std::to_string(passed) + "/" + std::to_string(kCooldownSeconds) +
                              "s)");
      return Attempt::Skipped;
    }
  }
  if (is_daily_cap_reached()) {
    log(LogLevel::Info, "[TaskReminder] Skipping '" + title + "' - daily cap reached");
    return Attempt::Skipped;
  }
  log(LogLevel::Info, "[TaskReminder] Sending: '" + title + "' - '" + body + "'");
  // The locks taken above are released by now, so a slow callback does not hold up other users of
  // the cooldown or the daily count.
  if (!m_deps.notify || !m_deps.notify(title, body)) {
    log(LogLevel::Warn, "[TaskReminder] Notification failed to send: '" + title + "'");
    return Attempt::Failed;
  }
  const util::Instant delivered = now();
  {
    // Recorded for alerts that bypassed the cooldown too, so a progress alert also delays the next
    // ordinary reminder.
    std::lock_guard lock(m_state->last_notification_at.mutex);
    m_state->last_notification_at.value = delivered;
  }
  const util::Date today = util::local_date(delivered);
  std::lock_guard lock(m_state->daily_count.mutex);
  DailyCount& daily = m_state->daily_count.value;
  // The first delivery on a new local date replaces the old count with 1; no separate reset at
  // midnight is needed.
  if (daily.date == today) {
    if (daily.count < std::numeric_limits<std::uint32_t>::max()) ++daily.count;
  } else {
    daily = DailyCount{today, 1};
  }
  return Attempt::Delivered;
}

Delivery ReminderService::deliver(const std::string& key, const std::string& title,
                                  const std::string& body) {
  const Attempt result = attempt(title, body, Cooldown::Respect);
  // A skipped attempt never reached the notifier, so it does not count towards giving up.
  if (result == Attempt::Skipped) return Delivery::Held;
  std::lock_guard lock(m_state->failed_deliveries.mutex);
  auto& failures = m_state->failed_deliveries.value;
  if (result == Attempt::Delivered) {
    failures.erase(key);
    return Delivery::Delivered;
  }
  // Without a notification daemon every attempt fails; the window's fallback has shown it.
  if (++failures[key] < kDeliveryAttempts) return Delivery::Held;
  // With a limit of 3, the first two failures under a key are held and the third ends here.
  // Dropping the count lets a later reminder under the same key start from zero.
  failures.erase(key);
  log(LogLevel::Warn, "[TaskReminder] Giving up on '" + title + "' after " +
                          std::to_string(kDeliveryAttempts) + " failed attempts");
  return Delivery::GivenUp;
}

bool ReminderService::is_daily_cap_reached() {
  const util::Date today = util::local_date(now());
  std::lock_guard lock(m_state->daily_count.mutex);
  // A count left from another date is ignored, whatever its size.
  return m_state->daily_count.value.date == today && m_state->daily_count.value.count >= kDailyCap;
}

std::optional<FocusSession> ReminderService::get_active_session() {
  return m_deps.session ? m_deps.session() : std::nullopt;
}

std::optional<bool> ReminderService::window_visible() {
  return m_deps.window_visible ? m_deps.window_visible() : std::nullopt;
}

void ReminderService::housekeep() {
  const util::Instant current = now();
  bool new_day = false;
  {
    std::lock_guard lock(m_state->daily_count.mutex);
    new_day = m_state->daily_count.value.date != util::local_date(current);
  }
  if (new_day) {
    {
      std::lock_guard lock(m_state->final_reminded.mutex);
      // Entries whose start is still ahead survive the change of day: a task at 00:01 that got its
      // final reminder at 23:58 must not get another after midnight.
      std::erase_if(m_state->final_reminded.value,
                    [current](const auto& entry) { return entry.second <= current; });
    }
    {
      std::lock_guard lock(m_state->missed_nudged.mutex);
      m_state->missed_nudged.value.clear();
    }
    std::lock_guard lock(m_state->failed_deliveries.mutex);
    m_state->failed_deliveries.value.clear();
  }
  // First reminders are dropped by the age of their sending and not by date, so this runs on each
  // call.
  const util::Instant oldest = shift_by(
      current, -std::chrono::duration_cast<std::chrono::seconds>(kFirstReminderMemory).count());
  std::lock_guard lock(m_state->first_reminded.mutex);
  std::erase_if(m_state->first_reminded.value,
                [oldest](const auto& entry) { return entry.second <= oldest; });
}

}  // namespace lumenwick::desktop::services::reminders

/*
 * Runs a loop that pauses or stale-marks focus sessions, working in ticks. Each tick reads the
 * settings afresh, sweeps the open rows this device does not hold, then checks the held session.
 * Decisions are made on a copy taken under the lock; before changing the held session the code
 * locks again and compares ids, because it may have been replaced in between. begin() has to run
 * before the checks, since idle detection counts as unavailable until it has asked once. Both cap
 * checks share the set of capped ids in IdleMonitorState, and row writes go through one guarded
 * update whose false result means the row is no longer open.
 */
#include "desktop/services/idle_monitor.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "core/database/sessions.hpp"
#include "core/database/settings.hpp"
#include "core/util/debug_text.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/saturating.hpp"
#include "desktop/services/notifications.hpp"
#include "shell/app.hpp"

namespace lumenwick::desktop::services {
namespace {

using models::AutoPauseReason;
using models::FocusSession;

constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::idle_monitor";
constexpr std::string_view kTitle = "Timer paused";
constexpr std::uint64_t kDefaultIdleMinutes = 15;

// Shared by every monitor that is given no flag of its own, so the warning appears once per
// process however many monitors begin.
std::atomic<bool> g_unavailable_reported = false;

void log(util::LogLevel level, const std::string& text) { util::log_line(level, kLogTarget, text); }

// The product in f32, truncated toward zero; beyond the 64-bit range it saturates, NaN is 0.
std::int64_t cap_seconds(std::int32_t target_seconds, float multiplier) {
  // A 25-minute target at 1.5 gives 1500 × 1.5 = 2250. Above 16,777,216 seconds the conversion to
  // float may already round the target.
  const float product = static_cast<float>(target_seconds) * multiplier;
  if (std::isnan(product)) return 0;
  // Casting a float outside the 64-bit range is undefined, hence the tests before the cast. The
  // upper test includes equality because 2^63 itself does not fit, while the lower one is strict
  // because -2^63 does.
  constexpr float kTwoTo63 = 9223372036854775808.0f;
  if (product >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (product < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(product);
}

std::string device_debug(const std::optional<std::string>& name) {
  return util::some_or_none(name, util::plain_quoted);
}

std::int64_t stale_limit(const models::Settings& settings) {
  // Widened before multiplying: in 32 bits the product would overflow from 596,524 hours on. A
  // threshold of 24 gives 86,400 seconds.
  return std::int64_t{settings.stale_session_threshold_hours} * 3600;
}

}  // namespace

// A session started 3600 s ago with 600 s of recorded pauses and an offset of 120 has elapsed 3120
// s. With a 50-minute target and a multiplier of 1.5, target_seconds is 3000 and cap is 4500. The
// pause flag plays no part, so elapsed means the same for running and paused sessions.
SessionQuantities session_quantities(const FocusSession& session, util::Instant now,
                                     float multiplier) {
  SessionQuantities out;
  out.elapsed = util::saturating_add(
      util::saturating_sub(database::whole_seconds_between(session.started_at, now),
                           session.paused_duration_seconds),
      session.elapsed_offset_seconds);
  // Multiplied in 32 bits, as the target is: a huge target wraps rather than grows.
  const auto target32 =
      static_cast<std::int32_t>(std::int64_t{session.target_duration_minutes} * 60);
  // 35,791,395 minutes would be 2,147,483,700 s and wraps to -2,147,483,596, which the sweep then
  // treats as having no target.
  out.target_seconds = target32;
  out.cap = cap_seconds(target32, multiplier);
  return out;
}

nlohmann::ordered_json auto_paused_payload(AutoPauseReason reason, std::int64_t elapsed,
                                           std::int64_t target_seconds,
                                           std::optional<std::uint64_t> idle_minutes) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["reason"] = models::name(reason);
  payload["elapsedSeconds"] = elapsed;
  payload["targetSeconds"] = target_seconds;
  payload["idleMinutes"] = idle_minutes ? nlohmann::ordered_json(*idle_minutes) : nullptr;
  return payload;
}

// Only the flag and the clock get defaults. The pool, active, idle, emit and notify members may
// stay empty, and each use tests for that; `state` is dereferenced unchecked and must not be null.
IdleMonitor::IdleMonitor(IdleMonitorDeps deps, std::shared_ptr<IdleMonitorState> state)
    : m_deps(std::move(deps)), m_state(std::move(state)) {
  if (!m_deps.unavailable_reported) m_deps.unavailable_reported = &g_unavailable_reported;
  if (!m_deps.clock) m_deps.clock = &util::real_clock();
}

IdleMonitor::~IdleMonitor() = default;

void IdleMonitor::begin() {
  m_state->running.store(true);
  // Only whether the query succeeds matters here; the time itself is discarded.
  m_idle_available = m_deps.idle && m_deps.idle->idle_time().has_value();
  m_state->detection.store(m_idle_available ? IdleDetection::Available
                                            : IdleDetection::Unavailable);
  // The exchange is reached only when detection is unavailable, so a monitor that finds it working
  // leaves the flag untouched for others.
  if (!m_idle_available && !m_deps.unavailable_reported->exchange(true)) {
    log(util::LogLevel::Warn,
        "Idle detection unavailable on this system. Only max duration cap will be active.");
  }
}

void IdleMonitor::run(std::stop_token stop) {
  begin();
  // The wait comes first, so nothing is checked during the first 30 seconds. A cleared running
  // flag is noticed only once the current wait is over, whereas a stop request reaches the sleep
  // itself.
  while (m_deps.clock->sleep_for(kIdleCheckInterval, stop)) {
    if (!m_state->running.load()) return;
    tick_once();
  }
}

void IdleMonitor::start_thread() {
  // The thread keeps a bare `this`, so the monitor has to stay at its address until the thread is
  // joined.
  m_thread = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void IdleMonitor::tick_once() {
  // The shared pointer keeps the pool alive for the whole tick. Without a pool or readable
  // settings the tick does nothing, and the next one tries again.
  const std::shared_ptr<database::Pool> pool = m_deps.pool ? m_deps.pool() : nullptr;
  if (!pool) return;
  auto settings = database::get_settings(*pool);
  if (!settings) return;
  sweep_orphaned_sessions(*pool, *settings);
  check_held(*settings);
}

std::optional<FocusSession> IdleMonitor::held_copy() {
  const std::shared_ptr<ActiveSession> active = m_deps.active ? m_deps.active() : nullptr;
  if (!active) return std::nullopt;
  // The lock is a temporary that lasts just long enough to copy the session, so the database and
  // screen saver calls that follow do not hold up timer commands.
  return *active->lock();
}

bool IdleMonitor::capped_before(const util::Uuid& id) {
  std::lock_guard lock(m_state->capped_mutex);
  return m_state->capped.contains(id);
}

void IdleMonitor::remember_capped(const util::Uuid& id) {
  std::lock_guard lock(m_state->capped_mutex);
  // Ids are only ever added, so a session stays exempt from the cap for as long as this state
  // lives.
  m_state->capped.insert(id);
}

void IdleMonitor::sweep_orphaned_sessions(database::Pool& pool, const models::Settings& settings) {
  const std::optional<FocusSession> held = held_copy();
  auto rows = database::get_open_focus_sessions(pool);
  if (!rows) {
    log(util::LogLevel::Debug, "Orphan sweep skipped: " + rows.error().message);
    return;
  }
  for (FocusSession& row : *rows) {
    // The held session is left to check_held, which changes memory and row together; writing only
    // its row here would leave the copy in memory behind.
    if (held && row.id == held->id) continue;
    const util::Instant now = m_deps.clock->now();
    const SessionQuantities q = session_quantities(row, now, settings.max_duration_multiplier);
    const std::string id = util::to_string(row.id);
    if (row.is_paused) {
      // Elapsed counts from the start less the recorded pauses, not from paused_at. With a 24-hour
      // threshold, 86,400 s is left alone and 86,401 s is marked. Skipping rows already marked
      // keeps auto_paused_at from being rewritten on each tick.
      if (q.elapsed <= stale_limit(settings) || row.auto_pause_reason == AutoPauseReason::Stale) {
        continue;
      }
      row.auto_pause_reason = AutoPauseReason::Stale;
      row.auto_paused_at = now;
      // Guarded: a row that another device ended meanwhile is never reopened.
      auto wrote = database::update_active_focus_session(pool, row);
      // An error leaves the row unmarked, so the next tick tries again; a false result means
      // nothing was written and passes without a log line.
      if (!wrote) {
        log(util::LogLevel::Warn,
            "Failed to stale-mark orphaned session " + id + ": " + wrote.error().message);
      } else if (*wrote) {
        log(util::LogLevel::Info, "Orphaned session " + id + " (device " +
                                      device_debug(row.device_name) + ") sat paused past " +
                                      std::to_string(settings.stale_session_threshold_hours) +
                                      "h, marked stale");
      }
      continue;
    }
    // Without the target test, a session with a target of 0 would have a cap of 0 and be paused
    // after its first second.
    if (q.target_seconds <= 0 || !settings.max_duration_cap_enabled || capped_before(row.id)) {
      continue;
    }
    if (q.elapsed <= q.cap) continue;
    row.is_paused = true;
    row.paused_at = now;
    row.auto_paused_at = now;
    row.auto_pause_reason = AutoPauseReason::MaxDuration;
    auto wrote = database::update_active_focus_session(pool, row);
    if (!wrote) {
      log(util::LogLevel::Warn,
          "Failed to cap orphaned session " + id + ": " + wrote.error().message);
    } else if (*wrote) {
      // Remembered only after the write succeeded: a row whose write failed is still running and
      // must be tried again on the next tick.
      remember_capped(row.id);
      log(util::LogLevel::Info, "Orphaned session " + id + " (device " +
                                    device_debug(row.device_name) + ") ran " +
                                    std::to_string(util::saturating_sub(q.elapsed, q.cap)) +
                                    "s past its " + std::to_string(q.cap) + "s cap, auto-paused");
    }
  }
}

// Takes at most one action per tick. A paused session can only go stale; for a running one the
// idle test comes before the cap, so when both apply the reason is idle.
void IdleMonitor::check_held(const models::Settings& settings) {
  const std::optional<FocusSession> copy = held_copy();
  if (!copy) return;
  const SessionQuantities q =
      session_quantities(*copy, m_deps.clock->now(), settings.max_duration_multiplier);

  if (copy->is_paused) {
    // A paused session only ever becomes stale; an idle or capped pause stays what it is.
    if (q.elapsed <= stale_limit(settings) || copy->auto_pause_reason == AutoPauseReason::Stale) {
      return;
    }
    bool ended_elsewhere = false;
    // The copy may be out of date by now, so the mark is set only if the same session is still
    // held. The lock stays held across the write, so no timer command can slip between memory and
    // row.
    if (const auto active = m_deps.active ? m_deps.active() : nullptr) {
      auto held = active->lock();
      if (held->has_value() && (*held)->id == copy->id) {
        (*held)->auto_pause_reason = AutoPauseReason::Stale;
        (*held)->auto_paused_at = m_deps.clock->now();
        if (const auto pool = m_deps.pool ? m_deps.pool() : nullptr) {
          // A failing write keeps the mark in memory; a row closed elsewhere ends the session here.
          auto wrote = database::update_active_focus_session(*pool, **held);
          if (wrote && !*wrote) {
            held->reset();
            ended_elsewhere = true;
          }
        }
      }
    }
    // By now the lock is released, unlike in auto_pause_session. The figures sent are those
    // computed from the copy.
    if (!ended_elsewhere && m_deps.emit) {
      m_deps.emit(
          auto_paused_payload(AutoPauseReason::Stale, q.elapsed, q.target_seconds, std::nullopt));
    }
    return;
  }

  // The query can block while the screen saver fails to answer, so it runs without the session
  // lock, and not at all when the setting is off.
  if (settings.idle_detection_enabled && m_idle_available && m_deps.idle) {
    if (auto idle = m_deps.idle->idle_time()) {
      // Whole minutes, rounded down: with a threshold of 15, 899 s gives 14 and does nothing,
      // while 900 s gives 15 and pauses.
      const auto minutes = static_cast<std::uint64_t>(idle->count()) / 60;
      // Unsigned: a negative threshold never triggers, 0 always does.
      const auto threshold =
          static_cast<std::uint64_t>(std::int64_t{settings.idle_threshold_minutes});
      if (minutes >= threshold) {
        auto_pause_session(*copy, AutoPauseReason::Idle, minutes);
        return;
      }
    }
  }
  // Also reached when the idle query fails, so the cap keeps working without it. The comparison is
  // strict: with a cap of 4500, the session is paused from 4501 s on.
  if (settings.max_duration_cap_enabled && !capped_before(copy->id) && q.elapsed > q.cap) {
    auto_pause_session(*copy, AutoPauseReason::MaxDuration, std::nullopt);
  }
}

void IdleMonitor::auto_pause_session(const FocusSession& copy, AutoPauseReason reason,
                                     std::optional<std::uint64_t> idle_minutes) {
  const std::shared_ptr<ActiveSession> active = m_deps.active ? m_deps.active() : nullptr;
  if (!active) return;
  // Held across the write, the event, the notification and the line: a timer command that
  // comes meanwhile sees the pause complete.
  auto held = active->lock();
  // The user may have paused, ended or replaced the session since the copy was taken.
  if (!held->has_value() || (*held)->id != copy.id || (*held)->is_paused) return;
  FocusSession& session = **held;
  const util::Instant now = m_deps.clock->now();
  session.is_paused = true;
  session.paused_at = now;
  session.auto_paused_at = now;
  session.auto_pause_reason = reason;

  // Without a pool, or when the write fails, the pause stands in memory and the user is still
  // told.
  if (const auto pool = m_deps.pool ? m_deps.pool() : nullptr) {
    auto wrote = database::update_active_focus_session(*pool, session);
    // The row was closed elsewhere, so the session is dropped here without an event or a
    // notification: there is nothing left to pause.
    if (wrote && !*wrote) {
      held->reset();
      return;
    }
  }
  // An idle pause is not remembered, so once resumed the session can still be paused for its
  // length.
  if (reason == AutoPauseReason::MaxDuration) remember_capped(session.id);

  // Only elapsed and target are used, so the multiplier of 0 merely makes an unused cap of 0.
  const SessionQuantities q = session_quantities(session, m_deps.clock->now(), 0.0f);
  // Both callbacks run under the session lock and must not try to take it themselves.
  if (m_deps.emit)
    m_deps.emit(auto_paused_payload(reason, q.elapsed, q.target_seconds, idle_minutes));
  show_auto_pause_notification(reason, idle_minutes);
  log(util::LogLevel::Info, "Timer auto-paused: reason=" + std::string(models::log_name(reason)) +
                                ", elapsed=" + std::to_string(q.elapsed) +
                                "s, target=" + std::to_string(q.target_seconds) + "s");
}

void IdleMonitor::show_auto_pause_notification(AutoPauseReason reason,
                                               std::optional<std::uint64_t> idle_minutes) {
  std::string body;
  switch (reason) {
    case AutoPauseReason::Idle:
      body = "Looks like you stepped away for " +
             std::to_string(idle_minutes.value_or(kDefaultIdleMinutes)) +
             " minutes. Your progress is saved.";
      break;
    case AutoPauseReason::MaxDuration:
      body = "Your session ran longer than expected. We paused it to save your progress.";
      break;
    case AutoPauseReason::Stale:
      return;  // stale marks are shown by the interface alone
  }
  // An empty callback counts as a failed notification. Either way the pause stands; only the log
  // tells of it.
  if (!m_deps.notify || !m_deps.notify(std::string(kTitle), body)) {
    log(util::LogLevel::Warn, "Failed to show auto-pause notification");
  }
}

void start_idle_monitor(shell::App& app) {
  auto state = std::make_shared<IdleMonitorState>();
  {
    // Set before the state is registered, so whoever finds the state there also finds its start
    // time.
    std::lock_guard lock(state->started_mutex);
    state->started_at = util::real_clock().now();
  }
  (void)app.manage_shared(state);

  IdleMonitorDeps deps;
  // The callbacks keep a reference to the application, which must therefore outlive the monitor.
  // Looking up the pool and session on each call lets the monitor start before they exist.
  deps.pool = [&app] { return app.state<database::Pool>(); };
  deps.active = [&app] { return app.state<ActiveSession>(); };
  deps.idle = std::make_shared<DbusIdleTimeSource>();
  deps.clock = &util::real_clock();
  deps.emit = [&app](const nlohmann::ordered_json& payload) {
    app.emit(std::string(kAutoPausedEvent), nlohmann::json::parse(payload.dump()));
  };
  deps.notify = [&app](const std::string& title, const std::string& body) {
    return notifications::show(app, title, body);
  };
  auto monitor = std::make_shared<IdleMonitor>(std::move(deps), state);
  // The application owns the loop: it ends, joined, only with the application.
  if (app.manage_shared(monitor)) monitor->start_thread();
  log(util::LogLevel::Info, "Idle monitor started (checking every 30s)");
}

}  // namespace lumenwick::desktop::services

/*
 * Decides on a timer which reminders are due and sends them as desktop notifications. A tick reads
 * the settings, leaves early when sending is not allowed, restores and prunes what was already
 * announced, then runs the checks that fit the session's state and stores the task marks. Sending
 * goes through attempt(), which applies the cooldown and the daily cap; deliver() adds retries for
 * reminders that may wait, while session alerts bypass the cooldown and are tried once. The marks
 * live in the shared TaskReminderState, with a mutex for each group, so they outlast a single
 * tick.
 */
#include "desktop/services/task_reminder.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/key_value.hpp"
#include "core/database/recurrence.hpp"
#include "core/database/sessions.hpp"
#include "core/database/settings.hpp"
#include "core/database/tasks.hpp"
#include "core/util/json_write.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/local_time.hpp"
#include "core/util/saturating.hpp"
#include "core/util/time_text.hpp"
#include "desktop/common/state.hpp"
#include "desktop/common/windows.hpp"
#include "desktop/services/notifications.hpp"
#include "shell/app.hpp"

namespace lumenwick::desktop::services {
namespace {

using models::FocusSession;
using models::Settings;
using models::Task;
using util::LogLevel;

constexpr std::string_view kLogTarget = "lumenwick_desktop_lib::services::task_reminder";
// Together with kStartingNowSeconds this bounds the second reminder: it goes out while 120 to 179
// seconds are left, the span that rounds down to 2 minutes.
constexpr std::int64_t kFinalReminderSeconds = 180;
constexpr std::int64_t kStartingNowSeconds = 120;
// Stands in for the length of a task without an estimate when compute_pause_shift works out where
// that task ends.
constexpr std::int64_t kNoEstimateSeconds = 25 * 60;
constexpr std::int64_t kReturnHiddenSeconds = 2 * 3600;
constexpr std::int64_t kReturnRepeatSeconds = 4 * 3600;
// Bounds how long a busy GUI thread can hold up the reminder loop.
constexpr std::chrono::seconds kWindowProbeLimit{2};
constexpr std::uint8_t kHalfway = 50;
constexpr std::uint8_t kAlmostDone = 80;
constexpr std::uint8_t kTimesUp = 100;
constexpr std::uint8_t kOverrunFirst = 5;
constexpr std::uint8_t kOverrunSecond = 15;
constexpr std::uint8_t kOverrunThird = 30;
// Attempts at one reminder whose delivery fails before it counts as given.
constexpr std::uint32_t kDeliveryAttempts = 3;

// The announced occurrences, kept across restarts: a few entries, none older than its window.
constexpr std::string_view kAnnouncedKey = "reminder_occurrences_announced";
// A longer text is not cut short: it reads as no entries at all.
constexpr std::size_t kAnnouncedTextLimit = 64 * 1024;

using AnnouncedSet = std::set<std::pair<util::Uuid, util::Instant>>;

// The tasks' reminders, kept across restarts; a busy day's few hundred entries fit the limit.
constexpr std::string_view kTaskRemindersKey = "reminder_tasks_announced";
constexpr std::size_t kTaskRemindersTextLimit = 256 * 1024;

// {"day": local date of the per-day sets, "first": [[id, delivered], ...],
//  "final": [[id, start], ...], "missed": [id, ...]}
struct TaskReminderCopy {
  // Decides on restore whether the missed nudges still apply and whether final reminders for past
  // starts are kept.
  std::optional<util::Date> day;
  std::map<util::Uuid, util::Instant> first;
  std::map<util::Uuid, util::Instant> final;
  std::set<util::Uuid> missed;
};

void log(LogLevel level, const std::string& text) { util::log_line(level, kLogTarget, text); }

// [[id, due], ...]; whatever does not read is left out, so a damaged copy costs at most a repeat.
AnnouncedSet read_announced(std::string_view text) {
  AnnouncedSet entries;
  if (text.size() > kAnnouncedTextLimit) return entries;
  // With exceptions turned off, malformed text gives a discarded value, which is not an array, so
  // the next test covers broken JSON as well as JSON of another shape.
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return entries;
  for (const nlohmann::json& item : list) {
    // The size is tested before the elements are indexed, and their types before
    // get<std::string>(), which throws on a value that is not a string.
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) {
      continue;
    }
    auto id = util::parse_uuid(item[0].get<std::string>());
    auto due = util::parse_instant(item[1].get<std::string>());
    if (id && due) entries.emplace(*id, *due);
  }
  return entries;
}

std::string write_announced(const AnnouncedSet& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, due] : entries) {
    // Because `list` is an array, the braced pair is appended as a two-element array of strings,
    // the shape read_announced accepts.
    list.push_back({util::to_string(id), util::format_instant(due, util::Suffix::Z)});
  }
  return util::write_json(list);
}

// [[id, instant], ...] into `out`; entries that do not read are skipped.
void read_instant_map(const nlohmann::json& list, std::map<util::Uuid, util::Instant>& out) {
  if (!list.is_array()) return;
  for (const nlohmann::json& item : list) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) {
      continue;
    }
    auto id = util::parse_uuid(item[0].get<std::string>());
    auto at = util::parse_instant(item[1].get<std::string>());
    // emplace keeps the first entry when an id occurs twice in the list.
    if (id && at) out.emplace(*id, *at);
  }
}

nlohmann::json write_instant_map(const std::map<util::Uuid, util::Instant>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, at] : entries) {
    list.push_back({util::to_string(id), util::format_instant(at, util::Suffix::Z)});
  }
  return list;
}

// As read_announced: a missing or damaged part reads as nothing, a missing day as another day.
TaskReminderCopy read_task_reminders(std::string_view text) {
  TaskReminderCopy copy;
  if (text.size() > kTaskRemindersTextLimit) return copy;
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object()) return copy;
  // The parts are read independently, so an unreadable day or a damaged list does not cost the
  // others.
  if (auto day = root.find("day"); day != root.end() && day->is_string()) {
    if (auto date = util::parse_date(day->get<std::string>())) copy.day = *date;
  }
  if (auto first = root.find("first"); first != root.end()) read_instant_map(*first, copy.first);
  if (auto final = root.find("final"); final != root.end()) read_instant_map(*final, copy.final);
  if (auto missed = root.find("missed"); missed != root.end() && missed->is_array()) {
    for (const nlohmann::json& item : *missed) {
      if (!item.is_string()) continue;
      if (auto id = util::parse_uuid(item.get<std::string>())) copy.missed.insert(*id);
    }
  }
  return copy;
}

// Maps and sets iterate in key order and the JSON object sorts its names, so equal content gives
// equal text. store_task_reminders relies on this to skip needless writes.
std::string write_task_reminders(const TaskReminderCopy& copy) {
  nlohmann::json missed = nlohmann::json::array();
  for (const util::Uuid& id : copy.missed) missed.push_back(util::to_string(id));
  nlohmann::json root = nlohmann::json::object();
  if (copy.day) root["day"] = util::format_date(*copy.day);
  root["first"] = write_instant_map(copy.first);
  root["final"] = write_instant_map(copy.final);
  root["missed"] = std::move(missed);
  return util::write_json(root);
}

std::int64_t seconds_between(util::Instant from, util::Instant to) {
  return database::whole_seconds_between(from, to);
}

// Minutes from settings or records as seconds, saturating instead of overflowing.
std::int64_t minutes_to_seconds(std::int64_t minutes) {
  // The largest count of minutes whose product with 60 still fits; the bound is tested before
  // multiplying because signed overflow is undefined. 25 minutes gives 1500.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 60;
  if (minutes > kMax) return std::numeric_limits<std::int64_t>::max();
  if (minutes < -kMax) return std::numeric_limits<std::int64_t>::min();
  return minutes * 60;
}

// `t` moved by whole seconds, held at the ends of the Instant range rather than overflowing:
// synced settings and records may hold any value.
util::Instant shift_by(util::Instant t, std::int64_t seconds) {
  // The limit stays one second inside the range, since `at` has lost the fraction of a second that
  // `t` may still carry. The comparisons subtract from the limit instead of adding to `seconds`,
  // so the test itself cannot overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  const std::int64_t at = t.time_since_epoch().count() / 1'000'000'000;
  if (seconds > kLimit - at) return util::Instant::max();
  if (seconds < -kLimit - at) return util::Instant::min();
  return t + std::chrono::seconds(seconds);
}

// The elapsed time E of a session in whole seconds: since the start, less the pauses, plus
// the credited offset.
std::int64_t elapsed_seconds(const FocusSession& session, util::Instant now) {
  // A session started 3600 seconds ago with 600 seconds of pauses and an offset of 300 gives 3300.
  // A pause still under way is not subtracted, so callers use this only for sessions that are not
  // paused.
  return util::saturating_add(util::saturating_sub(seconds_between(session.started_at, now),
                                                   session.paused_duration_seconds),
                              session.elapsed_offset_seconds);
}

std::int64_t target_seconds(const FocusSession& session) {
  // Widened before the multiplication so the product is formed in 64 bits.
  return std::int64_t{session.target_duration_minutes} * 60;
}

// As a set is shown in the log: "{50, 80}".
std::string set_text(const MilestoneSet& set) {
  std::string out = "{";
  for (auto it = set.begin(); it != set.end(); ++it) {
    if (it != set.begin()) out += ", ";
    out += std::to_string(*it);
  }
  return out + "}";
}

// "%H:%M:%S" of the UTC wall clock.
std::string utc_hms(util::Instant t) {
  // Relies on the text opening with a ten-character date and a separator, which puts the eight
  // characters of the time at index 11.
  return util::format_instant(t, util::Suffix::PlusZero).substr(11, 8);
}

std::string plural(std::int64_t count) { return count == 1 ? "" : "s"; }

}  // namespace

bool in_quiet_hours(int hour, std::int32_t start, std::int32_t end) {
  // A start later than the end means the range crosses midnight: with 22 to 7, the hours 23 and 3
  // are quiet and 7 is not. Equal hours fall to the next line and make an empty range, so nothing
  // is quiet.
  if (start > end) return hour >= start || hour < end;
  return start <= hour && hour < end;
}

std::optional<util::Instant> PauseShift::effective_start(const Task& task) const {
  if (!task.scheduled_start) return std::nullopt;
  const util::Instant start = *task.scheduled_start;
  // The session's own task keeps its start, because the pause delays only what follows it. If that
  // task was to end at 9:25 and the pause is 600 seconds, a task at 9:30 moves to 9:40 while one
  // at 9:10 stays put.
  if (shift == 0 || (task_id && task.id == *task_id) || !task_end) return start;
  return start >= *task_end ? shift_by(start, shift) : start;
}

ReminderService::ReminderService(ReminderDeps deps, std::shared_ptr<TaskReminderState> state)
    : m_deps(std::move(deps)), m_state(std::move(state)) {
  // Only the clock and the settings reader get defaults. The other callbacks may stay empty and
  // are tested where they are used.
  if (!m_deps.clock) m_deps.clock = &util::real_clock();
  if (!m_deps.settings)
    m_deps.settings = [](database::Pool& pool) { return database::get_settings(pool); };
}

ReminderService::~ReminderService() = default;

void ReminderService::run_reminder_loop(std::stop_token stop) {
  m_state->running.store(true);
  log(LogLevel::Info,
      "[TaskReminder] Loop started, checking every " + std::to_string(kReminderTick.count()) + "s");
  // The wait comes first, so nothing is sent at the moment the loop starts. A false result from
  // the sleep ends the loop, and a cleared `running` is noticed at the next wake-up.
  while (m_deps.clock->sleep_for(kReminderTick, stop)) {
    if (!m_state->running.load()) {
      log(LogLevel::Info, "[TaskReminder] Loop stopping (running=false)");
      return;
    }
    tick();
  }
}

void ReminderService::start_thread() {
  // The thread uses `this`, so the service must outlive it. Destroying the std::jthread requests a
  // stop and then joins.
  m_thread = std::jthread([this](std::stop_token stop) { run_reminder_loop(std::move(stop)); });
}

void ReminderService::tick() {
  std::shared_ptr<database::Pool> pool = m_deps.pool ? m_deps.pool() : nullptr;
  std::optional<Settings> settings;
  if (pool) {
    if (auto read = m_deps.settings(*pool)) settings = std::move(*read);
  }
  // A missing pool and a failed read both arrive here. Without settings it is unknown whether
  // sending is allowed, so the tick does nothing.
  if (!settings) {
    log(LogLevel::Warn, "[TaskReminder] Failed to get settings, skipping tick");
    return;
  }
  // This and the next two exits come before the checks, so no reminder is marked as given; one
  // that is still due on a later tick is considered then.
  if (!settings->notifications_enabled) return;
  if (settings->quiet_hours_enabled &&
      in_quiet_hours(util::to_local(now()).time().hour, settings->quiet_hours_start,
                     settings->quiet_hours_end)) {
    return;
  }
  if (is_daily_cap_reached()) return;

  // Restoring comes before housekeeping so that old entries from the stored copy are pruned too,
  // and before the checks so that a restart does not repeat a reminder.
  restore_task_reminders(*pool);
  housekeep();
  pool = m_deps.pool ? m_deps.pool() : nullptr;
  if (!pool) return;

  // The pause shift and the progress and overrun checks share this one copy, so they agree about
  // the session within the tick.
  const std::optional<FocusSession> session = get_active_session();
  const PauseShift shift = compute_pause_shift(session, *pool);
  check_upcoming_tasks(*pool, *settings, shift);
  check_break_reminder(*settings);
  // A paused session takes the other branch, as if none were running: nudges about other work are
  // withheld only while the user is actually in a session.
  if (session && !session->is_paused) {
    check_session_transitions(*settings, *session);
    check_overrun_alerts(*settings, *session);
  } else {
    check_missed_tasks(*pool, *settings, shift);
    check_recurring_occurrences(*pool);
    check_return_nudge(*pool, *settings);
  }

  // Best effort: the start-up task and the next tick mark them again.
  (void)database::mark_missed_occurrences(*pool, *m_deps.clock);
  // A paused session keeps its milestones, so resuming it does not announce them again.
  if (!session) {
    {
      std::lock_guard lock(m_state->session_milestones.mutex);
      m_state->session_milestones.value.clear();
    }
    std::lock_guard lock(m_state->overrun_milestones.mutex);
    m_state->overrun_milestones.value.clear();
  }
  // Runs after the checks so that the marks they made go out in a single write.
  store_task_reminders(*pool);
}

void ReminderService::restore_task_reminders(database::Pool& pool) {
  // This mutex stays held while the ones for the individual sets are taken. store_task_reminders
  // uses the same order, and reversing it in either place could deadlock.
  std::lock_guard lock(m_state->task_reminders_stored.mutex);
  StoredTaskReminders& stored = m_state->task_reminders_stored.value;
  if (stored.loaded) return;
  auto text = database::get_key_value(pool, kTaskRemindersKey);
  if (!text) {
    log(LogLevel::Warn, "Reminder: failed to read task reminders: " + text.error().message);
    // `loaded` stays false, so the next tick that gets this far reads again, and until then
    // store_task_reminders writes nothing.
    return;
  }
  // Set even when no copy exists yet, because otherwise the first one could never be written.
  stored.loaded = true;
  if (!*text) return;
  stored.text = **text;
  TaskReminderCopy copy = read_task_reminders(**text);
  const util::Instant current = now();
  // A copy without a day compares unequal to today's date and is handled as one from another day.
  const bool same_day = copy.day == util::local_date(current);
  // What this process delivered before the copy could be read wins over it.
  {
    std::lock_guard first_lock(m_state->first_reminded.mutex);
    // merge() moves over only the ids that are absent from the target, so existing entries keep
    // their delivery time.
    m_state->first_reminded.value.merge(copy.first);
  }
  {
    // A new day keeps only the 2-minute reminders of tasks not yet started, as housekeeping does.
    std::lock_guard final_lock(m_state->final_reminded.mutex);
    for (const auto& [id, start] : copy.final) {
      if (same_day || start > current) m_state->final_reminded.value.emplace(id, start);
    }
  }
  // Missed-task nudges count per day, so those of an earlier day are dropped and a task still
  // waiting may be mentioned again.
  if (!same_day) return;
  std::lock_guard missed_lock(m_state->missed_nudged.mutex);
  m_state->missed_nudged.value.merge(copy.missed);
}

void ReminderService::store_task_reminders(database::Pool& pool) {
  std::lock_guard lock(m_state->task_reminders_stored.mutex);
  StoredTaskReminders& stored = m_state->task_reminders_stored.value;
  // Until the copy has been read, writing would lose what it holds.
  if (!stored.loaded) return;
  // The date is part of the text, so the first store after midnight writes even if the sets did
  // not change.
  TaskReminderCopy copy{.day = util::local_date(now())};
  {
    // The set is locked only for the time of the copy, not during the database write below.
    std::lock_guard first_lock(m_state->first_reminded.mutex);
    copy.first = m_state->first_reminded.value;
  }
  {
    std::lock_guard final_lock(m_state->final_reminded.mutex);
    copy.final = m_state->final_reminded.value;
  }
  {
    std::lock_guard missed_lock(m_state->missed_nudged.mutex);
    copy.missed = m_state->missed_nudged.value;
  }
  std::string text = write_task_reminders(copy);
  // Most of the work ends here when nothing was announced or pruned: the text then equals the one
  // last read or written.
  if (text == stored.text) return;
  if (auto done = database::set_key_value(pool, kTaskRemindersKey, text); !done) {
    log(LogLevel::Warn, "Reminder: failed to store task reminders: " + done.error().message);
    return;
  }
  // Updated only after a successful write. After a failure the texts still differ, so the next
  // store tries again.
  stored.text = std::move(text);
}

bool ReminderService::send_notification(const std::string& title, const std::string& body,
                                        Cooldown cooldown) {
  // Skipped and failed both become false, and no attempts are counted here; callers that need to
  // retry use deliver().
  return attempt(title, body, cooldown) == Attempt::Delivered;
}

ReminderService::Attempt ReminderService::attempt(const std::string& title, const std::string& body,
                                                  Cooldown cooldown) {
  if (cooldown == Cooldown::Respect) {
    // The lock covers only this test and is released before notify runs, which may take a while.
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
  // Tested for both cooldown modes, so even session alerts that bypass the cooldown stop at the
  // cap.
  if (is_daily_cap_reached()) {
    log(LogLevel::Info, "[TaskReminder] Skipping '" + title + "' - daily cap reached");
    return Attempt::Skipped;
  }
  log(LogLevel::Info, "[TaskReminder] Sending: '" + title + "' - '" + body + "'");
  // A missing callback counts as a failed delivery, not as a skipped one, so deliver() gives up on
  // it in time.
  if (!m_deps.notify || !m_deps.notify(title, body)) {
    log(LogLevel::Warn, "[TaskReminder] Notification failed to send: '" + title + "'");
    return Attempt::Failed;
  }
  // Read after notify returns, so the cooldown runs from the delivery. Failed sends never reach
  // this point and use up neither the cooldown nor the daily count.
  const util::Instant delivered = now();
  {
    std::lock_guard lock(m_state->last_notification_at.mutex);
    m_state->last_notification_at.value = delivered;
  }
  const util::Date today = util::local_date(delivered);
  std::lock_guard lock(m_state->daily_count.mutex);
  DailyCount& daily = m_state->daily_count.value;
  // The first delivery on another date starts the count again at 1. Within a day the count stops
  // at its maximum instead of wrapping to zero, which would lift the cap.
  if (daily.date == today) {
    if (daily.count < std::numeric_limits<std::uint32_t>::max()) ++daily.count;
  } else {
    daily = DailyCount{today, 1};
  }
  return Attempt::Delivered;
}

// Held tells the caller to leave the reminder unmarked, so a later tick can try again. Delivered
// and GivenUp both tell it to record the reminder as done.
Delivery ReminderService::deliver(const std::string& key, const std::string& title,
                                  const std::string& body) {
  const Attempt result = attempt(title, body, Cooldown::Respect);
  // Being held by the cooldown or the cap is not a failure and does not use up one of the
  // attempts.
  if (result == Attempt::Skipped) return Delivery::Held;
  std::lock_guard lock(m_state->failed_deliveries.mutex);
  auto& failures = m_state->failed_deliveries.value;
  if (result == Attempt::Delivered) {
    failures.erase(key);
    return Delivery::Delivered;
  }
  // Without a notification daemon every attempt fails; the window's fallback has shown it.
  if (++failures[key] < kDeliveryAttempts) return Delivery::Held;
  // The first two failures returned Held above and the third arrives here. Removing the key lets a
  // later reminder under the same name start with a full set of attempts.
  failures.erase(key);
  log(LogLevel::Warn, "[TaskReminder] Giving up on '" + title + "' after " +
                          std::to_string(kDeliveryAttempts) + " failed attempts");
  return Delivery::GivenUp;
}

bool ReminderService::is_daily_cap_reached() {
  const util::Date today = util::local_date(now());
  std::lock_guard lock(m_state->daily_count.mutex);
  // A count left from another date is ignored, so the cap lifts at local midnight without anyone
  // resetting it.
  return m_state->daily_count.value.date == today && m_state->daily_count.value.count >= kDailyCap;
}

std::optional<FocusSession> ReminderService::get_active_session() {
  return m_deps.session ? m_deps.session() : std::nullopt;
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
      // Tasks that have not started yet stay, or a two-minute reminder given just before midnight
      // would be repeated just after it.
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
  const util::Instant oldest = shift_by(
      current, -std::chrono::duration_cast<std::chrono::seconds>(kFirstReminderMemory).count());
  std::lock_guard lock(m_state->first_reminded.mutex);
  // These age by the time since delivery, not by the calendar day, and are pruned on each call, so
  // midnight alone does not bring a first reminder back.
  std::erase_if(m_state->first_reminded.value,
                [oldest](const auto& entry) { return entry.second <= oldest; });
}

PauseShift ReminderService::compute_pause_shift(const std::optional<FocusSession>& session,
                                                database::Pool& pool) {
  if (!session) return {};
  std::int64_t paused = session->paused_duration_seconds;
  if (session->is_paused && session->paused_at) {
    // Adds the pause under way to the finished ones: 300 seconds recorded and a pause begun 120
    // seconds ago give 420. A paused_at in the future adds nothing.
    paused = util::saturating_add(
        paused, std::max<std::int64_t>(0, seconds_between(*session->paused_at, now())));
  }
  if (paused <= 0 || !session->task_id) return {};
  auto task = database::get_task(pool, *session->task_id);
  // A failed lookup, a deleted task and one without a start all give an empty shift, which leaves
  // the other tasks at their stored times.
  if (!task || !*task || !(*task)->scheduled_start) return {};
  const std::int64_t length = (*task)->estimated_minutes
                                  ? minutes_to_seconds(*(*task)->estimated_minutes)
                                  : kNoEstimateSeconds;
  // The end is where the task was planned to finish, without the pause; effective_start compares
  // the stored starts of other tasks with it.
  return PauseShift{.shift = paused,
                    .task_end = shift_by(*(*task)->scheduled_start, length),
                    .task_id = session->task_id};
}

void ReminderService::check_upcoming_tasks(database::Pool& pool, const Settings& settings,
                                           const PauseShift& shift) {
  const std::int64_t lead = settings.task_reminder_lead_minutes;
  if (lead <= 0) return;
  const std::int64_t pause_minutes = std::max<std::int64_t>(0, shift.shift / 60);
  const util::Instant current = now();
  auto tasks = database::get_upcoming_scheduled_tasks(
      pool, current,
      shift_by(current, minutes_to_seconds(util::saturating_add(lead, pause_minutes))));
  if (!tasks) {
    log(LogLevel::Warn, "[TaskReminder] Failed to query upcoming tasks: " + tasks.error().message);
    return;
  }
  if (!tasks->empty()) {
    log(LogLevel::Info, "[TaskReminder] Found " + std::to_string(tasks->size()) +
                            " upcoming task(s) within " + std::to_string(lead) + "+" +
                            std::to_string(pause_minutes) + "min lead");
  }

  // Both sets stay locked through the loop and its sends, while deliver() takes further mutexes
  // inside. Code holding one of those inner mutexes must not then wait for these.
  std::lock_guard first_lock(m_state->first_reminded.mutex);
  std::lock_guard final_lock(m_state->final_reminded.mutex);
  auto& first = m_state->first_reminded.value;
  auto& final = m_state->final_reminded.value;
  for (const Task& task : *tasks) {
    const std::optional<util::Instant> effective = shift.effective_start(task);
    if (!effective) continue;
    // The clock is read again for each task because the sends before it take time.
    const std::int64_t seconds = seconds_between(now(), *effective);
    const std::int64_t minutes = seconds / 60;
    // The query went by stored starts, while this test uses the shifted one: with a lead of 10, a
    // task stored 8 minutes ahead and moved by 5 has 13 left and waits. Rounding down means a lead
    // of 10 accepts up to 659 seconds.
    if (minutes > lead) continue;
    const std::string id = util::to_string(task.id);
    if (first.contains(task.id)) {
      // Held back until fewer than 2 minutes are left, "Just 2 minutes away" is no longer true.
      if (seconds >= kFinalReminderSeconds || seconds < kStartingNowSeconds ||
          final.contains(task.id)) {
        continue;
      }
      if (deliver("final " + id, "Starting soon: " + task.title, "Just 2 minutes away") !=
          Delivery::Held) {
        // The start is stored, not the time of sending, because housekeeping and restoring use it
        // to tell whether the task is still ahead.
        final[task.id] = *effective;
      }
      continue;
    }
    // At 119 seconds the text is "Starting now" and at 120 it is "Starting in 2 minutes", so the
    // number shown is at least 2 and the plural fits.
    const std::string body = seconds < kStartingNowSeconds
                                 ? std::string("Starting now")
                                 : "Starting in " + std::to_string(minutes) + " minutes";
    // When held, the task stays unmarked, and the next try works out the remaining minutes anew.
    if (deliver("first " + id, "Coming up: " + task.title, body) != Delivery::Held) {
      first[task.id] = now();
    }
  }
}

void ReminderService::check_missed_tasks(database::Pool& pool, const Settings& settings,
                                         const PauseShift& shift) {
  if (!settings.missed_task_nudge_enabled) return;
  // A negative delay (a synced setting may hold one) would call tasks missed before they start.
  const std::int64_t delay =
      std::max<std::int64_t>(0, minutes_to_seconds(settings.missed_task_nudge_delay_minutes));
  const util::Instant current = now();
  // The two bounds are now less the delay and now less 24 hours, so tasks that slipped longer ago
  // are not brought up again.
  auto tasks = database::get_missed_scheduled_tasks(
      pool, shift_by(current, util::saturating_sub(0, delay)),
      shift_by(current,
               -std::chrono::duration_cast<std::chrono::seconds>(std::chrono::hours(24)).count()));
  if (!tasks) {
    log(LogLevel::Warn, "Reminder: failed to query missed tasks: " + tasks.error().message);
    return;
  }

  std::lock_guard lock(m_state->missed_nudged.mutex);
  auto& nudged = m_state->missed_nudged.value;
  // The pointers refer to elements of `tasks`, which must not be changed or go away while `kept`
  // is in use.
  std::vector<const Task*> kept;
  for (const Task& task : *tasks) {
    if (nudged.contains(task.id)) continue;
    const std::optional<util::Instant> effective = shift.effective_start(task);
    // The delay counts from the shifted start: a 10:00 task moved by 600 seconds, with a delay of
    // 15 minutes, is missed only from 10:25.
    if (effective && shift_by(*effective, delay) > current) continue;
    kept.push_back(&task);
  }
  if (kept.empty()) return;
  // Three or more tasks become one message instead of a burst. One or two are named individually,
  // and if the cooldown holds the second back, it stays unmarked for a later tick.
  if (kept.size() >= 3) {
    std::string key = "missed";
    // The ids are part of the key, so failed attempts are counted for this exact group, and a
    // group that changes begins with a fresh count.
    for (const Task* task : kept) key += " " + util::to_string(task->id);
    if (deliver(key, "A few tasks are waiting",
                std::to_string(kept.size()) + " things on your list. Take your time.") !=
        Delivery::Held) {
      for (const Task* task : kept) nudged.insert(task->id);
    }
    return;
  }
  for (const Task* task : kept) {
    if (deliver("missed " + util::to_string(task->id), "Still on your list",
                task->title + ". Ready when you are.") != Delivery::Held) {
      nudged.insert(task->id);
    }
  }
}

void ReminderService::check_recurring_occurrences(database::Pool& pool) {
  const util::Instant current = now();
  std::lock_guard lock(m_state->occurrences_notified.mutex);
  AnnouncedOccurrences& announced = m_state->occurrences_notified.value;
  bool changed = false;
  if (!announced.loaded) {
    // A failed read leaves `loaded` false. Announcements then still go out and are remembered in
    // memory, but the write at the end is withheld so it cannot replace entries that were never
    // read.
    if (auto stored = database::get_key_value(pool, kAnnouncedKey); !stored) {
      log(LogLevel::Warn,
          "Reminder: failed to read announced occurrences: " + stored.error().message);
    } else {
      announced.loaded = true;
      // What was announced before the copy could be read is written back with it.
      changed = !announced.entries.empty();
      if (*stored) announced.entries.merge(read_announced(**stored));
    }
  }
  const util::Instant window_start = current - database::kOccurrenceDueWindow;
  // The compound assignment has no short circuit, so the erase runs even if `changed` is already
  // true. A pruned entry counts as a change and is removed from the stored copy as well.
  changed |= std::erase_if(announced.entries, [window_start](const auto& entry) {
               return entry.second <= window_start;
             }) > 0;

  auto due = database::get_pending_occurrences_due_now(pool, *m_deps.clock);
  if (!due) {
    log(LogLevel::Warn, "Reminder: failed to query occurrences: " + due.error().message);
  } else {
    for (const database::DueOccurrence& item : *due) {
      // The due time belongs to the key, so an occurrence that moves to another time is announced
      // again.
      const std::pair key{item.occurrence.id, item.due};
      if (announced.entries.contains(key)) continue;
      const std::string name = "occurrence " + util::to_string(item.occurrence.id) + " " +
                               util::format_instant(item.due, util::Suffix::Z);
      if (deliver(name, "Time for: " + item.title, item.title) != Delivery::Held) {
        announced.entries.insert(key);
        changed = true;
      }
    }
  }
  // Marks made before the copy could be read are not lost by leaving here: the later successful
  // load sets `changed` for them.
  if (!changed || !announced.loaded) return;
  if (auto stored =
          database::set_key_value(pool, kAnnouncedKey, write_announced(announced.entries));
      !stored) {
    log(LogLevel::Warn,
        "Reminder: failed to store announced occurrences: " + stored.error().message);
  }
}

void ReminderService::check_break_reminder(const Settings& settings) {
  const std::int64_t interval = settings.break_interval_minutes;
  if (!settings.break_reminder_enabled || interval <= 0) return;
  // Its own copy: the session may have changed since the tick took one.
  const std::optional<FocusSession> session = get_active_session();
  if (!session || session->is_paused) return;
  // Whole minutes, rounded down: with an interval of 50, 49 minutes and 59 seconds is still too
  // early.
  const std::int64_t minutes = elapsed_seconds(*session, now()) / 60;
  if (minutes < interval) return;
  log(LogLevel::Info, "[TaskReminder] Break check: id=" + util::to_string(session->id) +
                          ", elapsed=" + std::to_string(minutes) +
                          "min, interval=" + std::to_string(interval) + "min");

  std::lock_guard lock(m_state->last_break_reminder.mutex);
  auto& last = m_state->last_break_reminder.value;
  // The last reminder is not tied to a session: with an interval of 50, one given 20 minutes ago
  // in an earlier session holds this one back for another 30.
  if (last && seconds_between(*last, now()) / 60 < interval) return;
  if (deliver("break", "Time for a break?",
              "You've been going for " + std::to_string(minutes) + " min. Good time to stretch?") !=
      Delivery::Held) {
    // Not reached when the reminder was held, so the cooldown postpones it instead of costing a
    // whole interval.
    last = now();
  }
}

void ReminderService::check_session_transitions(const Settings& settings,
                                                const FocusSession& session) {
  const std::int64_t target = target_seconds(session);
  if (!settings.session_transition_warnings || target <= 0) return;
  const util::Instant current = now();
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
  // The clamp must come before the cast, since converting a double outside the target type's range
  // is undefined. Negative elapsed time becomes 0, and the fraction is cut: 1199 of 1500 seconds
  // is 79, not yet 80.
  const auto progress = static_cast<std::uint8_t>(std::clamp(ratio, 0.0, 255.0));

  std::lock_guard lock(m_state->session_milestones.mutex);
  // `created` is true only the first time this session id is seen since the milestones were last
  // cleared.
  auto [entry, created] = m_state->session_milestones.value.try_emplace(session.id);
  MilestoneSet& done = entry->second;
  // A session already under way when first seen, for instance after a restart, gets its passed
  // milestones marked silently. First seen at 85 percent it starts with {50, 80} and hears next
  // when the target is reached.
  if (created && elapsed > 0) {
    if (progress >= kHalfway) {
      done.insert(kHalfway);
      if (progress >= kAlmostDone) done.insert(kAlmostDone);
    }
    // Reaching the target is judged from whole seconds, here and below, so rounding in the
    // percentage cannot move it.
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
    (void)send_notification("Time's up", "Nice work! Keep going or wrap up?", Cooldown::Bypass);
    return;
  }
  if (progress >= kAlmostDone && !done.contains(kAlmostDone)) {
    done.insert({kHalfway, kAlmostDone});
    // With a target of 1500 seconds and 1200 elapsed, 300 remain and the text says 5. In a
    // four-minute session fewer than 60 seconds may remain, and the lower bound keeps the text
    // from saying 0.
    const std::int64_t left = std::max<std::int64_t>(1, remaining / 60);
    (void)send_notification("Almost done",
                            std::to_string(left) + " minute" + plural(left) + " left in this block",
                            Cooldown::Bypass);
  } else if (progress >= kHalfway && !done.contains(kHalfway)) {
    done.insert(kHalfway);
    (void)send_notification("Halfway there", "You're doing great. Keep going!", Cooldown::Bypass);
  }
}

void ReminderService::check_overrun_alerts(const Settings& settings, const FocusSession& session) {
  const std::int64_t target = target_seconds(session);
  if (!settings.overrun_alerts_enabled || target <= 0) return;
  const std::int64_t elapsed = elapsed_seconds(session, now());
  const std::int64_t overrun = util::saturating_sub(elapsed, target);
  if (overrun <= 0) return;
  // Rounded down, so 299 seconds over is 4 minutes and short of the first mark. The cap at 255
  // keeps the narrowing cast in range and lies above the highest mark.
  const auto minutes = static_cast<std::uint8_t>(std::min<std::int64_t>(overrun / 60, 255));
  const std::string id = util::to_string(session.id);
  log(LogLevel::Info, "[TaskReminder] Overrun check: id=" + id +
                          ", overrun=" + std::to_string(overrun) + "s (" + std::to_string(minutes) +
                          "min), elapsed=" + std::to_string(elapsed) +
                          "s, target=" + std::to_string(target) + "s");

  std::lock_guard lock(m_state->overrun_milestones.mutex);
  auto [entry, created] = m_state->overrun_milestones.value.try_emplace(session.id);
  MilestoneSet& done = entry->second;
  // The entry is made on the first check past the target, so in a session followed from the start
  // no mark is passed yet and nothing is seeded. One first seen 20 minutes over gets {5, 15}
  // silently and hears next at 30.
  if (created) {
    for (const std::uint8_t mark : {kOverrunFirst, kOverrunSecond, kOverrunThird}) {
      // Stopping at the first mark not reached is correct only because the marks are listed in
      // ascending order.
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
  // The table must ascend as well, so that the last match is the latest mark. If 5 and 15 were
  // both passed since the last check, both are recorded and only the alert for 15 is sent.
  for (const Alert& alert : kAlerts) {
    if (minutes < alert.mark || done.contains(alert.mark)) continue;
    done.insert(alert.mark);
    latest = &alert;
  }
  if (latest) (void)send_notification(latest->title, latest->body, Cooldown::Bypass);
}

void ReminderService::check_return_nudge(database::Pool& pool, const Settings& settings) {
  if (!settings.return_nudge_enabled) return;
  // A window that cannot be asked counts as seen.
  const bool visible = m_deps.window_visible ? m_deps.window_visible().value_or(true) : true;
  {
    // The inner block releases this mutex before the database query and the send below.
    std::lock_guard lock(m_state->window_hidden_since.mutex);
    auto& hidden_since = m_state->window_hidden_since.value;
    if (visible) {
      hidden_since.reset();
      return;
    }
    if (!hidden_since) {
      // Hidden time counts from the check that first found the window hidden, so the two hours
      // start then and not at the moment it was closed.
      hidden_since = now();
      return;
    }
    if (seconds_between(*hidden_since, now()) < kReturnHiddenSeconds) return;
  }

  std::lock_guard lock(m_state->last_return_nudge.mutex);
  auto& last = m_state->last_return_nudge.value;
  if (last && seconds_between(*last, now()) < kReturnRepeatSeconds) return;
  auto count = database::get_today_pending_task_count(pool, util::local_date(now()));
  // Leaves without touching `last`, so a failed count or an empty list does not start the
  // four-hour wait.
  if (!count || *count == 0) return;
  if (deliver("return", "Welcome back",
              "You have " + std::to_string(*count) + " thing" + plural(*count) +
                  " on today's list") != Delivery::Held) {
    last = now();
  }
}

namespace {

// Asks the GUI thread whether `main` is visible and waits at most kWindowProbeLimit. No
// window, or no answer in time, counts as visible.
std::optional<bool> probe_main_window(shell::App& app) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<bool> visible;
    // Kept apart from `visible`, which also stays empty when there is no window, so that a
    // finished answer can be told from none.
    bool answered = false;
  };
  auto answer = std::make_shared<Answer>();
  // The answer outlives a late reply: the GUI task holds it too.
  app.post_to_main([&app, answer] {
    std::optional<bool> visible;
    // Looked up inside the posted task, so the window is found and queried on the GUI thread only.
    if (shell::WindowHandle* main = app.window(kMainWindow)) visible = main->is_visible();
    {
      std::lock_guard lock(answer->mutex);
      answer->visible = visible;
      answer->answered = true;
    }
    answer->ready.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  // The predicate covers a reply that came before the wait began as well as spurious wake-ups.
  // wait_for returns false only if the flag is still unset when the time is up.
  if (!answer->ready.wait_for(lock, kWindowProbeLimit, [&] { return answer->answered; })) {
    return std::nullopt;
  }
  return answer->visible;
}

}  // namespace

void start_task_reminders(shell::App& app) {
  auto state = std::make_shared<TaskReminderState>(util::local_date(util::real_clock().now()));
  (void)app.manage_shared(state);
  (void)app.manage_shared(std::static_pointer_cast<MilestoneReset>(state));

  ReminderDeps deps;
  deps.clock = &util::real_clock();
  // The pool and the session are looked up at each call, so the service can start before they
  // exist; ticks without a pool are skipped. The callbacks hold `app` by reference, so it must
  // outlive the service.
  deps.pool = [&app] { return app.state<database::Pool>(); };
  deps.session = [&app]() -> std::optional<FocusSession> {
    const std::shared_ptr<ActiveSession> active = app.state<ActiveSession>();
    if (!active) return std::nullopt;
    // Returned by value, so the checks work on their own copy and do not keep the active session
    // locked.
    return *active->lock();
  };
  deps.window_visible = [&app] { return probe_main_window(app); };
  deps.notify = [&app](const std::string& title, const std::string& body) {
    return notifications::show(app, title, body);
  };
  auto service = std::make_shared<ReminderService>(std::move(deps), state);
  // The application owns the loop: it ends, joined, only with the application.
  if (app.manage_shared(service)) service->start_thread();
  log(LogLevel::Info, "Task reminder service started (checking every " +
                          std::to_string(kReminderTick.count()) + "s)");
}

}  // namespace lumenwick::desktop::services

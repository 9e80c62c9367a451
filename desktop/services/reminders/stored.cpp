#include "desktop/services/reminders/stored.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/util/json_write.hpp"
#include "core/util/local_time.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/reminders/log.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using util::LogLevel;

// The tasks' reminders, kept across restarts; a busy day's few hundred entries fit the limit.
constexpr std::string_view kTaskRemindersKey = "reminder_tasks_announced";
constexpr std::size_t kTaskRemindersTextLimit = 256 * 1024;

// {"day": local date of the per-day sets, "first": [[id, delivered], ...],
//  "final": [[id, start], ...], "missed": [id, ...]}
struct TaskReminderCopy {
  std::optional<util::Date> day;
  std::map<util::Uuid, util::Instant> first;
  std::map<util::Uuid, util::Instant> final;
  std::set<util::Uuid> missed;
};

// [[id, instant], ...] into `out`; entries that do not read are skipped.
void read_instant_map(const nlohmann::json& list, std::map<util::Uuid, util::Instant>& out) {
  if (!list.is_array()) return;
  for (const nlohmann::json& item : list) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) {
      continue;
    }
    auto id = util::parse_uuid(item[0].get<std::string>());
    auto at = util::parse_instant(item[1].get<std::string>());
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

// Whatever does not read is left out, so a damaged copy costs at most a repeat: a missing or
// damaged part reads as nothing, a missing day as another day.
TaskReminderCopy read_task_reminders(std::string_view text) {
  TaskReminderCopy copy;
  if (text.size() > kTaskRemindersTextLimit) return copy;
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object()) return copy;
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

}  // namespace

void restore_task_reminders(TaskReminderState& state, database::Pool& pool, util::Instant now) {
  std::lock_guard lock(state.task_reminders_stored.mutex);
  StoredTaskReminders& stored = state.task_reminders_stored.value;
  if (stored.loaded) return;
  auto text = database::get_key_value(pool, kTaskRemindersKey);
  if (!text) {
    log(LogLevel::Warn, "Reminder: failed to read task reminders: " + text.error().message);
    return;
  }
  stored.loaded = true;
  if (!*text) return;
  stored.text = **text;
  TaskReminderCopy copy = read_task_reminders(**text);
  const bool same_day = copy.day == util::local_date(now);
  // What this process delivered before the copy could be read wins over it.
  {
    std::lock_guard first_lock(state.first_reminded.mutex);
    state.first_reminded.value.merge(copy.first);
  }
  {
    // A new day keeps only the 2-minute reminders of tasks not yet started, as housekeeping does.
    std::lock_guard final_lock(state.final_reminded.mutex);
    for (const auto& [id, start] : copy.final) {
      if (same_day || start > now) state.final_reminded.value.emplace(id, start);
    }
  }
  if (!same_day) return;
  std::lock_guard missed_lock(state.missed_nudged.mutex);
  state.missed_nudged.value.merge(copy.missed);
}

void store_task_reminders(TaskReminderState& state, database::Pool& pool, util::Instant now) {
  std::lock_guard lock(state.task_reminders_stored.mutex);
  StoredTaskReminders& stored = state.task_reminders_stored.value;
  // Until the copy has been read, writing would lose what it holds.
  if (!stored.loaded) return;
  TaskReminderCopy copy{.day = util::local_date(now)};
  {
    std::lock_guard first_lock(state.first_reminded.mutex);
    copy.first = state.first_reminded.value;
  }
  {
    std::lock_guard final_lock(state.final_reminded.mutex);
    copy.final = state.final_reminded.value;
  }
  {
    std::lock_guard missed_lock(state.missed_nudged.mutex);
    copy.missed = state.missed_nudged.value;
  }
  std::string text = write_task_reminders(copy);
  if (text == stored.text) return;
  if (auto done = database::set_key_value(pool, kTaskRemindersKey, text); !done) {
    log(LogLevel::Warn, "Reminder: failed to store task reminders: " + done.error().message);
    return;
  }
  stored.text = std::move(text);
}

}  // namespace lumenwick::desktop::services::reminders

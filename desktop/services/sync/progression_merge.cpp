#include "desktop/services/sync/progression_merge.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models/level_curve.hpp"

namespace lumenwick::desktop::services::sync {
namespace {

using nlohmann::json;

const json* member(const json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(std::string(key));
  return found == record.end() ? nullptr : &*found;
}

// A JSON integer within int64; anything else 0.
std::int64_t integer(const json& record, std::string_view key) {
  const json* value = member(record, key);
  if (!value) return 0;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return 0;
}

// A string, else "" (which sorts first). std::string compares bytewise, a prefix first.
std::string date(const json& record, std::string_view key) {
  const json* value = member(record, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag(const json& record, std::string_view key) {
  const json* value = member(record, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::vector<std::string> strings(const json& record, std::string_view key) {
  std::vector<std::string> out;
  const json* value = member(record, key);
  if (!value || !value->is_array()) return out;
  for (const json& element : *value) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

struct QuestTally {
  std::int64_t completed = 0;
  double progress = 0;
};

QuestTally tally(const json& record, std::string_view key) {
  QuestTally out;
  const json* value = member(record, key);
  if (!value || !value->is_array()) return out;
  for (const json& element : *value) {
    if (const json* done = member(element, "completed");
        done && done->is_boolean() && done->get<bool>()) {
      ++out.completed;
    }
    if (const json* progress = member(element, "progress"); progress && progress->is_number()) {
      out.progress += progress->get<double>();
    }
  }
  return out;
}

// The remote value after a later remote reset, the local one after a later local reset, the
// larger on the same day.
std::int64_t by_date(const std::string& local_date, std::int64_t local_value,
                     const std::string& remote_date, std::int64_t remote_value) {
  if (remote_date > local_date) return remote_value;
  if (remote_date < local_date) return local_value;
  return std::max(local_value, remote_value);
}

// Whether the remote quest list (or goals) replaces the local one.
bool remote_quests_win(const json& local, const json& remote, std::string_view list,
                       std::string_view reset, bool count_completed) {
  const std::string local_date = date(local, reset);
  const std::string remote_date = date(remote, reset);
  if (remote_date != local_date) return remote_date > local_date;
  const QuestTally mine = tally(local, list);
  const QuestTally theirs = tally(remote, list);
  if (count_completed && theirs.completed != mine.completed) {
    return theirs.completed > mine.completed;
  }
  if (theirs.progress != mine.progress) return theirs.progress > mine.progress;
  // As far along but not the same lists: both devices must pick the same one.
  const json* local_list = member(local, list);
  const json* remote_list = member(remote, list);
  if (!remote_list) return false;
  return !local_list || remote_list->dump() > local_list->dump();
}

constexpr std::array kUnitedLists{"unlockedItems", "activeDates", "recentQuestIds"};

void take_quests(json& out, const json& remote, std::string_view list, std::string_view reset) {
  if (const json* quests = member(remote, list)) out[std::string(list)] = *quests;
  out[std::string(reset)] = date(remote, reset);
}

}  // namespace

json merge_progression(const json& local, const json& remote) {
  json out = local.is_object() ? local : json::object();

  for (const char* key :
       {"totalXp", "breakSessionsCompleted", "creativeMinutes", "deepFocusMinutes", "daysActive"}) {
    out[key] = std::max(integer(local, key), integer(remote, key));
  }

  const std::string local_day = date(local, "dailyQuestsLastReset");
  const std::string remote_day = date(remote, "dailyQuestsLastReset");
  const std::string local_week = date(local, "weeklyGoalsLastReset");
  const std::string remote_week = date(remote, "weeklyGoalsLastReset");
  const auto daily = [&](const char* key) {
    out[key] = by_date(local_day, integer(local, key), remote_day, integer(remote, key));
  };
  const auto weekly = [&](const char* key) {
    out[key] = by_date(local_week, integer(local, key), remote_week, integer(remote, key));
  };
  daily("yesterdayFocusMinutes");
  for (const char* key :
       {"lastWeekFocusMinutes", "lastWeekTasksCompleted", "lastWeekQuestDaysCompleted"}) {
    weekly(key);
  }
  for (const char* key :
       {"todaySessionCount", "todayFocusMinutes", "todayTasksCompleted", "longestSessionToday"}) {
    daily(key);
  }

  const std::int64_t total_xp = integer(out, "totalXp");
  const models::LevelProgress progress = models::level_from_xp(static_cast<double>(total_xp));
  out["level"] = progress.level;
  out["xpIntoCurrentLevel"] =
      total_xp - static_cast<std::int64_t>(models::xp_to_reach(progress.level));
  out["xpForNextLevel"] = static_cast<std::int64_t>(progress.xp_for_next_level);

  for (const char* key : kUnitedLists) {
    std::vector<std::string> merged = strings(local, key);
    for (std::string& item : strings(remote, key)) {
      if (std::ranges::find(merged, item) == merged.end()) merged.push_back(std::move(item));
    }
    out[key] = merged;
  }

  for (const char* key : {"hasEarlySession", "hasNightSession", "firstSessionToday"}) {
    out[key] = flag(local, key) || flag(remote, key);
  }
  out["lastSessionDate"] =
      std::max(date(local, "lastSessionDate"), date(remote, "lastSessionDate"));

  if (remote_quests_win(local, remote, "dailyQuests", "dailyQuestsLastReset", true)) {
    take_quests(out, remote, "dailyQuests", "dailyQuestsLastReset");
  }
  if (remote_quests_win(local, remote, "weeklyGoals", "weeklyGoalsLastReset", false)) {
    take_quests(out, remote, "weeklyGoals", "weeklyGoalsLastReset");
  }

  if (const json* dates = member(out, "activeDates"); dates && dates->is_array()) {
    out["daysActive"] = static_cast<std::int64_t>(dates->size());
  }
  return out;
}

bool progression_differs(const json& merged, const json& remote) {
  for (const char* key : kUnitedLists) {
    const std::vector<std::string> our_list = strings(merged, key);
    const std::vector<std::string> their_list = strings(remote, key);
    if (std::set<std::string>(our_list.begin(), our_list.end()) !=
        std::set<std::string>(their_list.begin(), their_list.end())) {
      return true;
    }
  }
  // Read as the merge reads them, so that a member one side lacks and the other holds as its
  // reading's neutral value does not count as a difference.
  for (const char* key :
       {"totalXp", "breakSessionsCompleted", "creativeMinutes", "deepFocusMinutes", "daysActive",
        "yesterdayFocusMinutes", "lastWeekFocusMinutes", "lastWeekTasksCompleted",
        "lastWeekQuestDaysCompleted", "todaySessionCount", "todayFocusMinutes",
        "todayTasksCompleted", "longestSessionToday", "level", "xpIntoCurrentLevel",
        "xpForNextLevel"}) {
    if (integer(merged, key) != integer(remote, key)) return true;
  }
  for (const char* key : {"dailyQuestsLastReset", "weeklyGoalsLastReset", "lastSessionDate"}) {
    if (date(merged, key) != date(remote, key)) return true;
  }
  for (const char* key : {"hasEarlySession", "hasNightSession", "firstSessionToday"}) {
    if (flag(merged, key) != flag(remote, key)) return true;
  }
  for (const char* key : {"dailyQuests", "weeklyGoals"}) {
    const json* ours = member(merged, key);
    const json* theirs = member(remote, key);
    if ((ours == nullptr) != (theirs == nullptr) || (ours && *ours != *theirs)) return true;
  }
  return false;
}

}  // namespace lumenwick::desktop::services::sync

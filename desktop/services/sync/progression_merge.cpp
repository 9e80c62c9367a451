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

constexpr std::array kIntegers{"totalXp",
                               "breakSessionsCompleted",
                               "creativeMinutes",
                               "deepFocusMinutes",
                               "daysActive",
                               "yesterdayFocusMinutes",
                               "lastWeekFocusMinutes",
                               "lastWeekTasksCompleted",
                               "lastWeekQuestDaysCompleted",
                               "todaySessionCount",
                               "todayFocusMinutes",
                               "todayTasksCompleted",
                               "longestSessionToday",
                               "level",
                               "xpIntoCurrentLevel",
                               "xpForNextLevel"};
constexpr std::array kDates{"dailyQuestsLastReset", "weeklyGoalsLastReset", "lastSessionDate"};
constexpr std::array kFlags{"hasEarlySession", "hasNightSession", "firstSessionToday"};
constexpr std::array kQuestLists{"dailyQuests", "weeklyGoals"};

// Cleared with each daily reset, so it follows that date: the later day's list, or on the same
// day both devices' tasks.
constexpr std::string_view kDailyIds = "completedTaskIds";

template <std::size_t N>
bool one_of(const std::array<const char*, N>& keys, std::string_view key) {
  return std::ranges::find(keys, key) != keys.end();
}

// A member the merge rules above write or read.
bool decided(std::string_view key) {
  return one_of(kUnitedLists, key) || one_of(kIntegers, key) || one_of(kDates, key) ||
         one_of(kFlags, key) || one_of(kQuestLists, key) || key == kDailyIds;
}

// The local strings, then each remote one the list lacks, in remote order.
std::vector<std::string> united(const json& local, const json& remote, std::string_view key) {
  std::vector<std::string> merged = strings(local, key);
  for (std::string& item : strings(remote, key)) {
    if (std::ranges::find(merged, item) == merged.end()) merged.push_back(std::move(item));
  }
  return merged;
}

bool same_set(const json& a, const json& b, std::string_view key) {
  const std::vector<std::string> x = strings(a, key);
  const std::vector<std::string> y = strings(b, key);
  return std::set<std::string>(x.begin(), x.end()) == std::set<std::string>(y.begin(), y.end());
}

// Whether the remote record is at least as far along by its resets: its members that no rule
// decides (the engine's own day and week state, and members of newer versions) then win, as
// the copy the server took last.
bool remote_further_along(const json& local, const json& remote) {
  return std::pair(date(remote, "dailyQuestsLastReset"), date(remote, "weeklyGoalsLastReset")) >=
         std::pair(date(local, "dailyQuestsLastReset"), date(local, "weeklyGoalsLastReset"));
}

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

  for (const char* key : kUnitedLists) out[key] = united(local, remote, key);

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

  // The rest, so that both devices end with one record in every member: the day's tasks by the
  // daily reset, everything else from the record further along, or from the one side that holds
  // it.
  if (member(local, kDailyIds) || member(remote, kDailyIds)) {
    if (remote_day > local_day) {
      out[std::string(kDailyIds)] = strings(remote, kDailyIds);
    } else if (remote_day < local_day) {
      out[std::string(kDailyIds)] = strings(local, kDailyIds);
    } else {
      out[std::string(kDailyIds)] = united(local, remote, kDailyIds);
    }
  }
  if (remote.is_object()) {
    const bool remote_wins = remote_further_along(local, remote);
    for (const auto& [key, value] : remote.items()) {
      if (decided(key)) continue;
      if (remote_wins || !out.contains(key)) out[key] = value;
    }
  }
  return out;
}

bool progression_differs(const json& merged, const json& remote) {
  for (const char* key : kUnitedLists) {
    if (!same_set(merged, remote, key)) return true;
  }
  if (!same_set(merged, remote, kDailyIds)) return true;
  // Read as the merge reads them, so that a member one side lacks and the other holds as its
  // reading's neutral value does not count as a difference.
  for (const char* key : kIntegers) {
    if (integer(merged, key) != integer(remote, key)) return true;
  }
  for (const char* key : kDates) {
    if (date(merged, key) != date(remote, key)) return true;
  }
  for (const char* key : kFlags) {
    if (flag(merged, key) != flag(remote, key)) return true;
  }
  for (const char* key : kQuestLists) {
    const json* ours = member(merged, key);
    const json* theirs = member(remote, key);
    if ((ours == nullptr) != (theirs == nullptr) || (ours && *ours != *theirs)) return true;
  }
  // Every other member, whole.
  for (const json* side : {&merged, &remote}) {
    if (!side->is_object()) continue;
    for (const auto& [key, value] : side->items()) {
      if (decided(key)) continue;
      const json* ours = member(merged, key);
      const json* theirs = member(remote, key);
      if (!ours || !theirs || *ours != *theirs) return true;
    }
  }
  return false;
}

}  // namespace lumenwick::desktop::services::sync

// Recurrence occurrences in their five minutes: "Time for" once each. What was announced is
// kept in the key-value table until its window has passed, so a restart, a window over
// midnight or a repeated hour announces nothing twice.
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/database/key_value.hpp"
#include "core/database/recurrence.hpp"
#include "core/util/json_write.hpp"
#include "core/util/time_text.hpp"
#include "desktop/services/reminders/arithmetic.hpp"
#include "desktop/services/reminders/log.hpp"
#include "desktop/services/reminders/rules.hpp"

namespace lumenwick::desktop::services::reminders {
namespace {

using util::LogLevel;

// The announced occurrences, kept across restarts: a few entries, none older than its window.
constexpr std::string_view kAnnouncedKey = "reminder_occurrences_announced";
constexpr std::size_t kAnnouncedTextLimit = 64 * 1024;

using AnnouncedSet = std::set<std::pair<util::Uuid, util::Instant>>;

// [[id, due], ...]; whatever does not read is left out, so a damaged copy costs at most a repeat.
AnnouncedSet read_announced(std::string_view text) {
  AnnouncedSet entries;
  if (text.size() > kAnnouncedTextLimit) return entries;
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return entries;
  for (const nlohmann::json& item : list) {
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
    list.push_back({util::to_string(id), util::format_instant(due, util::Suffix::Z)});
  }
  return util::write_json(list);
}

}  // namespace

void check_recurring_occurrences(const Tick& tick) {
  const util::Instant current = tick.now();
  std::lock_guard lock(tick.state().occurrences_notified.mutex);
  AnnouncedOccurrences& announced = tick.state().occurrences_notified.value;
  bool changed = false;
  if (!announced.loaded) {
    if (auto stored = database::get_key_value(tick.pool, kAnnouncedKey); !stored) {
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
  changed |= std::erase_if(announced.entries, [window_start](const auto& entry) {
               return entry.second <= window_start;
             }) > 0;

  auto due = database::get_pending_occurrences_due_now(tick.pool, tick.service.clock());
  if (!due) {
    log(LogLevel::Warn, "Reminder: failed to query occurrences: " + due.error().message);
  } else {
    for (const database::DueOccurrence& item : *due) {
      const std::pair key{item.occurrence.id, item.due};
      if (announced.entries.contains(key)) continue;
      const std::string name = "occurrence " + util::to_string(item.occurrence.id) + " " +
                               util::format_instant(item.due, util::Suffix::Z);
      if (tick.service.deliver(name, "Time for: " + item.title, item.title) != Delivery::Held) {
        announced.entries.insert(key);
        changed = true;
      }
    }
  }
  if (!changed || !announced.loaded) return;
  if (auto stored =
          database::set_key_value(tick.pool, kAnnouncedKey, write_announced(announced.entries));
      !stored) {
    log(LogLevel::Warn,
        "Reminder: failed to store announced occurrences: " + stored.error().message);
  }
}

}  // namespace lumenwick::desktop::services::reminders

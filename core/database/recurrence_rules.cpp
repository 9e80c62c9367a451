/*
 * Answers calendar questions about recurring rules by arithmetic alone, without reading or writing
 * the database. should_occur_on_date rejects dates outside the rule's bounds first, then picks a
 * test by frequency: a day count from the start date for daily and weekly rules, the form of the
 * monthly type for monthly ones. The occurrence id and the due instant are worked out separately,
 * from a rule id with a date and from stored texts.
 */
#include "core/database/recurrence_rules.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/util/time_text.hpp"

namespace lumenwick::database {
namespace {

using std::chrono::sys_days;

// The 15 ASCII bytes "occur_ns_lumnwk" and 0x01.
constexpr util::Uuid kOccurrenceNamespace(util::Uuid::Bytes{
    'o', 'c', 'c', 'u', 'r', '_', 'n', 's', '_', 'l', 'u', 'm', 'n', 'w', 'k', 0x01});

// Wide enough that the absolute value of INT32_MIN fits.
std::int64_t effective_interval(std::int32_t interval) {
  if (interval == 0) return 1;
  const std::int64_t wide = interval;
  return wide < 0 ? -wide : wide;
}

bool weekday_flag(const models::WeekdaySet& days, std::chrono::weekday weekday) {
  switch (weekday.c_encoding()) {
    case 0:
      return days.sunday;
    case 1:
      return days.monday;
    case 2:
      return days.tuesday;
    case 3:
      return days.wednesday;
    case 4:
      return days.thursday;
    case 5:
      return days.friday;
    default:
      return days.saturday;
  }
}

// ASCII folding is enough: no character outside ASCII lower-cases into these names.
bool same_weekday_name(std::chrono::weekday weekday, std::string_view wanted) {
  // Indexed by c_encoding, where Sunday is 0, so the order must stay Sunday first.
  static constexpr std::array<std::string_view, 7> kNames{"sun", "mon", "tue", "wed",
                                                          "thu", "fri", "sat"};
  const std::string_view name = kNames[weekday.c_encoding()];
  if (wanted.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = wanted[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

bool monthly_matches(const models::MonthlyType& monthly, util::Date date) {
  const int day = static_cast<int>(static_cast<unsigned>(date.day()));
  // A day the month lacks is skipped, not moved: day 31 has no match in April.
  if (const auto* by_day = std::get_if<models::MonthlyType::DayOfMonth>(&monthly.form)) {
    return by_day->day == day;
  }
  const auto& by_weekday = std::get<models::MonthlyType::WeekdayOfMonth>(monthly.form);
  if (!same_weekday_name(std::chrono::weekday(sys_days(date)), by_weekday.weekday)) return false;
  if (by_weekday.week <= 0) return false;
  // Week 5 and above mean the last such weekday, which is one with no same weekday a week later.
  // In a 30-day month day 24 matches (31 > 30) and day 23 does not.
  if (by_weekday.week >= 5) return day + 7 > days_in_month(date);
  // Days 1 to 7 are week 1, 8 to 14 week 2; day 15 gives 14 / 7 + 1 = 3.
  return by_weekday.week == (day - 1) / 7 + 1;
}

}  // namespace

bool should_occur_on_date(const models::RecurrenceRule& rule, util::Date date) {
  if (!date.ok() || !rule.start_date.ok()) return false;
  if (date < rule.start_date) return false;
  if (rule.end_date && date > *rule.end_date) return false;

  // Never negative after the checks above, so the division and remainders below count forward from
  // the start date.
  const std::int64_t days = (sys_days(date) - sys_days(rule.start_date)).count();
  switch (rule.frequency) {
    case models::RecurrenceFrequency::Daily:
      return days % effective_interval(rule.interval) == 0;
    case models::RecurrenceFrequency::Weekly:
      if (!rule.weekdays || !weekday_flag(*rule.weekdays, std::chrono::weekday(sys_days(date)))) {
        return false;
      }
      // Periods start on the start date's weekday, not on a fixed one. With interval 2, days 0 to
      // 6 match, 7 to 13 do not, 14 to 20 do again.
      return (days / 7) % effective_interval(rule.interval) == 0;
    case models::RecurrenceFrequency::Monthly:
      return rule.monthly_type && monthly_matches(*rule.monthly_type, date);
    case models::RecurrenceFrequency::Custom:
      return false;
  }
  return false;
}

int days_in_month(util::Date date) {
  // The day is not checked, so an impossible date such as 31 February still gives its month's
  // length.
  if (!date.year().ok() || !date.month().ok()) return 31;
  const std::chrono::year_month_day_last last{date.year() / date.month() / std::chrono::last};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

util::Uuid occurrence_id(const util::Uuid& rule_id, util::Date date) {
  // Changing the separator or the date format would change the id of every occurrence.
  const std::string name = util::to_string(rule_id) + ":" + util::format_date(date);
  return util::uuid_v5(kOccurrenceNamespace, name);
}

std::optional<util::Instant> occurrence_due_at(std::string_view date, std::string_view time) {
  auto day = util::parse_date(date);
  if (!day) return std::nullopt;
  auto clock = util::parse_time_arg(time);
  if (!clock) return std::nullopt;
  return util::from_local(*day, *clock);
}

}  // namespace lumenwick::database

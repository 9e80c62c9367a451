#include "core/database/instant_texts.hpp"

#include <chrono>
#include <string>

#include "core/util/time_text.hpp"

namespace lumenwick::database {

namespace {

constexpr auto kTextBefore = std::chrono::hours(40);  // an instant up to this far after D
constexpr auto kTextAfter = std::chrono::hours(15);   // and up to this far before it
constexpr auto kZoneReach = std::chrono::hours(17);   // beyond every zone's offset from UTC

using std::chrono::sys_days;
using std::chrono::sys_seconds;

// The first instant of the local date `date` by the zone's rules (a day may last 23 or 25
// hours), to the second: local dates only grow with time, so a search between the widest
// offsets finds it.
sys_seconds local_day_start(util::Date date) {
  sys_seconds low = sys_days(date) - kZoneReach;   // still on an earlier local date
  sys_seconds high = sys_days(date) + kZoneReach;  // already on this one or later
  while (high - low > std::chrono::seconds(1)) {
    const sys_seconds mid = low + (high - low) / 2;
    if (util::local_date(util::Instant(mid)) < date)
      low = mid;
    else
      high = mid;
  }
  return high;
}

// SQLite reads the zone's rules of the instant's own year only from 1970-01-01 to
// 2038-01-18 and those of a stand-in year outside it; there the range falls back on dates
// alone, with a day's room for any difference between the two years' rules.
bool zone_rules_agree(util::Date first, util::Date last) {
  using namespace std::chrono;
  return sys_days(first) >= sys_days(1970y / January / 4) &&
         sys_days(last) <= sys_days(2038y / January / 14);
}

// The bound text of a date: a date outside the four-digit years sorts before or after all of
// them.
std::string bound_text(sys_days day) {
  const util::Date date{day};
  if (date.year() < std::chrono::year(0)) return "";
  if (date.year() > std::chrono::year(9999)) return "\x7f";
  return util::format_date(date);
}

}  // namespace

TextRange instant_texts(util::Date first, util::Date last) {
  using std::chrono::days;
  using std::chrono::floor;
  if (!first.ok() || !last.ok()) return {"", "\x7f"};  // every text: the date tests decide
  if (first > last) return {"\x7f", ""};
  if (!zone_rules_agree(first, last)) {
    const auto reach = floor<days>(kZoneReach + kTextBefore) + days(2);
    return {bound_text(sys_days(first) - reach), bound_text(sys_days(last) + reach + days(1))};
  }
  const sys_seconds start = local_day_start(first);
  const sys_seconds end = local_day_start(util::Date{sys_days(last) + days(1)});
  return {bound_text(floor<days>(start - kTextBefore)),
          bound_text(floor<days>(end + kTextAfter) + days(1))};
}

}  // namespace lumenwick::database

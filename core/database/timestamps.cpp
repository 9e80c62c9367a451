#include "core/database/timestamps.hpp"

#include "core/util/time_text.hpp"

namespace lumenwick::database {

std::optional<util::Instant> parse_ts_lenient(std::string_view text) {
  if (const auto instant = util::parse_instant(text)) return *instant;

  // "YYYY-MM-DD hh:mm:ss" exactly: the date and the time split at the one blank.
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  const auto date = util::parse_date(text.substr(0, 10));
  const auto time = util::parse_hms(text.substr(11));
  if (!date || !time) return std::nullopt;
  const int year = static_cast<int>(date->year());
  if (year < util::kFirstInstantYear || year > util::kLastInstantYear) return std::nullopt;
  return util::Instant{std::chrono::sys_days{*date}} + time->since_midnight();
}

}  // namespace lumenwick::database

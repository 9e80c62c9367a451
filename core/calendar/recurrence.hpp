#pragma once

// The start times a recurrence rule names, walked on the series' own wall clock, in ascending
// order, from DTSTART on, as the rule's periods give them: weeks begin on WKST, week 1 is the
// first with at least four days of its year, BYSETPOS picks within each period. DTSTART is
// always the first, whether or not the rule names it.
// COUNT, UNTIL and exclusions are the caller's, because they compare instants, which only the
// series' zone knows.
//
// The walk's own work is bounded: every candidate time it looks at is charged to the series
// and to the feed, days and hours the rule refuses are stepped over whole, and a rule that
// names no time at all is found before the walk begins.

#include <libical/ical.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumenwick::calendar {

inline constexpr std::int64_t kMaxSeriesCandidates = 1'000'000;  // times one series may try
inline constexpr std::int64_t kMaxFeedCandidates = 10'000'000;   // times a whole feed may try

// Why a walk gave no further time.
enum class WalkStop { None, Done, SeriesBudget, FeedBudget };

class RuleWalk {
 public:
  // None when the rule cannot be walked from this start (a sub-daily rule on a date).
  static std::optional<RuleWalk> make(const icalrecurrencetype& rule,
                                      std::chrono::local_seconds start, bool is_date);

  // The next start time, or none once the periods pass `end` or a budget is spent (`stop`
  // says which). `feed_left` is the feed's budget, shared by all its series.
  std::optional<std::chrono::local_seconds> next(std::chrono::local_seconds end,
                                                 std::int64_t& feed_left);
  WalkStop stop() const { return m_stop; }

  enum class Freq { Secondly, Minutely, Hourly, Daily, Weekly, Monthly, Yearly };
  struct WeekDay {
    int weekday = 0;  // 0 Sunday … 6 Saturday
    int nth = 0;      // 0: every one
  };
  struct Parts {
    Freq freq = Freq::Daily;
    std::int64_t interval = 1;
    int week_start = 1;  // Monday
    std::vector<int> months, month_days, year_days, week_numbers, hours, minutes, seconds,
        set_positions;
    std::vector<WeekDay> days;
  };

 private:
  RuleWalk() = default;

  // The times the rule itself names, DTSTART among them only when it does.
  std::optional<std::chrono::local_seconds> next_named(std::chrono::local_seconds end,
                                                       std::int64_t& feed_left);
  bool charge(std::int64_t amount, std::int64_t& feed_left);
  bool names_some_time(std::int64_t& feed_left);
  // The candidates of the coarse period `index` (a year, month, week or day), sorted, BYSETPOS
  // applied; `cost` grows by the days and times looked at.
  std::vector<std::chrono::local_seconds> period(std::int64_t index, std::int64_t& cost) const;
  std::chrono::local_days period_first_day(std::int64_t index) const;
  void fill_coarse(std::chrono::local_seconds end, std::int64_t& feed_left);
  void fill_fine(std::chrono::local_seconds end, std::int64_t& feed_left);
  std::vector<std::chrono::local_seconds> select(std::vector<std::chrono::local_seconds> set) const;

  Parts m_parts;
  bool m_is_date = false;
  std::chrono::local_seconds m_start{};
  std::vector<int> m_times;              // seconds into the day each coarse period's days take
  std::int64_t m_step_seconds = 0;       // sub-daily rules: one period's length
  std::chrono::local_seconds m_first{};  // sub-daily rules: the first period's start
  std::int64_t m_index = 0;              // the next period to look at
  std::vector<std::chrono::local_seconds> m_pending;
  std::size_t m_pending_at = 0;
  std::int64_t m_series_left = kMaxSeriesCandidates;
  bool m_checked = false;
  bool m_start_given = false;
  WalkStop m_stop = WalkStop::None;
};

}  // namespace lumenwick::calendar

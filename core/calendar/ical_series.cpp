#include "core/calendar/ical_series.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "core/calendar/ical.hpp"
#include "core/calendar/recurrence.hpp"
#include "core/util/text.hpp"

namespace lumenwick::calendar::ical {

using std::chrono::days;
using std::chrono::local_seconds;
using std::chrono::seconds;

namespace {

// What an EXDATE value excludes: an exact instant, or every instance on a wall-clock date.
struct Exclusions {
  std::unordered_set<std::int64_t> instants;
  std::unordered_set<std::int64_t> dates;  // days since 1970 of the series' wall clock
};

// None when a value does not read. A value without zone or "Z" is on the series' own clock.
std::optional<Exclusions> read_exclusions(const std::vector<std::string>& lines, Zones& zones,
                                          const Frame& series) {
  Exclusions out;
  for (const std::string& line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string_view head = std::string_view(line).substr(0, colon);
    std::string_view values = std::string_view(line).substr(colon + 1);
    const Frame* frame = &series;
    if (const auto tz = head.find(";TZID="); tz != std::string_view::npos) {
      frame = &zones.frame(std::string(head.substr(tz + 6)));
    }
    while (true) {
      const auto comma = values.find(',');
      const std::string_view value = util::trim_white_space(values.substr(0, comma));
      if (value.size() == 8) {
        const auto date = read_date(value);
        if (!date) return std::nullopt;
        out.dates.insert(std::chrono::floor<days>(date->time_since_epoch()).count());
      } else if (value.ends_with('Z')) {
        const auto local = read_date_time(value.substr(0, value.size() - 1));
        if (!local) return std::nullopt;
        out.instants.insert(epoch_seconds(as_utc(*local)));
      } else {
        const auto local = read_date_time(value);
        if (!local) return std::nullopt;
        if (const auto instant = frame->read(*local)) out.instants.insert(epoch_seconds(*instant));
      }
      if (comma == std::string_view::npos) break;
      values.remove_prefix(comma + 1);
    }
  }
  return out;
}

struct Series {
  std::string uid;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  TimeValue start;
  EventTime start_time;
  const Frame* frame = nullptr;  // the clock the series is walked on
  std::int64_t length_seconds = 3600;
  std::optional<DurationValue> duration;  // DURATION without DTEND, in place of length_seconds
};

// The instant of a rule's instance on the series' clock. The series' own start is the one it
// was read as, so a DTSTART written into a skipped hour stays the first instance; any other
// reading the zone skips is no instance.
std::optional<util::Instant> instance_start(const Series& series, local_seconds wall) {
  if (series.start.form == TimeForm::Date) return as_utc(wall);  // dates stay at midnight UTC
  if (wall == series.start.local) return series.start_time.instant;
  return series.frame->to_utc(wall);
}

// The wall clock of a series' instance, as its EXDATE dates and its DURATION days count.
local_seconds series_wall(const Series& series, util::Instant instant) {
  if (series.start.form == TimeForm::Date) return as_wall(instant);
  return series.frame->to_wall(instant);
}

// An instance's end: DTEND's length, exact for every instance; or DURATION's days as calendar
// days on the series' clock (23 or 25 hours across a clock change) and then its exact hours
// and minutes. None past what a time can hold.
std::optional<util::Instant> instance_end(const Series& series, util::Instant start) {
  if (!series.duration) return add_checked(start, series.length_seconds);
  const DurationValue& duration = *series.duration;
  if (duration.total_minutes > INT64_MAX / 60) return std::nullopt;
  if (!add_checked(start, duration.total_minutes * 60)) return std::nullopt;
  util::Instant after_days = start;
  if (duration.days > 0) {
    const local_seconds wall = series_wall(series, start) + days(duration.days);
    if (std::chrono::year_month_day{std::chrono::floor<days>(wall)}.year() >
        std::chrono::year{kLastYear})
      return std::nullopt;
    const auto read = series.start.form == TimeForm::Date ? as_utc(wall) : series.frame->read(wall);
    if (!read) return std::nullopt;
    after_days = *read;
  }
  return add_checked(after_days, duration.minutes * 60);
}

// Where UNTIL ends a series. A UTC end bounds the start instants, wherever the series' clock
// repeats or skips an hour; a date series ends on a date (a UTC end by its UTC date, as dates
// are stored); a date end of a timed series takes in the whole of that day; a floating end is
// read on the series' own wall clock.
class Until {
 public:
  static Until of(const icalrecurrencetype& rule, bool is_date) {
    Until out;
    if (icaltime_is_null_time(rule.until) || rule.until.year > kLastYear) return out;
    if (rule.until.year < kFirstYear) {  // over long before any window
      out.m_kind = Kind::Everything;
      return out;
    }
    const local_seconds reading = from_wall_clock(rule.until);
    if (is_date) {
      out.m_kind = Kind::Wall;
      out.m_wall = std::chrono::floor<days>(reading);
    } else if (rule.until.is_date) {
      out.m_kind = Kind::Wall;
      out.m_wall = reading + days(1) - seconds(1);
    } else if (icaltime_is_utc(rule.until)) {
      out.m_kind = Kind::Instant;
      out.m_instant = as_utc(reading);
    } else {
      out.m_kind = Kind::Wall;
      out.m_wall = reading;
    }
    return out;
  }

  // Whether a start (its wall clock, and its instant unless the zone skips it) lies past it.
  bool past(local_seconds wall, std::optional<util::Instant> instant) const {
    switch (m_kind) {
      case Kind::None:
        return false;
      case Kind::Everything:
        return true;
      case Kind::Instant:
        return instant && *instant > m_instant;
      case Kind::Wall:
        return wall > m_wall;
    }
    return false;
  }

 private:
  enum class Kind { None, Everything, Instant, Wall };
  Kind m_kind = Kind::None;
  util::Instant m_instant{};
  local_seconds m_wall{};
};

util::Error walk_budget_error(WalkStop stop) {
  return stop == WalkStop::SeriesBudget ? too_many_series_candidates() : too_many_feed_candidates();
}

// The instants of the series' instances, at most kMaxInstances counted from the start, up to
// the first past the window; none when the expansion refuses, an error at a cap. COUNT counts
// the instances that exist (not a local time the zone skips), excluded ones included.
util::Result<std::optional<std::vector<util::Instant>>> expand(
    const Series& series, std::string_view rule_text, const std::vector<std::string>& exdate_lines,
    const Window& window, Zones& zones, std::int64_t& feed_candidates) {
  using Out = std::optional<std::vector<util::Instant>>;
  icalerror_clear_errno();
  const icalrecurrencetype rule = icalrecurrencetype_from_string(std::string(rule_text).c_str());
  if (icalerrno != ICAL_NO_ERROR || rule.freq == ICAL_NO_RECURRENCE) {
    icalerror_clear_errno();
    return Out{};
  }
  icalerror_clear_errno();
  const auto exclusions = read_exclusions(exdate_lines, zones, *series.frame);
  if (!exclusions) return Out{};

  const bool is_date = series.start.form == TimeForm::Date;
  auto walk = RuleWalk::make(rule, series.start.local, is_date);
  if (!walk) return Out{};
  const Until until = Until::of(rule, is_date);
  // The walk ends by itself after the window; two days spare cover any zone offset.
  const local_seconds walk_end = as_wall(window.last) + days(2);
  std::vector<util::Instant> instants;
  int counted = 0;
  int existing = 0;
  int steps = 0;
  while (counted < kMaxInstances) {
    const auto next = walk->next(walk_end, feed_candidates);
    if (!next) {
      if (walk->stop() != WalkStop::Done) return std::unexpected(walk_budget_error(walk->stop()));
      break;
    }
    if (++steps > kMaxRuleSteps) return std::unexpected(too_many_steps());
    const local_seconds wall = *next;
    // Dates stay at midnight UTC, as they are stored.
    const std::optional<util::Instant> instant = instance_start(series, wall);
    if (until.past(wall, instant)) break;
    if (!instant) continue;  // a local time the zone skips is no instance
    if (rule.count > 0 && ++existing > rule.count) break;
    if (exclusions->instants.contains(epoch_seconds(*instant))) continue;
    if (exclusions->dates.contains(std::chrono::floor<days>(wall.time_since_epoch()).count()))
      continue;
    ++counted;
    if (*instant > window.last) break;
    instants.push_back(*instant);
  }
  return Out{std::move(instants)};
}

// A reading a series may still move to: the years a time holds, with room for any zone.
bool within_years(local_seconds wall) {
  const auto year = std::chrono::year_month_day{std::chrono::floor<days>(wall)}.year();
  return year >= std::chrono::year{kFirstYear} && year <= std::chrono::year{kLastYear};
}

// A series' length: DTEND's, else DURATION's, else an hour.
void read_series_length(icalcomponent* event, Series& series, Zones& zones) {
  if (const auto end = parse_datetime(first(event, ICAL_DTEND_PROPERTY), zones)) {
    series.length_seconds = epoch_seconds(end->instant) - epoch_seconds(series.start_time.instant);
  } else if (const auto duration = value_text(first(event, ICAL_DURATION_PROPERTY))) {
    series.duration = read_duration(*duration);
  }
}

// One instance of a series: where its rule or an RDATE puts it, and an RDATE period's own
// length.
struct Instance {
  util::Instant start{};
  std::optional<std::int64_t> length_seconds;
};

// One RDATE date or date-time, on the clocks EXDATE's values are read on: with TZID in that
// zone, with "Z" in UTC, else on the series' clock. A date series takes the value's date; a
// timed series takes a date at the time of day the series starts.
std::optional<util::Instant> read_rdate_time(std::string_view value, const Frame& frame,
                                             const Series& series) {
  value = util::trim_white_space(value);
  const bool is_date = value.size() == 8;
  const bool is_utc = !is_date && value.ends_with('Z');
  const auto local = is_date  ? read_date(value)
                     : is_utc ? read_date_time(value.substr(0, value.size() - 1))
                              : read_date_time(value);
  if (!local) return std::nullopt;
  if (series.start.form == TimeForm::Date) return as_utc(std::chrono::floor<days>(*local));
  if (is_date) {
    const local_seconds day_start = std::chrono::floor<days>(series.start.local);
    return series.frame->read(*local + (series.start.local - day_start));
  }
  if (is_utc) return as_utc(*local);
  return frame.read(*local);
}

// The instances the event's RDATE values add. A period ("start/end" or "start/duration")
// gives a timed instance its own length; a value that does not read adds nothing.
std::vector<Instance> read_rdates(icalcomponent* event, const Series& series, Zones& zones) {
  std::vector<Instance> out;
  for (icalproperty* p = first(event, ICAL_RDATE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
    const auto text = value_text(p);
    if (!text) continue;
    const auto tzid = parameter(p, "TZID");
    const Frame& frame = tzid ? zones.frame(*tzid) : *series.frame;
    std::string_view values = *text;
    while (!values.empty()) {
      const auto comma = values.find(',');
      const std::string_view value = values.substr(0, comma);
      values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
      const auto slash = value.find('/');
      const auto start = read_rdate_time(value.substr(0, slash), frame, series);
      if (!start) continue;
      Instance instance{*start, std::nullopt};
      if (slash != std::string_view::npos && series.start.form != TimeForm::Date) {
        const std::string_view end_text = util::trim_white_space(value.substr(slash + 1));
        if (end_text.starts_with('P')) {
          if (const auto d = read_duration(end_text); d && d->total_minutes <= INT64_MAX / 60)
            instance.length_seconds = d->total_minutes * 60;
        } else if (const auto end = read_rdate_time(end_text, frame, series)) {
          instance.length_seconds = epoch_seconds(*end) - epoch_seconds(*start);
        }
      }
      out.push_back(instance);
    }
  }
  return out;
}

bool excluded(const Exclusions& exclusions, const Series& series, util::Instant instant) {
  return exclusions.instants.contains(epoch_seconds(instant)) ||
         exclusions.dates.contains(
             std::chrono::floor<days>(series_wall(series, instant).time_since_epoch()).count());
}

// The recurrence set: the rule's instances (the start alone without a rule) and the RDATE ones,
// less what EXDATE takes away, each once, in time order, up to the window's end and at most
// kMaxInstances from the start. COUNT has bounded the rule's alone.
std::vector<Instance> recurrence_set(const std::vector<util::Instant>& rule_instants,
                                     const std::vector<Instance>& extra,
                                     const Exclusions& exclusions, const Series& series,
                                     const Window& window) {
  std::vector<Instance> out;
  out.reserve(rule_instants.size() + extra.size());
  for (const util::Instant instant : rule_instants) {
    if (!excluded(exclusions, series, instant)) out.push_back(Instance{instant, std::nullopt});
  }
  for (const Instance& instance : extra) {
    if (instance.start <= window.last && !excluded(exclusions, series, instance.start))
      out.push_back(instance);
  }
  // A start both name is one instance, the rule's.
  std::ranges::stable_sort(out, {}, &Instance::start);
  const auto duplicates = std::ranges::unique(out, {}, &Instance::start);
  out.erase(duplicates.begin(), duplicates.end());
  if (out.size() > static_cast<std::size_t>(kMaxInstances)) out.resize(kMaxInstances);
  return out;
}

}  // namespace

void note_future_change(FutureChanges& changes, icalcomponent* event, const std::string& uid,
                        util::Instant from, const util::Uuid& source_id, Zones& zones) {
  const auto range = parameter(first(event, ICAL_RECURRENCEID_PROPERTY), "RANGE");
  if (!range || !util::ascii_iequals(util::trim_white_space(*range), "THISANDFUTURE")) return;
  FutureChange change{from, std::nullopt};
  if (!cancelled(event)) {
    change.changed = parse_event(event, source_id, zones);
    if (!change.changed) return;  // nothing to move the later instances to
  }
  changes[uid].push_back(std::move(change));
}

namespace {

// The latest change before an instance, of a series' changes in time order.
const FutureChange* change_before(const std::vector<FutureChange>* changes, util::Instant start) {
  if (changes == nullptr) return nullptr;
  const auto after = std::ranges::lower_bound(*changes, start, {}, &FutureChange::from);
  return after == changes->begin() ? nullptr : &*std::prev(after);
}

// The record of one instance, kept by its own start in the window: as the series gives it, or
// as the latest change to an earlier instance and every later one has it, moved by the same
// time on the series' wall clock (a day stays a day across a clock change), with the changed
// instance's length, title, description and location. None when that change cancels it.
std::optional<models::ExternalEvent> instance_record(const Series& series, const Instance& instance,
                                                     const FutureChange* change,
                                                     const Window& window,
                                                     const util::Uuid& source_id) {
  const auto uid = [&] { return series.uid + "_" + std::to_string(epoch_seconds(instance.start)); };
  if (change == nullptr) {
    if (!window.contains(instance.start)) return std::nullopt;
    const auto end = instance.length_seconds ? add_checked(instance.start, *instance.length_seconds)
                                             : instance_end(series, instance.start);
    if (!end) return std::nullopt;
    return make_record(source_id, uid(), series.title, series.description, series.location,
                       instance.start, *end, series.start_time.all_day);
  }
  if (!change->changed) return std::nullopt;
  const models::ExternalEvent& changed = *change->changed;
  const seconds shift = series_wall(series, changed.start_time) - series_wall(series, change->from);
  const local_seconds wall = series_wall(series, instance.start) + shift;
  if (!within_years(wall)) return std::nullopt;
  const auto start = series.start.form == TimeForm::Date ? as_utc(wall) : series.frame->read(wall);
  if (!start || !window.contains(*start)) return std::nullopt;
  const auto end =
      add_checked(*start, epoch_seconds(changed.end_time) - epoch_seconds(changed.start_time));
  if (!end) return std::nullopt;
  return make_record(source_id, uid(), changed.title, changed.description, changed.location, *start,
                     *end, changed.all_day);
}

}  // namespace

util::Result<void> expand_series(icalcomponent* event, const util::Uuid& source_id,
                                 const Window& window,
                                 const std::unordered_set<std::string>& replaced,
                                 const FutureChanges& future, Zones& zones,
                                 std::int64_t& feed_candidates, Sink& out) {
  Series series;
  const auto uid = text_property(event, ICAL_UID_PROPERTY, "UID");
  if (!uid) return {};
  series.uid = *uid;
  series.title = text_property(event, ICAL_SUMMARY_PROPERTY, "SUMMARY").value_or("Untitled Event");
  series.description = text_property(event, ICAL_DESCRIPTION_PROPERTY, "DESCRIPTION");
  series.location = text_property(event, ICAL_LOCATION_PROPERTY, "LOCATION");
  icalproperty* dtstart = first(event, ICAL_DTSTART_PROPERTY);
  const auto start_value = read_time_value(dtstart);
  const auto start = parse_datetime(dtstart, zones);
  if (!start_value || !start) return {};
  series.start = *start_value;
  series.start_time = *start;
  series.frame = &frame_of(series.start, zones);
  read_series_length(event, series, zones);

  std::vector<std::string> exdate_lines;
  for (icalproperty* p = first(event, ICAL_EXDATE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
    collect_exdate_lines(exdate_lines, p);
  }
  const auto rule_text = value_text(first(event, ICAL_RRULE_PROPERTY));
  const bool readable_exdates = !reader_refused(event, "EXDATE");
  std::optional<std::vector<util::Instant>> instants;
  if (rule_text && readable_exdates) {
    LW_TRY_ASSIGN(auto expanded,
                  expand(series, *rule_text, exdate_lines, window, zones, feed_candidates));
    instants = std::move(expanded);
  } else if (!rule_text && !reader_refused(event, "RRULE") && readable_exdates) {
    instants = std::vector<util::Instant>{start->instant};  // RDATE without a rule
  }
  const auto exclusions =
      instants ? read_exclusions(exdate_lines, zones, *series.frame) : std::nullopt;
  if (!instants || !exclusions) {
    // Refused: the event once, as if it did not recur.
    const auto end = instance_end(series, start->instant);
    if (end && window.contains(start->instant)) {
      return out.add(make_record(source_id, series.uid, series.title, series.description,
                                 series.location, start->instant, *end, start->all_day));
    }
    return {};
  }
  const auto changes = future.find(series.uid);
  for (const Instance& instance :
       recurrence_set(*instants, read_rdates(event, series, zones), *exclusions, series, window)) {
    if (replaced.contains(pair_key(series.uid, epoch_seconds(instance.start)))) continue;
    auto record = instance_record(
        series, instance,
        change_before(changes == future.end() ? nullptr : &changes->second, instance.start), window,
        source_id);
    if (!record) continue;
    if (auto added = out.add(std::move(*record)); !added) return added;
  }
  return {};
}

}  // namespace lumenwick::calendar::ical

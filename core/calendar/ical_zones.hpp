#pragma once

// The clocks a feed's readings are on: the device's wall clock, a zone of the zone database,
// a feed's own VTIMEZONE or a fixed offset, each TZID resolved once per feed.

#include <libical/ical.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/util/clock.hpp"

namespace date {
class time_zone;
}

namespace lumenwick::calendar::ical {

// A wall-clock reading taken as if it were UTC, and back.
inline util::Instant as_utc(std::chrono::local_seconds local) {
  return util::Instant{
      std::chrono::duration_cast<util::Instant::duration>(local.time_since_epoch())};
}

inline std::chrono::local_seconds as_wall(util::Instant instant) {
  return std::chrono::local_seconds{
      std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch())};
}

inline std::int64_t epoch_seconds(util::Instant instant) {
  return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

// A reading as the reader's time fields hold it, and back.
icaltimetype wall_clock_time(std::chrono::local_seconds local, bool is_date);
std::chrono::local_seconds from_wall_clock(const icaltimetype& t);

// The zone database's zone of that name; none for an empty, overlong or unknown name.
const date::time_zone* find_zone(std::string_view tzid);

// A TZID by its name alone: the zone database, a Windows name, a registry prefix before a
// zone database name; none for a name none of them knows.
const date::time_zone* named_zone(std::string_view tzid);

// The offset of a name the zone database lacks that feeds still use.
std::optional<int> fixed_offset_minutes(std::string_view tzid);

// The clock a wall-clock reading is taken on.
class Frame {
 public:
  static Frame utc() { return Frame{}; }
  static Frame of(const date::time_zone* zone) {
    Frame f;
    f.m_zone = zone;
    return f;
  }
  static Frame of(icaltimezone* feed) {
    Frame f;
    f.m_feed = feed;
    return f;
  }
  static Frame fixed(int minutes) {
    Frame f;
    f.m_fixed = std::chrono::seconds(std::int64_t{minutes} * 60);
    return f;
  }

  // The instant of a reading: none for a skipped one, the earlier of a repeated one.
  std::optional<util::Instant> to_utc(std::chrono::local_seconds local) const;

  // A reading written in a feed (DTSTART, DTEND, RDATE, EXDATE, RECURRENCE-ID), as RFC 5545
  // reads it: a skipped one on the offset from before the gap, so it lands as far past the
  // change as it was written into the gap; a repeated one the earlier. Only a rule's own
  // instances in a gap do not exist (to_utc).
  std::optional<util::Instant> read(std::chrono::local_seconds local) const;

  // The wall clock at an instant.
  std::chrono::local_seconds to_wall(util::Instant instant) const;

 private:
  // A feed's zone is expanded by the reader from its first rule up to the year asked for;
  // readings far from any window need no exact answer.
  static bool feed_range(std::chrono::local_seconds local);

  std::chrono::seconds feed_offset(util::Instant instant) const;

  const date::time_zone* m_zone = nullptr;
  icaltimezone* m_feed = nullptr;
  std::chrono::seconds m_fixed{0};
};

// Resolves each TZID once per feed.
class Zones {
 public:
  Zones(std::vector<icalcomponent*> calendars, const date::time_zone* local)
      : m_calendars(std::move(calendars)), m_local(local ? Frame::of(local) : Frame::utc()) {}

  const Frame& local() const { return m_local; }

  const Frame& frame(const std::string& tzid) {
    if (const auto found = m_frames.find(tzid); found != m_frames.end()) return found->second;
    return m_frames.emplace(tzid, resolve(tzid)).first->second;
  }

 private:
  Frame resolve(const std::string& tzid);

  std::vector<icalcomponent*> m_calendars;
  Frame m_local;
  std::unordered_map<std::string, Frame> m_frames;
  int m_logged = 0;
};

}  // namespace lumenwick::calendar::ical

/*
 * Parses a feed with libical and walks its events twice. The first pass collects which instances
 * of a series are replaced and which changes apply to later ones, because a replacement may stand
 * before or after its series in the document. The second pass builds the records, sending single
 * events and replacements through parse_event() and series through expand_series(), all into one
 * Sink. Any cap that is reached fails the whole parse, so no partial list is returned.
 */
#include "core/calendar/ical.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/calendar/ical_reader.hpp"
#include "core/calendar/ical_series.hpp"
#include "core/calendar/ical_zones.hpp"
#include "core/calendar/recurrence.hpp"

namespace lumenwick::calendar {

using ical::cancelled;
using ical::epoch_seconds;
using ical::expand_series;
using ical::first;
using ical::FutureChange;
using ical::FutureChanges;
using ical::note_future_change;
using ical::pair_key;
using ical::parameter;
using ical::parse_event;
using ical::reader_refused;
using ical::recurrence_id_utc;
using ical::shape_of;
using ical::Sink;
using ical::text_property;
using ical::TextShape;
using ical::too_long_line;
using ical::too_much_memory;
using ical::value_text;
using ical::Window;
using ical::Zones;

namespace {

// Lets unique_ptr free the whole component tree on every return path.
struct FreeComponent {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};

}  // namespace

// The TZID is kept in the line because the values are local times that mean nothing without their
// zone.
void collect_exdate_lines(std::vector<std::string>& lines, icalproperty* property) {
  const auto value = value_text(property);
  if (!value || value->empty()) return;
  if (const auto tzid = parameter(property, "TZID")) {
    lines.push_back("EXDATE;TZID=" + *tzid + ":" + *value);
  } else {
    lines.push_back("EXDATE:" + *value);
  }
}

util::Result<std::vector<models::ExternalEvent>> parse_ical_events(std::string_view text,
                                                                   const util::Uuid& source_id,
                                                                   const ParseEnv& env) {
  // The reader stops at a NUL; what follows one is not part of the calendar.
  text = text.substr(0, text.find('\0'));
  // Measured on the raw text so that an oversized feed is turned away before libical builds a tree
  // from it.
  const TextShape shape = shape_of(text);
  if (shape.longest_line > kMaxLineBytes) return std::unexpected(too_long_line());
  if (shape.tree_bytes > kMaxWorkingBytes) return std::unexpected(too_much_memory());

  const std::string owned(text);
  std::unique_ptr<icalcomponent, FreeComponent> root(icalparser_parse_string(owned.c_str()));
  // libical keeps its error state outside the tree, so it is cleared to keep this parse's errors
  // from showing up in later calls.
  icalerror_clear_errno();
  if (!root) {
    return std::unexpected(util::Error{"Failed to parse iCal data: no calendar data found"});
  }
  std::vector<icalcomponent*> calendars;
  // The root is the calendar itself when the text holds just one; several come back under a
  // wrapper component.
  if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
    calendars.push_back(root.get());
  } else {
    for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
      calendars.push_back(c);
    }
  }
  if (calendars.empty()) {
    return std::unexpected(util::Error{"Failed to parse iCal data: no VCALENDAR component found"});
  }
  // These pointers borrow from root, which must outlive them. Collecting them first gives both
  // passes the same document order.
  std::vector<icalcomponent*> events;
  for (icalcomponent* calendar : calendars) {
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         e != nullptr; e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      events.push_back(e);
    }
  }

  const Window window{env.now - kWindowBack, env.now + kWindowAhead};
  Zones zones(calendars, env.local_zone);

  // Pass one: which instances are replaced, cancelled replacements included.
  std::unordered_set<std::string> replaced;
  FutureChanges future;
  for (icalcomponent* event : events) {
    const auto uid = text_property(event, ICAL_UID_PROPERTY, "UID");
    const auto recurrence = recurrence_id_utc(event, zones);
    if (uid && recurrence) {
      // Keyed by UID and original start, not the new start, so the series can recognise the
      // instance it must leave out.
      replaced.insert(pair_key(*uid, epoch_seconds(*recurrence)));
      note_future_change(future, event, *uid, *recurrence, source_id, zones);
    }
  }
  // Orders each series' changes by the instance they start from; stable, so changes from the same
  // instance keep document order.
  for (auto& [uid, changes] : future) std::ranges::stable_sort(changes, {}, &FutureChange::from);

  // Starts from the tree's estimate, since kMaxWorkingBytes covers the tree and the records
  // together.
  Sink out(shape.tree_bytes);
  std::int64_t feed_candidates = kMaxFeedCandidates;  // what every series' walk may still try
  for (icalcomponent* event : events) {
    // Skipped only now: pass one has already noted a cancelled replacement, so its instance
    // disappears from the series too.
    if (cancelled(event)) continue;
    util::Result<void> kept;
    if (const auto recurrence = recurrence_id_utc(event, zones)) {
      if (auto record = parse_event(event, source_id, zones)) {
        // The suffix keeps instances of one series apart: UID "abc" replacing 2024-01-01 00:00 UTC
        // becomes "abc_1704067200".
        record->uid += "_" + std::to_string(epoch_seconds(*recurrence));
        // The replacement's own start decides, so an instance moved out of the window is dropped.
        // `kept` then stays a success, as it does when no record could be read.
        if (window.contains(record->start_time)) kept = out.add(std::move(*record));
      }
    } else if (first(event, ICAL_RRULE_PROPERTY) == nullptr && !reader_refused(event, "RRULE") &&
               first(event, ICAL_RDATE_PROPERTY) == nullptr) {
      if (auto record = parse_event(event, source_id, zones)) {
        if (window.contains(record->start_time)) kept = out.add(std::move(*record));
      }
    } else {
      // A series whose RRULE the reader refused also comes here instead of passing for a single
      // event. feed_candidates is shared by all series of the feed.
      kept = expand_series(event, source_id, window, replaced, future, zones, feed_candidates, out);
    }
    if (!kept) {
      icalerror_clear_errno();
      return std::unexpected(kept.error());
    }
  }
  icalerror_clear_errno();
  return out.take();
}

}  // namespace lumenwick::calendar

// The iCalendar reader: any text is read into events or refused with an error, never more
// events than the feed cap, each starting inside the window, with the device's zone west of UTC.

#include "core/calendar/ical.hpp"

#include <date/tz.h>

#include "core/util/time_text.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using namespace lumenwick;

const util::Uuid kSource = *util::parse_uuid("6f1c1d2e-0000-4000-8000-00000000abcd");
const util::Instant kNow = *util::parse_instant("2025-03-10T12:00:00Z");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const date::time_zone* const local = date::locate_zone("America/New_York");
  const auto events =
      calendar::parse_ical_events(fuzz::as_text(data, size), kSource, {kNow, local});
  if (!events) {
    fuzz::require(!events.error().message.empty(), "a refusal says why");
    return 0;
  }
  fuzz::require(events->size() <= calendar::kMaxFeedEvents, "the feed cap holds");
  for (const auto& event : *events) {
    fuzz::require(event.source_id == kSource, "events carry their source");
    fuzz::require(event.start_time >= kNow - calendar::kWindowBack &&
                      event.start_time <= kNow + calendar::kWindowAhead,
                  "events start inside the window");
  }
  return 0;
}

// The server-sent-events parser over a stream a server sends: the first byte picks where the
// rest is cut into pieces, and the events must not depend on those cuts.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/util/sse_parser.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using namespace lumenwick;

struct Outcome {
  std::vector<util::SseEvent> events;
  bool failed = false;
};

// Feeds the pieces of `stream` cut every `step` bytes (all of it at once for step 0).
Outcome parse(std::string_view stream, std::size_t step) {
  Outcome out;
  util::SseParser parser;
  if (step == 0) step = stream.size() + 1;
  for (std::size_t at = 0; at < stream.size() && !out.failed; at += step) {
    out.failed = !parser.feed(stream.substr(at, step), out.events).has_value();
  }
  if (!out.failed) out.failed = !parser.feed({}, out.events).has_value();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 17;
  const std::string_view stream = fuzz::as_text(data + 1, size - 1);
  const Outcome whole = parse(stream, 0);
  const Outcome pieces = parse(stream, step);
  fuzz::require(whole.failed == pieces.failed, "a stream fails however it is cut");
  fuzz::require(whole.events == pieces.events, "the events do not depend on the cuts");
  for (const auto& event : whole.events) {
    fuzz::require(event.data.size() <= util::kMaxSseBufferBytes, "an event fits the bound");
    fuzz::require(!event.type.empty(), "every event has a type");
  }
  return 0;
}

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/util/result.hpp"

// Watches the X display for the first page pixels of a program started after it: the first
// time a newly mapped top-level window shows the page's own background colour over most of
// it, or drawn content rather than a plain fill. The blank a window shows before its page
// (the toolkit's or the engine's default fill) counts as neither.
namespace lumenwick::bench {

// A connection that stays open for the whole run: an X server resets itself whenever its last
// client goes, which would otherwise happen between two timed starts and refuse the next
// connection while it lasts.
class DisplayHold {
 public:
  static util::Result<std::unique_ptr<DisplayHold>> open();
  ~DisplayHold();
  DisplayHold(const DisplayHold&) = delete;
  DisplayHold& operator=(const DisplayHold&) = delete;

 private:
  explicit DisplayHold(void* display) : m_display(display) {}
  void* m_display;
};

class PaintWatch {
 public:
  // Connects to $DISPLAY and starts listening for new windows; open it before starting the
  // program so that no window is missed. `page_background` is 0xRRGGBB.
  static util::Result<std::unique_ptr<PaintWatch>> open(std::uint32_t page_background);
  ~PaintWatch();
  PaintWatch(const PaintWatch&) = delete;
  PaintWatch& operator=(const PaintWatch&) = delete;

  // The moment a window mapped since open() first showed content; an error after `timeout`.
  util::Result<std::chrono::steady_clock::time_point> wait_for_content(
      std::chrono::milliseconds timeout);

 private:
  struct State;
  explicit PaintWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace lumenwick::bench

#include "bench/ipc/paint_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace lumenwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

// A window smaller than this is a helper (a client leader, an input window), not a page.
constexpr int kMinSide = 200;
// Every third pixel of every third row is read.
constexpr int kSampleStep = 3;
// Content: this share of the samples stands out from the window's most common colour, by
// more than kColourDistance in some channel. Anti-aliased text of one short line is enough.
constexpr double kContentShare = 0.001;
constexpr int kMinContentSamples = 20;
constexpr int kColourDistance = 24;
// The page's background: most samples within this of it in every channel. The toolkit's own
// fill can be a few steps from a light page background, so the match is close.
constexpr int kBackgroundDistance = 2;
constexpr double kBackgroundShare = 0.5;

bool apart(std::uint32_t a, std::uint32_t b, int distance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xff);
    const int y = static_cast<int>((b >> shift) & 0xff);
    if (std::abs(x - y) > distance) return true;
  }
  return false;
}

// Whether the window's current pixels are the page's: its background, or anything but a
// plain fill.
bool shows_page(Display* display, Window window, std::uint32_t page_background) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  std::vector<std::uint32_t> samples;
  samples.reserve(static_cast<std::size_t>(attributes.width / kSampleStep + 1) *
                  static_cast<std::size_t>(attributes.height / kSampleStep + 1));
  for (int y = 0; y < image->height; y += kSampleStep) {
    for (int x = 0; x < image->width; x += kSampleStep) {
      samples.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
    }
  }
  XDestroyImage(image);
  if (samples.empty()) return false;
  std::unordered_map<std::uint32_t, std::size_t> counts;
  std::uint32_t common = samples.front();
  std::size_t common_count = 0;
  for (std::uint32_t sample : samples) {
    const std::size_t count = ++counts[sample];
    if (count > common_count) {
      common = sample;
      common_count = count;
    }
  }
  std::size_t standing_out = 0;
  std::size_t background = 0;
  for (std::uint32_t sample : samples) {
    standing_out += apart(sample, common, kColourDistance) ? 1 : 0;
    background += apart(sample, page_background, kBackgroundDistance) ? 0 : 1;
  }
  const auto total = static_cast<double>(samples.size());
  if (static_cast<double>(background) >= kBackgroundShare * total) return true;
  return standing_out >= static_cast<std::size_t>(kMinContentSamples) &&
         static_cast<double>(standing_out) >= kContentShare * total;
}

}  // namespace

util::Result<std::unique_ptr<DisplayHold>> DisplayHold::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(util::Error{"cannot open the X display"});
  return std::unique_ptr<DisplayHold>(new DisplayHold(display));
}

DisplayHold::~DisplayHold() { XCloseDisplay(static_cast<Display*>(m_display)); }

struct PaintWatch::State {
  Display* display = nullptr;
  std::uint32_t page_background = 0;
  int damage_event = 0;
  std::unordered_map<Window, Damage> watched;
};

util::Result<std::unique_ptr<PaintWatch>> PaintWatch::open(std::uint32_t page_background) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(util::Error{"cannot open the X display"});
  int damage_event = 0;
  int damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    XCloseDisplay(display);
    return std::unexpected(util::Error{"the X server has no DAMAGE extension"});
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  auto state = std::make_unique<State>();
  state->display = display;
  state->damage_event = damage_event;
  state->page_background = page_background;
  return std::unique_ptr<PaintWatch>(new PaintWatch(std::move(state)));
}

PaintWatch::PaintWatch(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PaintWatch::~PaintWatch() {
  // The windows have mostly gone with their program; destroying their damage objects is
  // then an error that only the default handler would report, so the connection just closes.
  XCloseDisplay(m_state->display);
}

util::Result<Clock::time_point> PaintWatch::wait_for_content(std::chrono::milliseconds timeout) {
  Display* display = m_state->display;
  const auto deadline = Clock::now() + timeout;
  // Errors about windows that went away between an event and our request are expected.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  struct Restore {
    XErrorHandler handler;
    ~Restore() { XSetErrorHandler(handler); }
  } restore{previous};

  while (true) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) {
        const Window window = event.xmap.window;
        XWindowAttributes attributes;
        if (m_state->watched.contains(window) || event.xmap.override_redirect ||
            !XGetWindowAttributes(display, window, &attributes) || attributes.width < kMinSide ||
            attributes.height < kMinSide)
          continue;
        m_state->watched[window] = XDamageCreate(display, window, XDamageReportNonEmpty);
        if (shows_page(display, window, m_state->page_background)) return Clock::now();
      } else if (event.type == m_state->damage_event + XDamageNotify) {
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        // Taken now, as the damage reports it; the check below may read a later frame.
        const auto seen = Clock::now();
        XDamageSubtract(display, damage.damage, None, None);
        if (shows_page(display, damage.drawable, m_state->page_background)) return seen;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(util::Error{"no page pixels in time"});
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(std::min<long>(left.count(), 100)));
  }
}

}  // namespace lumenwick::bench

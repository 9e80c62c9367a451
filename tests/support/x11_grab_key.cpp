// Holds a key combination on the root window the way another program's global shortcut does,
// so a later grab of the same combination fails with BadAccess. Only the combination as given is
// grabbed, without lock-key variants.
// usage: lumenwick-x11-grab-key [ctrl|shift|alt|super]... KEYSYM   (e.g. ctrl space)
// Prints "ready" once the server has accepted the grab, then holds it until SIGTERM or SIGINT.

#include <X11/Xlib.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

namespace {

int g_error_code = Success;

int record_error(Display*, XErrorEvent* error) {
  g_error_code = error->error_code;
  return 0;
}

bool modifier_mask(const char* name, unsigned int& mask) {
  static constexpr struct {
    const char* name;
    unsigned int mask;
  } kModifiers[] = {
      {"ctrl", ControlMask}, {"shift", ShiftMask}, {"alt", Mod1Mask}, {"super", Mod4Mask}};
  for (const auto& modifier : kModifiers) {
    if (std::strcmp(name, modifier.name) == 0) {
      mask |= modifier.mask;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [ctrl|shift|alt|super]... KEYSYM\n", argv[0]);
    return 2;
  }
  unsigned int modifiers = 0;
  for (int i = 1; i < argc - 1; ++i) {
    if (!modifier_mask(argv[i], modifiers)) {
      std::fprintf(stderr, "not a modifier: %s\n", argv[i]);
      return 2;
    }
  }
  const KeySym keysym = XStringToKeysym(argv[argc - 1]);
  if (keysym == NoSymbol) {
    std::fprintf(stderr, "not a key: %s\n", argv[argc - 1]);
    return 2;
  }

  // Blocked before anything else runs, so a signal sent right after "ready" is never lost.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) {
    std::fprintf(stderr, "no key produces %s\n", argv[argc - 1]);
    XCloseDisplay(display);
    return 1;
  }
  // The grab's error arrives asynchronously; the sync makes it arrive before "ready".
  XSetErrorHandler(record_error);
  XGrabKey(display, keycode, modifiers, DefaultRootWindow(display), True, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  if (g_error_code != Success) {
    char text[256] = {};
    XGetErrorText(display, g_error_code, text, sizeof text);
    std::fprintf(stderr, "the grab failed: %s\n", text);
    XCloseDisplay(display);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  XCloseDisplay(display);
  return 0;
}

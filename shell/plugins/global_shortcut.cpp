#include "shell/plugins/global_shortcut.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumenwick::shell::plugins {
namespace {

constexpr std::string_view kNoDisplay = "no X11 display";

// The part of libX11 the facility uses, resolved from the library loaded at run time.
struct Xlib {
  decltype(&::XOpenDisplay) open_display = nullptr;
  decltype(&::XCloseDisplay) close_display = nullptr;
  decltype(&::XDefaultRootWindow) default_root_window = nullptr;
  decltype(&::XConnectionNumber) connection_number = nullptr;
  decltype(&::XPending) pending = nullptr;
  decltype(&::XNextEvent) next_event = nullptr;
  decltype(&::XGrabKey) grab_key = nullptr;
  decltype(&::XUngrabKey) ungrab_key = nullptr;
  decltype(&::XSync) sync = nullptr;
  decltype(&::XSetErrorHandler) set_error_handler = nullptr;
  decltype(&::XGetErrorText) get_error_text = nullptr;
  decltype(&::XGetModifierMapping) get_modifier_mapping = nullptr;
  decltype(&::XFreeModifiermap) free_modifiermap = nullptr;
  decltype(&::XkbGetMap) xkb_get_map = nullptr;
  decltype(&::XkbGetNames) xkb_get_names = nullptr;
  decltype(&::XkbFreeKeyboard) xkb_free_keyboard = nullptr;
  decltype(&::XkbKeycodeToKeysym) xkb_keycode_to_keysym = nullptr;

  // Null when the library or one of its functions is missing. The library stays loaded for the
  // process: other parts of the program may share it, and Xlib keeps global state.
  static std::optional<Xlib> load(const std::string& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    Xlib x;
    bool complete = true;
    auto bind = [&](auto& slot, const char* symbol) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, symbol));
      if (!slot) complete = false;
    };
    bind(x.open_display, "XOpenDisplay");
    bind(x.close_display, "XCloseDisplay");
    bind(x.default_root_window, "XDefaultRootWindow");
    bind(x.connection_number, "XConnectionNumber");
    bind(x.pending, "XPending");
    bind(x.next_event, "XNextEvent");
    bind(x.grab_key, "XGrabKey");
    bind(x.ungrab_key, "XUngrabKey");
    bind(x.sync, "XSync");
    bind(x.set_error_handler, "XSetErrorHandler");
    bind(x.get_error_text, "XGetErrorText");
    bind(x.get_modifier_mapping, "XGetModifierMapping");
    bind(x.free_modifiermap, "XFreeModifiermap");
    bind(x.xkb_get_map, "XkbGetMap");
    bind(x.xkb_get_names, "XkbGetNames");
    bind(x.xkb_free_keyboard, "XkbFreeKeyboard");
    bind(x.xkb_keycode_to_keysym, "XkbKeycodeToKeysym");
    if (!complete) return std::nullopt;
    return x;
  }
};

// Xlib's error handler is one for the whole process, shared with the toolkit's connection. It is
// replaced only around our own requests, and errors of other connections go on to the handler
// it replaced.
struct ErrorTrap {
  Display* display = nullptr;
  int error_code = 0;  // Success while nothing failed
  XErrorHandler previous = nullptr;
};
std::mutex g_trap_mutex;
ErrorTrap* g_trap = nullptr;

int trap_error(Display* display, XErrorEvent* error) {
  ErrorTrap* trap = g_trap;
  if (trap && display == trap->display) {
    if (trap->error_code == Success) trap->error_code = error->error_code;
    return 0;
  }
  if (trap && trap->previous) return trap->previous(display, error);
  return 0;
}

// The four-character XKB names of the physical keys, as in the evdev key map.
const char* xkb_key_name(Key key) {
  switch (key) {
    case Key::Space:
      return "SPCE";
    case Key::KeyF:
      return "AC04";
    case Key::KeyP:
      return "AD10";
    case Key::KeyT:
      return "AD05";
  }
  return "";
}

unsigned int x_modifiers(std::uint8_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

std::uint8_t from_x_modifiers(unsigned int mask) {
  std::uint8_t modifiers = 0;
  if (mask & ShiftMask) modifiers |= kShift;
  if (mask & ControlMask) modifiers |= kControl;
  if (mask & Mod1Mask) modifiers |= kAlt;
  if (mask & Mod4Mask) modifiers |= kSuper;
  return modifiers;
}

bool same_key_name(const char* a, const char* b) {
  return std::strncmp(a, b, XkbKeyNameLength) == 0;
}

}  // namespace

struct GlobalShortcuts::Impl {
  struct Grab {
    Shortcut shortcut;
    int keycode = 0;
    unsigned int modifiers = 0;  // X modifier bits without the lock keys
  };

  ShortcutHandler handler;
  std::optional<Xlib> x;
  Display* display = nullptr;
  int wake_fd = -1;

  // Guards every use of `display` and `grabs`: Xlib is not made thread-safe here.
  std::mutex mutex;
  std::vector<Grab> grabs;
  unsigned int lock_masks = LockMask;  // LockMask and the NumLock modifier when there is one
  std::map<int, Shortcut> pressed;     // by key code, until the key is released
  std::jthread listener;

  ~Impl() {
    if (listener.joinable()) {
      listener.request_stop();
      listener.join();
    }
    if (display) x->close_display(display);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
  }

  // Runs `request` with errors of our connection trapped, then waits for the server's answer.
  // Returns the first error's code, or Success.
  template <typename Request>
  int trapped(Request request) {
    std::lock_guard trap_lock(g_trap_mutex);
    ErrorTrap trap{display, Success, nullptr};
    g_trap = &trap;
    trap.previous = x->set_error_handler(trap_error);
    request();
    x->sync(display, False);
    x->set_error_handler(trap.previous);
    g_trap = nullptr;
    return trap.error_code;
  }

  std::string error_text(int code) const {
    std::array<char, 256> text{};
    x->get_error_text(display, code, text.data(), static_cast<int>(text.size()));
    return text.data();
  }

  util::Result<int> keycode_of(Key key) const {
    const char* name = xkb_key_name(key);
    XkbDescPtr xkb = x->xkb_get_map(display, 0, XkbUseCoreKbd);
    if (!xkb) return std::unexpected(util::Error{"the keyboard map cannot be read"});
    int found = 0;
    if (x->xkb_get_names(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success &&
        xkb->names && xkb->names->keys) {
      const char* real = name;
      for (int i = 0; i < xkb->names->num_key_aliases; ++i) {
        if (same_key_name(xkb->names->key_aliases[i].alias, name)) {
          real = xkb->names->key_aliases[i].real;
        }
      }
      for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
        if (same_key_name(xkb->names->keys[code].name, real)) found = code;
      }
    }
    x->xkb_free_keyboard(xkb, 0, True);
    if (!found) return std::unexpected(util::Error{std::string("no key named ") + name});
    return found;
  }

  // The modifier bit NumLock sets, found from the key map; 0 when no modifier carries it.
  unsigned int numlock_mask() const {
    XModifierKeymap* map = x->get_modifier_mapping(display);
    if (!map) return 0;
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
        if (code && x->xkb_keycode_to_keysym(display, code, 0, 0) == XK_Num_Lock) {
          mask = 1U << modifier;
          break;
        }
      }
    }
    x->free_modifiermap(map);
    return mask;
  }

  util::Result<void> register_shortcut(const Shortcut& shortcut) {
    if (!display) return std::unexpected(util::Error{std::string(kNoDisplay)});
    std::lock_guard lock(mutex);
    for (const auto& grab : grabs) {
      if (grab.shortcut == shortcut) {
        return std::unexpected(util::Error{"the shortcut is registered already"});
      }
    }
    LW_TRY_ASSIGN(auto keycode, keycode_of(shortcut.key));
    const unsigned int numlock = numlock_mask();
    lock_masks = LockMask | numlock;

    // Without the lock variants the shortcut would die while CapsLock or NumLock is on.
    const unsigned int base = x_modifiers(shortcut.modifiers);
    std::vector<unsigned int> variants = {base, base | LockMask};
    if (numlock && !(base & numlock)) {
      variants.push_back(base | numlock);
      variants.push_back(base | LockMask | numlock);
    }
    const Window root = x->default_root_window(display);
    std::size_t held = 0;
    int failure = Success;
    // One round trip per grab: a refusal (BadAccess) arrives asynchronously.
    for (; held < variants.size(); ++held) {
      failure = trapped([&] {
        x->grab_key(display, keycode, variants[held], root, True, GrabModeAsync, GrabModeAsync);
      });
      if (failure != Success) break;
    }
    if (failure != Success) {
      trapped([&] {
        for (std::size_t i = 0; i < held; ++i) x->ungrab_key(display, keycode, variants[i], root);
      });
      return std::unexpected(util::Error{error_text(failure)});
    }
    grabs.push_back({shortcut, keycode, base});
    // The round trips may have queued events the listener's poll would not see.
    wake();
    return {};
  }

  // Reads what the server queued and turns the grabbed keys into shortcut events.
  std::vector<std::pair<Shortcut, ShortcutEvent>> drain() {
    std::vector<std::pair<Shortcut, ShortcutEvent>> fired;
    std::lock_guard lock(mutex);
    while (x->pending(display) > 0) {
      XEvent event;
      x->next_event(display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const int code = static_cast<int>(event.xkey.keycode);
      if (event.type == KeyRelease) {
        // The modifiers may have been let go first; the key alone ends the press.
        if (auto it = pressed.find(code); it != pressed.end()) {
          fired.emplace_back(it->second, ShortcutEvent{ShortcutState::Released});
          pressed.erase(it);
        }
        continue;
      }
      const unsigned int held = event.xkey.state & ~lock_masks;
      for (const auto& grab : grabs) {
        if (grab.keycode == code && from_x_modifiers(held) == from_x_modifiers(grab.modifiers)) {
          pressed[code] = grab.shortcut;
          fired.emplace_back(grab.shortcut, ShortcutEvent{ShortcutState::Pressed});
          break;
        }
      }
    }
    return fired;
  }

  void listen(std::stop_token stop) {
    std::stop_callback on_stop(stop, [this] { wake(); });
    const int x_fd = x->connection_number(display);
    while (!stop.stop_requested()) {
      for (const auto& [shortcut, event] : drain()) {
        if (handler) handler(shortcut, event);
      }
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read_bytes = ::read(wake_fd, &count, sizeof count);
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
  }
};

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

GlobalShortcuts::~GlobalShortcuts() = default;

std::shared_ptr<GlobalShortcuts> GlobalShortcuts::create(ShortcutHandler handler,
                                                         GlobalShortcutOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->x = Xlib::load(options.library);
  if (impl->x) {
    impl->display = impl->x->open_display(options.display ? options.display->c_str() : nullptr);
  }
  if (impl->display) {
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) {
      impl->x->close_display(impl->display);
      impl->display = nullptr;
    }
  }
  if (impl->display) {
    impl->listener =
        std::jthread([raw = impl.get()](std::stop_token stop) { raw->listen(std::move(stop)); });
  }
  return std::shared_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(impl)));
}

bool GlobalShortcuts::connected() const { return m_impl->display != nullptr; }

util::Result<void> GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  return m_impl->register_shortcut(shortcut);
}

}  // namespace lumenwick::shell::plugins

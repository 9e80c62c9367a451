#pragma once

// System-wide key grabs on X11. libX11 is loaded at run time, so the program starts where it is
// missing; the facility then exists but every registration fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/util/result.hpp"

namespace lumenwick::shell::plugins {

// Modifier bits; a shortcut needs exactly these held, whatever the lock keys say.
enum Modifier : std::uint8_t {
  kShift = 1U << 0,
  kControl = 1U << 1,
  kAlt = 1U << 2,
  kSuper = 1U << 3,
};

// Physical keys: a key stays where it is whatever the keyboard layout writes on it.
enum class Key { Space, KeyF, KeyP, KeyT };

struct Shortcut {
  std::uint8_t modifiers = 0;
  Key key = Key::Space;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  ShortcutState state = ShortcutState::Pressed;
};

// Called on the facility's listener thread, in the order the server reported the keys.
using ShortcutHandler = std::function<void(const Shortcut&, const ShortcutEvent&)>;

struct GlobalShortcutOptions {
  // The X display to open; none means $DISPLAY.
  std::optional<std::string> display;
  std::string library = "libX11.so.6";
};

class GlobalShortcuts {
 public:
  // Opens a connection of its own and starts the listener on it. Without libX11 or a display
  // the facility still exists and every registration fails with "no X11 display".
  static std::shared_ptr<GlobalShortcuts> create(ShortcutHandler handler,
                                                 GlobalShortcutOptions options = {});
  // Stops the listener; the server drops the grabs with the connection.
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  bool connected() const;

  // Grabs the shortcut on the root window with and without CapsLock and NumLock. The error is
  // the server's text when another client holds any of those combinations; then none is kept.
  util::Result<void> register_shortcut(const Shortcut& shortcut);

  struct Impl;

 private:
  explicit GlobalShortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumenwick::shell::plugins

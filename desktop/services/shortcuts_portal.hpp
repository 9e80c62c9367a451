#pragma once

// System-wide shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), the
// way a Wayland session offers them: one session, one bind of every shortcut (the desktop may ask
// the user first), then an Activated signal per press.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/util/result.hpp"

namespace lumenwick::desktop::services {

struct PortalShortcut {
  std::string id;                 // stable across runs: the desktop keeps the user's keys under it
  std::string description;        // shown in the desktop's shortcut settings
  std::string preferred_trigger;  // in the portal's trigger form, "CTRL+space"
};

class ShortcutsPortal : public std::enable_shared_from_this<ShortcutsPortal> {
 public:
  // The ids the desktop bound: the user may have turned some down, or the whole request.
  using BindDone = std::function<void(util::Result<std::vector<std::string>>)>;
  using Activated = std::function<void(const std::string& id)>;

  // Talks to the portal over `bus` (a reference is taken). Answers arrive on the main context
  // that is the thread's default where the calls are made.
  static std::shared_ptr<ShortcutsPortal> create(GDBusConnection* bus);
  // Stops every signal and the calls in flight.
  ~ShortcutsPortal();
  ShortcutsPortal(const ShortcutsPortal&) = delete;
  ShortcutsPortal& operator=(const ShortcutsPortal&) = delete;

  // Whether the desktop's portal offers the interface.
  void probe(std::function<void(bool offered)> done);

  // Creates the session and binds `shortcuts` in it; `done` runs once. From then on each press of
  // a bound shortcut calls `activated` with its id.
  void bind(std::vector<PortalShortcut> shortcuts, Activated activated, BindDone done);

  struct Pending;

 private:
  explicit ShortcutsPortal(GDBusConnection* bus);

  // Calls `method` so that its request object's Response reaches `answered`.
  void request(const char* method, GVariant* parameters, const std::string& token,
               std::function<void(util::Result<GVariant*>)> answered);
  void on_session(util::Result<GVariant*> results);

  GDBusConnection* m_bus;
  GCancellable* m_cancel;
  std::vector<guint> m_subscriptions;
  std::vector<PortalShortcut> m_shortcuts;
  Activated m_activated;
  BindDone m_done;
  std::string m_session;
  unsigned m_next_token = 0;
};

}  // namespace lumenwick::desktop::services

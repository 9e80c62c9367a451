#pragma once

// How long the desktop has been idle, as the session's screen saver reports it.
//
// "GetActiveTime" answers the seconds for which the screen saver has been active, not the time
// since the last input: the idle time begins when the screen saver comes on.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/util/result.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace lumenwick::desktop::services {

class IdleTimeSource {
 public:
  virtual ~IdleTimeSource() = default;
  // The idle time now, or why it cannot be had.
  virtual util::Result<std::chrono::seconds> idle_time() = 0;
};

// GetActiveTime over the session bus: org.freedesktop.ScreenSaver at /org/freedesktop/ScreenSaver,
// then at /ScreenSaver, then org.gnome.ScreenSaver at /org/gnome/ScreenSaver, each call limited
// to 2 s. The first of them that answers serves every later query; until one has answered,
// each query tries all three. Blocks its thread: never call on the GUI thread.
class DbusIdleTimeSource final : public IdleTimeSource {
 public:
  // The session bus, or the bus at `bus_address` when given.
  explicit DbusIdleTimeSource(std::optional<std::string> bus_address = std::nullopt);
  ~DbusIdleTimeSource() override;
  DbusIdleTimeSource(const DbusIdleTimeSource&) = delete;
  DbusIdleTimeSource& operator=(const DbusIdleTimeSource&) = delete;

  util::Result<std::chrono::seconds> idle_time() override;

 private:
  util::Result<GDBusConnection*> connection();

  std::optional<std::string> m_bus_address;
  GDBusConnection* m_connection = nullptr;
  std::optional<std::size_t> m_chosen;  // the endpoint that answered first
};

}  // namespace lumenwick::desktop::services

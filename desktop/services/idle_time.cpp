/*
 * Asks the session's screen saver over D-Bus for its active time, trying a fixed list of endpoints
 * and staying with the first that answers. The connection is opened on the first query and kept,
 * as is the index of the chosen endpoint. Neither is guarded by a lock, so one source serves one
 * thread at a time.
 */
#include "desktop/services/idle_time.hpp"

#include <gio/gio.h>

#include <array>
#include <string_view>

namespace lumenwick::desktop::services {
namespace {

struct Endpoint {
  const char* name;
  const char* path;
  const char* interface;
};

constexpr std::array<Endpoint, 3> kEndpoints{{
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
}};

// Applies to each call, so a query that tries all three endpoints can block for about 6 seconds.
constexpr int kCallTimeoutMs = 2000;

// Takes ownership of the GLib error: the message is copied before the error is freed, and the
// caller must not touch it afterwards.
util::Error take(GError* error, std::string_view fallback) {
  util::Error out{error && error->message ? error->message : std::string(fallback)};
  if (error) g_error_free(error);
  return out;
}

util::Result<std::chrono::seconds> ask(GDBusConnection* connection, const Endpoint& endpoint) {
  GError* error = nullptr;
  // Naming the reply type makes GLib report any other shape as an error, so the unpacking below
  // always meets a single unsigned 32-bit number.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, endpoint.name, endpoint.path, endpoint.interface, "GetActiveTime", nullptr,
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected(take(error, "GetActiveTime failed"));
  guint32 seconds = 0;
  g_variant_get(reply, "(u)", &seconds);
  g_variant_unref(reply);
  return std::chrono::seconds(seconds);
}

}  // namespace

DbusIdleTimeSource::DbusIdleTimeSource(std::optional<std::string> bus_address)
    : m_bus_address(std::move(bus_address)) {}

DbusIdleTimeSource::~DbusIdleTimeSource() {
  if (m_connection) g_object_unref(m_connection);
}

util::Result<GDBusConnection*> DbusIdleTimeSource::connection() {
  // Only success is kept; after a failure the pointer stays null and the next query tries to
  // connect again.
  if (m_connection) return m_connection;
  GError* error = nullptr;
  if (m_bus_address) {
    // A connection made from an address needs both flags: one to authenticate as the client, one
    // to register with the message bus before calls can be routed.
    m_connection = g_dbus_connection_new_for_address_sync(
        m_bus_address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  } else {
    m_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  }
  if (!m_connection) return std::unexpected(take(error, "no session bus"));
  return m_connection;
}

util::Result<std::chrono::seconds> DbusIdleTimeSource::idle_time() {
  LW_TRY_ASSIGN(auto bus, connection());
  // Once an endpoint is chosen, its failure is returned as it is, without turning to the others.
  if (m_chosen) return ask(bus, kEndpoints[*m_chosen]);
  util::Error last{"no screen saver answered"};
  for (std::size_t i = 0; i < kEndpoints.size(); ++i) {
    auto answer = ask(bus, kEndpoints[i]);
    if (answer) {
      m_chosen = i;
      return answer;
    }
    // Each failure replaces the one before, so the caller sees the error of the last endpoint
    // tried.
    last = std::move(answer.error());
  }
  return std::unexpected(std::move(last));
}

}  // namespace lumenwick::desktop::services

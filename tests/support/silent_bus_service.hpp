#pragma once

// A service on the real session bus that never answers: it owns a bus name on a connection of
// its own and drops every method call sent to it, as a service stuck on a full disk would. The
// caller's D-Bus library sees an owned name and waits for replies that never come.

#include <gio/gio.h>

#include <string>

namespace lumenwick::test {

class SilentBusService {
 public:
  explicit SilentBusService(std::string name) : m_name(std::move(name)) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // Its own connection: the process's shared one must keep talking to the bus normally.
      m_connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!m_connection) {
      m_error = take(error);
      return;
    }
    // Filters run on GDBus's worker thread, so no main loop is needed to swallow the calls.
    m_filter = g_dbus_connection_add_filter(m_connection, drop_method_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", m_name.c_str(), 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      m_error = take(error);
      return;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != 1 /* PRIMARY_OWNER */) m_error = m_name + " is owned already";
  }

  SilentBusService(const SilentBusService&) = delete;
  SilentBusService& operator=(const SilentBusService&) = delete;

  ~SilentBusService() {
    if (!m_connection) return;
    if (m_filter) g_dbus_connection_remove_filter(m_connection, m_filter);
    (void)g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
  }

  // Empty when the name is ours.
  const std::string& error() const { return m_error; }

 private:
  static std::string take(GError* error) {
    std::string text = error && error->message ? error->message : "session bus failure";
    if (error) g_error_free(error);
    return text;
  }

  static GDBusMessage* drop_method_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                         gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    g_object_unref(message);
    return nullptr;
  }

  std::string m_name;
  std::string m_error;
  GDBusConnection* m_connection = nullptr;
  guint m_filter = 0;
};

}  // namespace lumenwick::test

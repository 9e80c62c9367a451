// A screen saver on the session bus for idle-time tests: owns a bus name, answers GetActiveTime
// with the seconds a test set through SetActiveTime of io.lumenwick.test.FakeScreenSaver.
//
//   fake_screensaver [NAME [PATH [INTERFACE]]]
//
// Defaults: org.freedesktop.ScreenSaver at /org/freedesktop/ScreenSaver. Runs until killed or
// until it loses the name.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

guint32 g_active_seconds = 0;
GMainLoop* g_loop = nullptr;

std::string introspection(const std::string& interface) {
  return "<node><interface name='" + interface +
         "'><method name='GetActiveTime'><arg type='u' direction='out'/></method></interface>"
         "<interface name='io.lumenwick.test.FakeScreenSaver'><method name='SetActiveTime'>"
         "<arg type='u' direction='in'/></method></interface></node>";
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "GetActiveTime") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_active_seconds));
  } else if (name == "SetActiveTime") {
    g_variant_get(parameters, "(u)", &g_active_seconds);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
  }
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "org.freedesktop.ScreenSaver";
  const std::string path = argc > 2 ? argv[2] : "/org/freedesktop/ScreenSaver";
  const std::string interface = argc > 3 ? argv[3] : "org.freedesktop.ScreenSaver";

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "fake_screensaver: %s\n", error ? error->message : "no session bus");
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection(interface).c_str(), &error);
  if (!node) {
    std::fprintf(stderr, "fake_screensaver: %s\n", error->message);
    return 1;
  }
  for (int i = 0; node->interfaces[i]; ++i) {
    if (!g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[i], &kVtable,
                                           nullptr, nullptr, &error)) {
      std::fprintf(stderr, "fake_screensaver: %s\n", error->message);
      return 1;
    }
  }
  g_loop = g_main_loop_new(nullptr, FALSE);
  // Objects first, then the name: a client that sees the name finds the methods.
  g_bus_own_name_on_connection(
      bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
      +[](GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(g_loop); }, nullptr,
      nullptr);
  g_main_loop_run(g_loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}

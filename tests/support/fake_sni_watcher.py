#!/usr/bin/python3
"""A status-notifier watcher and host for tests: owns the watcher's name on the session bus,
accepts item registrations, reads the item's properties and its exported menu, and clicks menu
items on request.

Protocol: one JSON object per line on standard output.
  {"bus": address}           first, with --private-bus: the bus it started and serves
  {"ready": true}            the watcher's name is owned
  {"asked": name}            a client read the watcher's property `name`
  {"registered": props, "menu": items}
                             an item registered; props are its StatusNotifierItem properties,
                             items the top level of its menu: id, label, enabled, visible, type
With --no-host the watcher says that no host is registered, as on a desktop whose watcher runs
without a tray to show the items.
Commands, one per line on standard input:
  click <label>              sends "clicked" for the first item with that label; answers
                             {"clicked": label} or {"error": text}
  layout                     answers {"menu": items}
Closing standard input ends the script.
"""

import argparse
import sys

import dbus
import dbus.service
from gi.repository import GLib

sys.dont_write_bytecode = True  # nothing written into the source tree
from fake_bus_service import plain, say, serve  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


class Watcher(dbus.service.Object):
    def __init__(self, bus, host):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.host = host
        self.items = []
        self.item = None  # (bus name, object path) of the last registration

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append(name + path)
        self.item = (name, path)
        self.StatusNotifierItemRegistered(name + path)
        # Lets the item finish exporting its menu before it is read.
        GLib.timeout_add(300, self.report)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        say({"asked": str(name)})
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    def item_properties(self):
        name, path = self.item
        proxy = self.bus.get_object(name, path)
        return plain(dbus.Interface(proxy, PROPS).GetAll(ITEM))

    def menu(self):
        name, _ = self.item
        menu_path = self.item_properties()["Menu"]
        proxy = dbus.Interface(self.bus.get_object(name, menu_path), MENU)
        _, layout = proxy.GetLayout(0, -1, dbus.Array([], signature="s"))
        items = []
        for child in layout[2]:
            item_id, props, _ = child
            props = plain(props)
            items.append({
                "id": int(item_id),
                "label": props.get("label", ""),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
                "type": props.get("type", "standard"),
            })
        return proxy, items

    def report(self):
        try:
            _, items = self.menu()
            say({"registered": self.item_properties(), "menu": items})
        except dbus.DBusException as error:
            say({"error": str(error)})
        return False

    def command(self, line):
        line = line.rstrip("\n")
        if self.item is None:
            return say({"error": "no item registered"})
        try:
            proxy, items = self.menu()
            if line == "layout":
                return say({"menu": items})
            if line.startswith("click "):
                label = line[len("click "):]
                found = [i for i in items if i["label"] == label]
                if not found:
                    return say({"error": "no menu item " + label})
                proxy.Event(dbus.Int32(found[0]["id"]), "clicked",
                            dbus.Int32(0, variant_level=1), dbus.UInt32(0), signature="isvu")
                return say({"clicked": label})
            say({"error": "unknown command " + line})
        except dbus.DBusException as error:
            say({"error": str(error)})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--private-bus", action="store_true")
    parser.add_argument("--no-host", action="store_true")
    options = parser.parse_args()

    serve(options.private_bus, WATCHER, lambda bus: Watcher(bus, not options.no_host))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The desktop portal's global-shortcut interface for tests: owns org.freedesktop.portal.Desktop,
answers CreateSession and BindShortcuts through request objects as the real portal does, records
what the client asked for, and sends Activated on request.

Protocol: one JSON object per line on standard output.
  {"bus": address}            first, with --private-bus: the bus it started and serves
  {"ready": true}             the portal's name is owned
  {"session": options}        a session was created; options as the client sent them
  {"bind": shortcuts, "parent_window": text}
                              a bind arrived; shortcuts is [[id, properties], ...]
Commands, one per line on standard input:
  activate <id>               sends Activated then Deactivated for the shortcut; answers
                              {"activated": id} or {"error": text}
Closing standard input ends the script.

Options: --decline ID (repeatable) leaves that shortcut out of the bind's results, as when the
user turns it down in the portal's dialog; --cancel answers the bind with response 1 (the user
closed the dialog); --without-shortcuts serves the portal without this interface.
"""

import argparse
import sys
import time

import dbus
import dbus.service
from gi.repository import GLib

sys.dont_write_bytecode = True  # nothing written into the source tree
from fake_bus_service import plain, say, serve  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
PROPS = "org.freedesktop.DBus.Properties"


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    """One request object; answers once, soon after the call that made it returned."""

    def __init__(self, bus, path, code, results):
        super().__init__(bus, path)
        GLib.timeout_add(20, self.answer, code, results)

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    def answer(self, code, results):
        self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
        self.remove_from_connection()
        return False


class Portal(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, PATH)
        self.bus = bus
        self.options = options
        self.session = None
        self.requests = []

    def request_path(self, sender, options):
        token = str(options.get("handle_token", "t%d" % len(self.requests)))
        return "%s/request/%s/%s" % (PATH, sender_part(sender), token)

    def properties(self, interface):
        if interface != SHORTCUTS or self.options.without_shortcuts:
            raise dbus.exceptions.DBusException(
                "No such interface " + interface,
                name="org.freedesktop.DBus.Error.UnknownInterface")
        return {"version": dbus.UInt32(1)}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self.properties(interface)
        if name not in props:
            raise dbus.exceptions.DBusException(
                "No such property " + name, name="org.freedesktop.DBus.Error.UnknownProperty")
        return props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties(interface)

    def check_offered(self):
        if self.options.without_shortcuts:
            raise dbus.exceptions.DBusException(
                "No such interface", name="org.freedesktop.DBus.Error.UnknownMethod")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.check_offered()
        say({"session": plain(options)})
        token = str(options.get("session_handle_token", "s"))
        self.session = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
        path = self.request_path(sender, options)
        self.requests.append(Request(self.bus, path, 0, {
            "session_handle": dbus.String(self.session, variant_level=1)}))
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.check_offered()
        say({"bind": plain(shortcuts), "parent_window": str(parent_window),
             "session_matches": str(session) == self.session})
        bound = []
        for shortcut_id, props in shortcuts:
            if str(shortcut_id) in self.options.decline:
                continue
            trigger = props.get("preferred_trigger", "")
            bound.append(dbus.Struct((shortcut_id, dbus.Dictionary({
                "description": dbus.String(props.get("description", "")),
                "trigger_description": dbus.String(trigger),
            }, signature="sv")), signature="sa{sv}"))
        path = self.request_path(sender, options)
        if self.options.cancel:
            self.requests.append(Request(self.bus, path, 1, {}))
        else:
            self.requests.append(Request(self.bus, path, 0, {
                "shortcuts": dbus.Array(bound, signature="(sa{sv})", variant_level=1)}))
        return dbus.ObjectPath(path)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    def command(self, line):
        line = line.rstrip("\n")
        if not line.startswith("activate "):
            return say({"error": "unknown command " + line})
        if self.session is None:
            return say({"error": "no session"})
        shortcut_id = line[len("activate "):]
        stamp = dbus.UInt64(int(time.monotonic() * 1000))
        empty = dbus.Dictionary({}, signature="sv")
        self.Activated(dbus.ObjectPath(self.session), shortcut_id, stamp, empty)
        self.Deactivated(dbus.ObjectPath(self.session), shortcut_id, stamp, empty)
        say({"activated": shortcut_id})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--private-bus", action="store_true")
    parser.add_argument("--decline", action="append", default=[])
    parser.add_argument("--cancel", action="store_true")
    parser.add_argument("--without-shortcuts", action="store_true")
    options = parser.parse_args()

    serve(options.private_bus, NAME, lambda bus: Portal(bus, options))


if __name__ == "__main__":
    main()

"""What the fake bus services share: the records they write, the conversion of D-Bus values to
JSON, and the loop that owns a name and reads commands from standard input.

Each writes one JSON record a line on standard output: first, with --private-bus, {"bus": address}
(the bus it started and serves), then {"ready": true} once its name is owned. Closing standard
input ends it.
"""

import json
import os
import signal
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def say(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, float):
        return float(value)
    return str(value)


def serve(private_bus, name, make_service):
    """Owns `name` for the object make_service(bus) returns and hands each line of standard input,
    without its newline, to the object's command()."""
    daemon = None
    if private_bus:
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE, text=True)
        address = daemon.stdout.readline().strip()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        say({"bus": address})

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = make_service(bus)
    owned = dbus.service.BusName(name, bus, do_not_queue=True)
    say({"ready": True})

    loop = GLib.MainLoop()

    # Read from the descriptor itself: sys.stdin's buffer would swallow a second command that
    # came in the same read, and the watch, seeing nothing more to read, would not run for it.
    pending = bytearray()

    def on_input(fd, condition):
        chunk = os.read(fd, 4096)
        if not chunk:
            loop.quit()
            return False
        pending.extend(chunk)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            service.command(line.decode("utf-8", "replace"))
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      on_input)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    try:
        loop.run()
    finally:
        del owned
        if daemon:
            daemon.terminate()
            daemon.wait()

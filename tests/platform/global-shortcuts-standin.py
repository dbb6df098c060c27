#!/usr/bin/python3
"""A stand-in for the GlobalShortcuts desktop portal (no desktop on Debian 12 offers one
headless). Owns org.freedesktop.portal.Desktop on the session bus and answers CreateSession
and BindShortcuts through Request objects like the portal does. Tests drive it through
org.tovrika.TestShortcuts: Bound() lists the (id, preferred trigger) pairs of the last
binding, Press(id) emits Activated for it, RefuseNext() makes the next binding fail.

usage: global-shortcuts-standin.py
"""

import uuid

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

OBJECT_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
CONTROL = "org.tovrika.TestShortcuts"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus
        self.session = None
        self.bound = []
        self.refuse = False

    def respond(self, sender, options, code, results):
        token = str(options.get("handle_token", uuid.uuid4().hex))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        GLib.idle_add(lambda: (request.Response(dbus.UInt32(code), results), request.remove_from_connection(), False)[-1])
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != SHORTCUTS or name != "version":
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.UInt32(1)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        token = str(options.get("session_handle_token", uuid.uuid4().hex))
        self.session = "/org/freedesktop/portal/desktop/session/%s/%s" % (sender[1:].replace(".", "_"), token)
        return self.respond(sender, options, 0, {"session_handle": dbus.String(self.session)})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        if self.refuse or str(session) != self.session:
            self.refuse = False
            return self.respond(sender, options, 2, {})
        self.bound = [(str(i), str(p.get("preferred_trigger", "")), str(p.get("description", ""))) for i, p in shortcuts]
        answer = dbus.Array([dbus.Struct((dbus.String(i), dbus.Dictionary({"trigger_description": dbus.String(t)}, signature="sv")))
                             for i, t, _ in self.bound], signature="(sa{sv})")
        return self.respond(sender, options, 0, {"shortcuts": answer})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(sss)")
    def Bound(self):
        """The shortcuts of the last binding: (id, preferred trigger, description)."""
        return dbus.Array(self.bound, signature="(sss)")

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Press(self, shortcut):
        self.Activated(dbus.ObjectPath(self.session), shortcut, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def RefuseNext(self):
        self.refuse = True


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, portal


if __name__ == "__main__":
    main()

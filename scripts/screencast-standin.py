#!/usr/bin/python3
"""A stand-in for the ScreenCast desktop portal, for tests on machines without a GPU.

xdg-desktop-portal-wlr refuses to cast from a compositor that offers no DMA-BUF (sway on the
pixman renderer, no /dev/dri), so scripts/wayland-env.sh runs this instead there. It owns
org.freedesktop.portal.Desktop on the session bus, answers CreateSession, SelectSources,
Start and OpenPipeWireRemote like the portal does (Request objects and their Response
signals, restore tokens that are good for one session), and shares a PipeWire video source
played by GStreamer: the output's size in pixels, four solid quadrants (red, green, blue,
yellow from the top left), announced at the position and logical size of the output.

usage: screencast-standin.py X Y LOGICAL_WIDTH LOGICAL_HEIGHT PIXEL_WIDTH PIXEL_HEIGHT LOG_FILE

Each SelectSources writes one line to LOG_FILE: "select restore=none|valid|unknown".
"""

import json
import os
import socket
import subprocess
import sys
import time
import uuid

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
NODE_NAME = "tovrika-screencast-standin"

# ARGB, as the test expects them.
QUADRANTS = ["0xffdc1e1e", "0xff1ec828", "0xff1e3cdc", "0xfff0dc14"]


def start_source(width, height, folder):
    """Plays the four quadrants into a PipeWire source node; answers (process, node id).

    One still picture repeated, so every frame is whole from the first on."""
    w, h = width // 2, height // 2
    rows = []
    for top in (QUADRANTS[:2], QUADRANTS[2:]):
        left, right = (bytes.fromhex(c[8:10] + c[6:8] + c[4:6]) + b"\xff" for c in top)
        rows.append(left * w + right * (width - w))
    frame = rows[0] * h + rows[1] * (height - h)
    picture = os.path.join(folder, "standin-frame.bgrx")
    with open(picture, "wb") as out:
        out.write(frame)
    parts = ["filesrc", "location=" + picture, "!",
             "rawvideoparse", "format=bgrx", "width=%d" % width, "height=%d" % height, "framerate=30/1", "!",
             "imagefreeze", "is-live=true", "!",
             "video/x-raw,format=BGRx,width=%d,height=%d,framerate=30/1" % (width, height),
             "!", "pipewiresink", "mode=provide",
             "stream-properties=props,node.name=%s,media.class=Video/Source,"
             "node.pause-on-idle=false,session.suspend-timeout-seconds=0" % NODE_NAME]
    process = subprocess.Popen(["gst-launch-1.0", "-q"] + parts,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    for _ in range(200):
        if process.poll() is not None:
            break
        try:
            nodes = json.loads(subprocess.run(["pw-dump"], capture_output=True, timeout=10).stdout or b"[]")
        except (ValueError, subprocess.TimeoutExpired):
            nodes = []
        for item in nodes:
            props = (item.get("info") or {}).get("props") or {}
            if item.get("type") == "PipeWire:Interface:Node" and props.get("node.name") == NODE_NAME:
                return process, int(item["id"])
        time.sleep(0.1)
    process.kill()
    sys.exit("screencast-standin: the PipeWire source did not appear")


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.portal = portal
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, position, size, node, log):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus
        self.position = position
        self.size = size
        self.node = node
        self.log = log
        self.sessions = {}
        self.tokens = set()

    def respond(self, sender, options, results):
        token = str(options.get("handle_token", uuid.uuid4().hex))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        # The answer follows the reply, as the portal's does.
        GLib.idle_add(lambda: (request.Response(dbus.UInt32(0), results), request.remove_from_connection(), False)[-1])
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = self.GetAll(interface)
        if name not in values:
            raise dbus.exceptions.DBusException("no property " + name,
                                                name="org.freedesktop.DBus.Error.InvalidArgs")
        return values[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != SCREENCAST:
            raise dbus.exceptions.DBusException("no interface " + interface,
                                                name="org.freedesktop.DBus.Error.InvalidArgs")
        return {"version": dbus.UInt32(4), "AvailableSourceTypes": dbus.UInt32(1),
                "AvailableCursorModes": dbus.UInt32(3)}

    @dbus.service.method(SCREENCAST, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        token = str(options.get("session_handle_token", uuid.uuid4().hex))
        path = "/org/freedesktop/portal/desktop/session/%s/%s" % (sender[1:].replace(".", "_"), token)
        self.sessions[path] = Session(self.bus, path, self)
        return self.respond(sender, options, {"session_handle": dbus.String(path)})

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        restore = options.get("restore_token")
        if restore is None:
            state = "none"
        elif str(restore) in self.tokens:
            self.tokens.discard(str(restore))  # good for one session
            state = "valid"
        else:
            state = "unknown"
        with open(self.log, "a") as log:
            log.write("select restore=%s\n" % state)
        return self.respond(sender, options, {})

    @dbus.service.method(SCREENCAST, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        token = uuid.uuid4().hex
        self.tokens.add(token)
        properties = {"position": dbus.Struct((dbus.Int32(self.position[0]), dbus.Int32(self.position[1]))),
                      "size": dbus.Struct((dbus.Int32(self.size[0]), dbus.Int32(self.size[1]))),
                      "source_type": dbus.UInt32(1)}
        streams = dbus.Array([dbus.Struct((dbus.UInt32(self.node), dbus.Dictionary(properties, signature="sv")))],
                             signature="(ua{sv})")
        return self.respond(sender, options, {"streams": streams, "restore_token": dbus.String(token)})

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
        fd = dbus.types.UnixFd(connection.fileno())
        connection.close()
        return fd


def main():
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    position = (int(sys.argv[1]), int(sys.argv[2]))
    size = (int(sys.argv[3]), int(sys.argv[4]))
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    source, node = start_source(int(sys.argv[5]), int(sys.argv[6]), os.path.dirname(os.path.abspath(sys.argv[7])))
    bus = dbus.SessionBus()
    portal = Portal(bus, position, size, node, sys.argv[7])
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    # Ends with the source, or when told to.
    GLib.timeout_add(200, lambda: source.poll() is None or loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    try:
        loop.run()
    finally:
        del name
        source.terminate()
        try:
            source.wait(5)
        except subprocess.TimeoutExpired:
            source.kill()
            source.wait()


if __name__ == "__main__":
    main()

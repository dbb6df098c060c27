#!/usr/bin/python3
"""A stand-in for the ScreenCast desktop portal, for tests where the real one cannot run.

scripts/wayland-env.sh runs this when xdg-desktop-portal-wlr is not installed or does not come
up (or when told to), and for benchmarks that need a known moving picture. It owns
org.freedesktop.portal.Desktop on the session bus, answers CreateSession, SelectSources,
Start and OpenPipeWireRemote like the portal does (Request objects and their Response
signals, restore tokens that are good for one session), and shares a PipeWire video source
played by GStreamer: the output's size in pixels, four solid quadrants (red, green, blue,
yellow from the top left), announced at the position and logical size of the output. With
--motion it shares a moving test picture instead (colour bars sliding sideways, so the whole
picture changes in every frame, 30 frames a second), for measuring a full-motion recording.

usage: screencast-standin.py [--motion] X Y LOGICAL_WIDTH LOGICAL_HEIGHT PIXEL_WIDTH PIXEL_HEIGHT LOG_FILE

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


def sink(width, height):
    return ["video/x-raw,format=BGRx,width=%d,height=%d,framerate=30/1" % (width, height),
            "!", "pipewiresink", "mode=provide",
            "stream-properties=props,node.name=%s,media.class=Video/Source,"
            "node.pause-on-idle=false,session.suspend-timeout-seconds=0" % NODE_NAME]


def still_source(width, height, folder):
    """The four quadrants: one still picture repeated, so every frame is whole from the first on."""
    w, h = width // 2, height // 2
    rows = []
    for top in (QUADRANTS[:2], QUADRANTS[2:]):
        left, right = (bytes.fromhex(c[8:10] + c[6:8] + c[4:6]) + b"\xff" for c in top)
        rows.append(left * w + right * (width - w))
    frame = rows[0] * h + rows[1] * (height - h)
    picture = os.path.join(folder, "standin-frame.bgrx")
    with open(picture, "wb") as out:
        out.write(frame)
    return ["filesrc", "location=" + picture, "!",
            "rawvideoparse", "format=bgrx", "width=%d" % width, "height=%d" % height, "framerate=30/1", "!",
            "imagefreeze", "is-live=true", "!"] + sink(width, height)


def moving_source(width, height):
    """Colour bars sliding sideways, at the pace of a live screen."""
    return ["videotestsrc", "is-live=true", "pattern=smpte", "horizontal-speed=8", "!"] + sink(width, height)


def start_source(parts):
    """Plays `parts` into a PipeWire source node; answers (process, node id)."""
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
    arguments = sys.argv[1:]
    motion = bool(arguments) and arguments[0] == "--motion"
    if motion:
        arguments = arguments[1:]
    if len(arguments) != 7:
        sys.exit(__doc__)
    position = (int(arguments[0]), int(arguments[1]))
    size = (int(arguments[2]), int(arguments[3]))
    pixels = (int(arguments[4]), int(arguments[5]))
    log = arguments[6]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    if motion:
        parts = moving_source(*pixels)
    else:
        parts = still_source(*pixels, os.path.dirname(os.path.abspath(log)))
    source, node = start_source(parts)
    bus = dbus.SessionBus()
    portal = Portal(bus, position, size, node, log)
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

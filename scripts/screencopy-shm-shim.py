#!/usr/bin/python3
"""Lets xdg-desktop-portal-wlr cast through shared memory from a compositor without a GPU.

xdg-desktop-portal-wlr 0.7 refuses to start a cast ("wlroots: unable to receive a valid format
from wlr_screencopy", Start answered with code 2) unless the compositor's screencopy frames
announce a DMA-BUF format next to their shared-memory buffer, although it then casts through
shared memory whenever the reader offers nothing else. sway on the pixman renderer (no
/dev/dri) never announces one. This proxy sits between the portal and sway only: it forwards
the Wayland connection unchanged, file descriptors included, and after each screencopy frame's
"buffer" event adds a "linux_dmabuf" event of the same format and size. Pictures still travel
through the shared-memory buffers the portal asks for; the compositor is never asked for a
DMA-BUF.

usage: screencopy-shm-shim.py UPSTREAM_SOCKET LISTEN_SOCKET   (both in $XDG_RUNTIME_DIR)

Ends when told to (SIGTERM) or when the compositor goes away.
"""

import array
import os
import selectors
import signal
import socket
import struct
import sys

MAX_FDS = 28  # libwayland's limit per message
SCREENCOPY_MANAGER = b"zwlr_screencopy_manager_v1"
# Requests and events by opcode, from the protocols.
DISPLAY_GET_REGISTRY = 1
REGISTRY_BIND = 0
REGISTRY_GLOBAL = 0
MANAGER_CAPTURE_OUTPUT = 0
MANAGER_CAPTURE_OUTPUT_REGION = 1
FRAME_DESTROY = 1
FRAME_BUFFER = 0
FRAME_LINUX_DMABUF = 5
# wl_shm's two formats that are not DRM fourcc codes themselves.
SHM_TO_FOURCC = {0: 0x34325241, 1: 0x34325258}  # ARGB8888, XRGB8888


def receive(sock):
    fds = array.array("i")
    data, ancillary, _flags, _address = sock.recvmsg(65536, socket.CMSG_SPACE(MAX_FDS * fds.itemsize))
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
    return data, list(fds)


def send(sock, data, fds):
    ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
    view = memoryview(data)
    while view:
        sent = sock.sendmsg([view], ancillary)
        ancillary = []  # the descriptors go with the first bytes
        view = view[sent:]
    for fd in fds:
        os.close(fd)


def wayland_string(buffer, offset):
    """(bytes without the NUL, offset after the padded string)"""
    length = struct.unpack_from("<I", buffer, offset)[0]
    text = bytes(buffer[offset + 4:offset + 4 + max(0, length - 1)])
    return text, offset + 4 + ((length + 3) & ~3)


class Connection:
    """One client's connection, forwarded to the compositor."""

    def __init__(self, client, upstream_path):
        self.client = client
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.connect(upstream_path)
        self.registries = set()
        self.managers = set()
        self.frames = set()
        self.requests = b""
        self.events = b""
        self.pending_fds = []  # from the compositor, sent with the next whole messages

    def from_client(self):
        data, fds = receive(self.client)
        if not data and not fds:
            return False
        self.requests += data
        while len(self.requests) >= 8:
            target, word = struct.unpack_from("<II", self.requests)
            size, opcode = word >> 16, word & 0xFFFF
            if size < 8 or len(self.requests) < size:
                break
            self.note_request(target, opcode, self.requests[:size])
            self.requests = self.requests[size:]
        send(self.server, data, fds)
        return True

    def note_request(self, target, opcode, message):
        if target == 1 and opcode == DISPLAY_GET_REGISTRY:
            self.registries.add(struct.unpack_from("<I", message, 8)[0])
        elif target in self.registries and opcode == REGISTRY_BIND:
            interface, offset = wayland_string(message, 12)
            if interface == SCREENCOPY_MANAGER:
                self.managers.add(struct.unpack_from("<I", message, offset + 4)[0])
        elif target in self.managers and opcode in (MANAGER_CAPTURE_OUTPUT, MANAGER_CAPTURE_OUTPUT_REGION):
            self.frames.add(struct.unpack_from("<I", message, 8)[0])
        elif target in self.frames and opcode == FRAME_DESTROY:
            # The client reuses the id for other objects: an event added to one of those would
            # be a protocol error that ends the connection.
            self.frames.discard(target)

    def from_server(self):
        data, fds = receive(self.server)
        if not data and not fds:
            return False
        self.pending_fds += fds
        buffer = bytearray(self.events + data)
        whole = bytearray()
        offset = 0
        while len(buffer) - offset >= 8:
            target, word = struct.unpack_from("<II", buffer, offset)
            size, opcode = word >> 16, word & 0xFFFF
            if size < 8 or len(buffer) - offset < size:
                break
            whole += buffer[offset:offset + size]
            if target in self.frames and opcode == FRAME_BUFFER:
                shm_format, width, height = struct.unpack_from("<III", buffer, offset + 8)
                fourcc = SHM_TO_FOURCC.get(shm_format, shm_format)
                whole += struct.pack("<IIIII", target, (20 << 16) | FRAME_LINUX_DMABUF, fourcc, width, height)
            offset += size
        self.events = bytes(buffer[offset:])
        if whole:
            send(self.client, bytes(whole), self.pending_fds)
            self.pending_fds = []
        return True

    def close(self):
        for fd in self.pending_fds:
            os.close(fd)
        self.client.close()
        self.server.close()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    runtime = os.environ["XDG_RUNTIME_DIR"]
    upstream = os.path.join(runtime, sys.argv[1])
    listen_path = os.path.join(runtime, sys.argv[2])
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(listen_path)
    listener.listen(8)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, None)
    try:
        while True:
            for key, _events in selector.select():
                if key.data is None:
                    client, _address = listener.accept()
                    try:
                        connection = Connection(client, upstream)
                    except OSError:
                        sys.exit("screencopy-shm-shim: the compositor is gone")
                    selector.register(client, selectors.EVENT_READ, (connection, True))
                    selector.register(connection.server, selectors.EVENT_READ, (connection, False))
                    continue
                connection, from_client = key.data
                try:
                    alive = connection.from_client() if from_client else connection.from_server()
                except OSError:
                    alive = False
                if not alive:
                    selector.unregister(connection.client)
                    selector.unregister(connection.server)
                    connection.close()
    finally:
        os.unlink(listen_path)


if __name__ == "__main__":
    main()

"""Peers for the fault and soak tests of the real programs: a framing echo
device behind the demo server, the ПО as a TCP client of the local port,
and a central server of the test's own that misbehaves on purpose. The
programs themselves are started by the shared harness (tests/harness/).

Everything listens on 127.0.0.1 with ports chosen by the system, and every
wait is bounded."""

import base64
import hashlib
import json
import os
import random
import re
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "harness"))
from rurozi_harness import WAIT, Client, DemoServer, Process, run_tests  # noqa: E402,F401


def device_scenario(device_port):
    """One object whose one device is external: the test's own TCP device."""
    return {
        "users": [{"login": "demo", "password": "demo"}],
        "objects": [{
            "name": "Стенд", "modemIMEI": "356938035643814", "state": 1,
            "devices": [{"name": "Терминал", "modbusRTUAddr": 1, "kind": "external",
                         "host": "127.0.0.1", "port": device_port}],
        }],
    }


def port_refuses(port):
    """Whether nothing listens on the local port any more."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return False
    except ConnectionRefusedError:
        return True


# How often the local port is tried while waiting for it to close.
PORT_POLL = 0.01


def port_closes(port, timeout):
    """Whether the local port refuses connections within the timeout. The
    client reports "port closed" just before it closes the port, so a try
    right after the report may still find it open."""
    deadline = time.monotonic() + timeout
    while not port_refuses(port):
        if time.monotonic() >= deadline:
            return False
        time.sleep(PORT_POLL)
    return True


# The test's own protocol between the ПО and the device: frames of a 4-byte
# big-endian length and the payload; the device answers each complete frame
# with the same frame.

def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def frames(seed, count, largest=3000):
    rng = random.Random(seed)
    return [frame(rng.randbytes(rng.randint(1, largest))) for _ in range(count)]


def big_frame(seed, size):
    return frame(random.Random(seed).randbytes(size))


class EchoDevice:
    """A device reached through the demo server: keeps every byte it gets
    and answers every complete frame with the same frame. With retain
    false it forgets what it has answered (for floods of hundreds of
    megabytes): received then holds only what is not answered yet, and
    total counts every byte."""

    def __init__(self, retain=True):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.retain = retain
        self.received = bytearray()
        self.total = 0
        self.connections = 0
        self.close_after = None      # close the line after this many bytes
        self.closed_by_device = threading.Event()
        self.marker = None           # skip to this marker before the next frame
        self.marker_at = None
        self._pos = 0
        self._cond = threading.Condition()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self._cond:
                self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def resync(self, marker):
        with self._cond:
            self.marker = marker

    def _serve(self, conn):
        with conn:
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    chunk = b""
                with self._cond:
                    self.received += chunk
                    self.total += len(chunk)
                    self._cond.notify_all()
                    if not chunk:
                        return
                    if self.close_after is not None and len(self.received) >= self.close_after:
                        self.closed_by_device.set()
                        return
                    answers = self._answers()
                    if not self.retain:
                        del self.received[:self._pos]
                        self._pos = 0
                try:
                    conn.sendall(answers)
                except OSError:
                    return

    def _answers(self):
        out = bytearray()
        while True:
            if self.marker is not None:
                at = self.received.find(self.marker, self._pos)
                if at < 0:
                    return bytes(out)
                self.marker_at = at
                self._pos = at + len(self.marker)
                self.marker = None
            if len(self.received) - self._pos < 4:
                return bytes(out)
            size = struct.unpack(">I", self.received[self._pos:self._pos + 4])[0]
            end = self._pos + 4 + size
            if len(self.received) < end:
                return bytes(out)
            out += self.received[self._pos:end]
            self._pos = end

    def wait_received(self, count, timeout=WAIT):
        with self._cond:
            if not self._cond.wait_for(lambda: self.total >= count, timeout):
                raise AssertionError(f"device got {self.total} of {count} bytes")

    def snapshot(self):
        with self._cond:
            return bytes(self.received)

    def close(self):
        self.listener.close()


class Po:
    """The configuration software: a TCP client of the local port. A small
    receive_buffer keeps the kernel from taking in much of what the client
    sends while the ПО does not read."""

    def __init__(self, port, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(WAIT)
        try:
            self.sock.connect(("127.0.0.1", port))
        except OSError:
            self.sock.close()
            raise

    def exchange(self, data):
        self.sock.sendall(data)
        answer = self.read_exactly(len(data))
        if answer != data:
            raise AssertionError(f"answer of {len(data)} bytes differs from the request")

    def read_exactly(self, count):
        buf = bytearray()
        while len(buf) < count:
            chunk = self.sock.recv(min(1 << 20, count - len(buf)))
            if not chunk:
                raise AssertionError(f"connection closed after {len(buf)} of {count} bytes")
            buf += chunk
        return bytes(buf)

    def read_until_closed(self):
        """What arrives before the client closes the connection."""
        buf = bytearray()
        while True:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return bytes(buf)
            if not chunk:
                return bytes(buf)
            buf += chunk

    def close(self):
        self.sock.close()


def po_process_main(port, seed, count, big):
    """Runs as a separate ПО process that the test can kill: count verified
    exchanges, then one big frame it is still sending when killed."""
    po = Po(int(port))
    for i, f in enumerate(frames(int(seed), int(count))):
        po.exchange(f)
    print("exchanged", flush=True)
    po.sock.sendall(big_frame(int(seed), int(big)))
    print("big frame sent", flush=True)
    time.sleep(WAIT)


# A minimal WebSocket server side, for servers that misbehave on purpose.

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class WsPeer:
    def __init__(self, conn):
        self.conn = conn
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                raise ConnectionError("closed during the handshake")
            request += chunk
        key = re.search(rb"Sec-WebSocket-Key: *(\S+)", request, re.I).group(1)
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")

    def send_frame(self, opcode, payload, length=None):
        length = len(payload) if length is None else length
        head = bytes([0x80 | opcode])
        if length < 126:
            head += bytes([length])
        elif length < 65536:
            head += bytes([126]) + struct.pack(">H", length)
        else:
            head += bytes([127]) + struct.pack(">Q", length)
        self.conn.sendall(head + payload)

    def send_json(self, obj):
        self.send_frame(0x2, json.dumps(obj).encode())

    def _exactly(self, count):
        buf = bytearray()
        while len(buf) < count:
            chunk = self.conn.recv(count - len(buf))
            if not chunk:
                raise ConnectionError("closed")
            buf += chunk
        return bytes(buf)

    def receive(self):
        """The next data message of the client, as a JSON object."""
        while True:
            b0, b1 = self._exactly(2)
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exactly(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exactly(8))[0]
            mask = self._exactly(4) if b1 & 0x80 else b"\0\0\0\0"
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self._exactly(length)))
            if b0 & 0x0F in (0x1, 0x2):
                return json.loads(payload)
            if b0 & 0x0F == 0x8:
                raise ConnectionError("client closed")


class FakeCentralServer:
    """Accepts one WebSocket client and hands it to the scenario function
    in a thread; the scenario's exception, if any, is kept for the test."""

    def __init__(self, scenario):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.error = None
        self.done = threading.Event()
        self._scenario = scenario
        self.peer = None
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            conn, _ = self.listener.accept()
            self.peer = WsPeer(conn)
            self._scenario(self.peer)
        except Exception as e:  # reported by the test
            self.error = e
        finally:
            self.done.set()

    def close(self):
        if self.peer:
            self.peer.conn.close()
        self.listener.close()


# The session protocol as the server speaks it.

RSA_P, RSA_Q, RSA_E = 983, 1031, 17
RSA_N = RSA_P * RSA_Q
RSA_D = pow(RSA_E, -1, (RSA_P - 1) * (RSA_Q - 1))


def to_byte_string(data):
    return "".join(chr(b) for b in data)


def from_byte_string(text):
    return bytes(ord(c) & 0xFF for c in text)


def xor(data, key):
    if not data or not key:
        return b""
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


def answer_data(text, key):
    return to_byte_string(xor(text.encode("utf-16-be"), key))


def login(peer):
    """Runs the key exchange and accepts the login; returns the session key."""
    peer.send_json({"op": "getPassword", "public_a": str(RSA_E), "public_b": str(RSA_N)})
    reply = from_byte_string(peer.receive()["data"])
    key = bytearray()
    for i in range(0, len(reply), 4):
        b0, b1, _, b3 = reply[i:i + 4]
        value = (b0 << 12) | ((b1 & 0x0F) << 8) | b3
        key.append(pow(value, RSA_D, RSA_N))
    peer.send_json({"op": "getLogin"})
    peer.receive()
    peer.send_json({"op": "getLogin_answer", "data": answer_data("ok", key)})
    return bytes(key)


def object_list_text(name):
    inner = json.dumps({"modemIMEI": "1", "name": name, "state": 1,
                        "devices": [{"name": "Терминал", "modbusRTUAddr": 1}]}, ensure_ascii=False)
    return to_byte_string(json.dumps([inner], ensure_ascii=False).encode("utf-8"))


def read_status_kib(pid, field):
    """A memory figure of /proc/<pid>/status in KiB: VmRSS the resident
    size now, VmHWM the largest it has been since the process started."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field}")


def read_rss_kib(pid):
    return read_status_kib(pid, "VmRSS")


if __name__ == "__main__" and len(sys.argv) == 6 and sys.argv[1] == "--po":
    po_process_main(*sys.argv[2:])

"""A central server written by hand for the hostile-server tests: the
WebSocket handshake and every frame are made byte by byte, so a test can
send what no WebSocket library would (a message whose fragments never end, a
length nobody could send, pings while never reading a single pong), and the
session protocol (key exchange, login, object list, answers) sits on top, so
the client can first be led to the screen the test needs.

One client, on 127.0.0.1 at a port the system picks. A reader thread takes
the client's frames apart (and answers its pings) until the test stops it;
every wait is bounded."""

import base64
import hashlib
import json
import re
import select
import socket
import struct
import threading

import harness as h
from rurozi_harness import LOOPBACK, START_TIMEOUT, STOP_TIMEOUT, WAIT

OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# A client's handshake request is a few hundred bytes.
MAX_REQUEST = 64 * 1024
READ_CHUNK = 1 << 20
# How often the reader looks whether it has been paused or stopped.
READER_TICK = 0.05


def frame_head(opcode, length, fin=True):
    """The header of an unmasked frame, as a server sends it; length is
    whatever the frame announces, possible or not."""
    head = bytes([(0x80 if fin else 0) | opcode])
    if length < 126:
        return head + bytes([length])
    if length < 65536:
        return head + bytes([126]) + struct.pack(">H", length)
    return head + bytes([127]) + struct.pack(">Q", length)


def xor(data, key):
    """data XOR the key repeated, as h.xor but fast enough for megabytes."""
    if not data or not key:
        return b""
    size = len(data)
    stream = (bytes(key) * (size // len(key) + 1))[:size]
    return (int.from_bytes(data, "big") ^ int.from_bytes(stream, "big")).to_bytes(size, "big")


def to_byte_string(data):
    """One character per byte, as the protocol's "data" strings are."""
    return bytes(data).decode("latin-1")


def from_byte_string(text):
    return text.encode("latin-1", "replace")


def object_list_text(objects):
    """A "getListObj_answer" text: each object, given as (name, device
    name), is the JSON text of one string element of an array, and every
    UTF-8 byte of the array text sits in a character of its own."""
    inner = [json.dumps({"modemIMEI": str(i), "name": name, "state": 1,
                         "devices": [{"name": device, "modbusRTUAddr": 1}]}, ensure_ascii=False)
             for i, (name, device) in enumerate(objects)]
    return to_byte_string(json.dumps(inner, ensure_ascii=False).encode("utf-8"))


class RawServer:
    """Accepts one client, does the handshake and then lets the test send
    raw bytes, frames and protocol messages. The client's data messages are
    kept, whole and decoded, in the order they came."""

    def __init__(self, receive_buffer=None):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            # Set before listening, so the accepted connection advertises a
            # small window from its first byte and the kernel takes in little
            # of what the client sends while nobody reads.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.key = b""
        self.messages = []
        self.client_closed = threading.Event()
        self._cond = threading.Condition()
        self._send_lock = threading.Lock()
        self._reading = threading.Event()
        self._stopped = threading.Event()
        self._reader = None

    # The connection.

    def accept(self, timeout=START_TIMEOUT):
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()
        # Every send and receive below gives up after this long without
        # progress.
        self.conn.settimeout(WAIT)
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = self.conn.recv(4096)
            if not chunk or len(request) > MAX_REQUEST:
                raise ConnectionError("no WebSocket handshake")
            request += chunk
        key = re.search(rb"Sec-WebSocket-Key: *(\S+)", request, re.I).group(1)
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        self.conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        self._reading.set()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def stop_reading(self):
        """From now on nothing is read: what the client sends stays in its
        own buffers once the kernel's are full."""
        self._reading.clear()

    def close(self):
        self._stopped.set()
        if self._reader is not None:
            self._reader.join(STOP_TIMEOUT)
        if self.conn is not None:
            self.conn.close()
        self.listener.close()

    # Sending.

    def send_raw(self, data):
        """Raises OSError once the client has gone, socket.timeout when it
        has taken nothing for WAIT seconds."""
        with self._send_lock:
            self.conn.sendall(data)

    def send_frame(self, opcode, payload, fin=True):
        self.send_raw(frame_head(opcode, len(payload), fin) + payload)

    def send_json(self, message):
        """One binary frame with the message as compact UTF-8 JSON (escaping
        every character above 127 would make big messages six times
        bigger)."""
        self.send_frame(OP_BINARY, json.dumps(message, ensure_ascii=False).encode("utf-8"))

    def answer_frame(self, op, text):
        """The frame of an answer: UTF-16 units high byte first, XOR under
        the session key, one character per byte."""
        data = to_byte_string(xor(text.encode("utf-16-be"), self.key))
        payload = json.dumps({"op": op + "_answer", "data": data}, ensure_ascii=False).encode("utf-8")
        return frame_head(OP_BINARY, len(payload)) + payload

    def send_answer(self, op, text):
        self.send_raw(self.answer_frame(op, text))

    def send_transfer(self, data):
        self.send_json({"op": "transfer", "data": to_byte_string(xor(data, self.key))})

    # Receiving.

    def mark(self):
        with self._cond:
            return len(self.messages)

    def find(self, op, after=0):
        with self._cond:
            return next((m for m in self.messages[after:] if m.get("op") == op), None)

    def ops(self, after=0):
        with self._cond:
            return [m.get("op") for m in self.messages[after:]]

    def wait_op(self, op, after=0, timeout=WAIT):
        """The first message of the client with this operation from index
        after on; its "data" as bytes in "bytes"."""
        with self._cond:
            self._cond.wait_for(lambda: self.find(op, after) is not None or self.client_closed.is_set(),
                                timeout)
            message = self.find(op, after)
        if message is None:
            why = "it closed the connection" if self.client_closed.is_set() else f"none within {timeout:.0f} s"
            raise AssertionError(f"no {op!r} from the client: {why} (its last: {self.ops(after)[-5:]})")
        return message

    def transfers_from(self, after, count, timeout=WAIT):
        """The deciphered bytes of the client's "transfer" messages from
        index after on, once there are at least count of them."""
        def joined():
            return b"".join(xor(m["bytes"], self.key) for m in self.messages[after:]
                            if m.get("op") == "transfer")
        with self._cond:
            self._cond.wait_for(lambda: len(joined()) >= count or self.client_closed.is_set(), timeout)
            return joined()

    def _read(self):
        buffer = bytearray()
        fragments = None
        while not self._stopped.is_set():
            if not self._reading.is_set():
                self._stopped.wait(READER_TICK)
                continue
            try:
                ready, _, _ = select.select([self.conn], [], [], READER_TICK)
                if not ready:
                    continue
                chunk = self.conn.recv(READ_CHUNK)
            except (OSError, ValueError):
                chunk = b""
            if not chunk:
                self.client_closed.set()
                with self._cond:
                    self._cond.notify_all()
                return
            buffer += chunk
            while True:
                parsed = self._take_frame(buffer)
                if parsed is None:
                    break
                fin, opcode, payload = parsed
                if opcode == OP_PING:
                    self._pong(payload)
                elif opcode == OP_CLOSE:
                    self.client_closed.set()
                    with self._cond:
                        self._cond.notify_all()
                elif opcode in (OP_TEXT, OP_BINARY, OP_CONTINUATION):
                    fragments = payload if opcode != OP_CONTINUATION else (fragments or b"") + payload
                    if fin:
                        self._keep(fragments)
                        fragments = None

    @staticmethod
    def _take_frame(buffer):
        """The first whole frame of the buffer (fin, opcode, unmasked
        payload), removed from it; None while it is incomplete."""
        if len(buffer) < 2:
            return None
        length = buffer[1] & 0x7F
        at = 2
        if length == 126:
            if len(buffer) < 4:
                return None
            length = struct.unpack(">H", buffer[2:4])[0]
            at = 4
        elif length == 127:
            if len(buffer) < 10:
                return None
            length = struct.unpack(">Q", buffer[2:10])[0]
            at = 10
        mask = b""
        if buffer[1] & 0x80:
            mask = bytes(buffer[at:at + 4])
            at += 4
        if len(buffer) < at + length:
            return None
        payload = bytes(buffer[at:at + length])
        fin, opcode = bool(buffer[0] & 0x80), buffer[0] & 0x0F
        del buffer[:at + length]
        return fin, opcode, xor(payload, mask) if mask else payload

    def _pong(self, payload):
        # A test that is itself sending holds the lock for as long as that
        # takes; the client counts any bytes as a sign of life, so a pong
        # that would have to wait is left out.
        if self._send_lock.acquire(blocking=False):
            try:
                self.conn.sendall(frame_head(OP_PONG, len(payload)) + payload)
            except OSError:
                pass
            finally:
                self._send_lock.release()

    def _keep(self, payload):
        try:
            message = json.loads(payload)
        except ValueError:
            message = {"op": None, "raw": payload}
        if not isinstance(message, dict):
            message = {"op": None, "raw": payload}
        data = message.get("data")
        message["bytes"] = from_byte_string(data) if isinstance(data, str) else b""
        with self._cond:
            self.messages.append(message)
            self._cond.notify_all()

    # The session protocol, as the server leads it.

    def login(self):
        """The key exchange and an accepted login; keeps the session key."""
        self.send_json({"op": "getPassword", "public_a": str(h.RSA_E), "public_b": str(h.RSA_N)})
        reply = self.wait_op("getPassword")["bytes"]
        key = bytearray()
        for i in range(0, len(reply) - 3, 4):
            b0, b1, _, b3 = reply[i:i + 4]
            key.append(pow((b0 << 12) | ((b1 & 0x0F) << 8) | b3, h.RSA_D, h.RSA_N))
        self.key = bytes(key)
        self.send_json({"op": "getLogin"})
        self.wait_op("getLogin")
        self.send_answer("getLogin", "ok")


#!/usr/bin/python3
"""Hostile peers of the real client executable, all on 127.0.0.1: a central
server of the test's own that sends what a broken or malicious server might
(HostileServers), and a ПО that resets, stalls or floods the local port
against the real demo server and an echo device (MisbehavingPo). Each case
is a row of its class's table and ends with the client alive and still
answering, its peak resident memory (VmHWM) within MEMORY_MARGIN of what it
was right after the login, and on the screen it must be on, with its local
port open or closed as that screen requires.

    RUROZI_CLIENT_BIN=... RUROZI_DEMO_SERVER_BIN=... test_hostile_peers.py [Class[.method]]

"--list" prints every test's id. Each case prints its idle and peak
resident memory and how long its hostile part took to standard error.
"""

import collections
import contextlib
import hashlib
import os
import random
import re
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import rawserver as rs  # noqa: E402

MIB = 1 << 20
# What hostile input may add to the client's peak resident memory.
MEMORY_MARGIN = 256 * MIB
# How long the client may take to show it has handled what came before a
# marker. A bound on being stuck, not a speed measurement; RUROZI_PROMPT
# raises it on a slow machine or under a sanitizer.
PROMPT = float(os.environ.get("RUROZI_PROMPT", "2"))
# Twice the client's limit on one incoming message or frame (32 MiB).
FRAGMENTS_CAP = 64 * MIB
TRANSFER_BYTES = 100_000_000
# The pings go on until the client ends the session, for at most this long
# (the client ends it once 64 MiB of pongs wait unsent).
PING_FLOOD_SECONDS = 60
PING_FLOOD_CAP = 16 * 1024 * MIB
LONG_TEXT_CHARS = 1_000_000
REFUSALS = 2000
# The banner shows at most this many characters of one message, and a
# name at most this many.
MAX_MESSAGE_CHARS = 1000
MAX_NAME_CHARS = 200

# The endings, after the server's name and ": ".
TOO_LARGE = "Сервер прислал слишком большое сообщение"
NOT_TAKING = "Сервер не принимает данные"
# The name of the server as the client shows it, from its message on login.
LOGGED_IN_MESSAGE = r"^message: Подключились к серверу (.*)$"
# Liveness limits far below the 30 s stall: the client's silence limit would
# end the session 3 s into it unless the client suspends that limit while it
# holds reading back itself.
SHORT_LIVENESS = {"RUROZI_PING_INTERVAL_MS": "1000", "RUROZI_SILENCE_LIMIT_MS": "3000",
                  "RUROZI_WAIT_LIMIT_MS": "3000"}
# The markers show in the session's trace of received operations, so only
# the line that opens that trace is dropped.
RECEIVE_NOISE = re.compile(r"^\[[a-z0-9_.]+\] LoginUser::slot_mWebSocket_binaryMessageReceived")

# Where the test's server leads the client before the hostile part.
LOGGED_IN = "logged in, the object list asked for and not yet sent"
LISTED = "the object list sent and handled"
ASKED = "a device connection asked for and not answered"
DEVICE = "in a device session with the local port open"

STAND = [("Стенд", "Терминал")]


def peak_memory(pid):
    return h.read_status_kib(pid, "VmHWM") * 1024


class Run:
    """One hostile-server case: the raw server and the client it leads."""

    def __init__(self, test, case, stack):
        self.test = test
        self.case = case
        self.stack = stack
        self.server = rs.RawServer(case.receive_buffer)
        stack.callback(self.server.close)
        self.client = h.Client(self.server.port, case.object_index, env=case.env, skip=RECEIVE_NOISE,
                               cleanup=stack.callback)
        self.markers = 0
        self.mark = 0
        self.idle = 0
        self.started = time.monotonic()

    def lead_in(self):
        server, client = self.server, self.client
        server.accept()
        server.login()
        server.wait_op("getListObj")
        client.wait_controller(r"^curState 2$")
        if self.case.stage == LOGGED_IN:
            return
        server.send_answer("getListObj", rs.object_list_text(STAND))
        if self.case.stage == LISTED:
            self.react()
            return
        server.wait_op("connectToObj")
        if self.case.stage == ASKED:
            return
        server.send_answer("connectToObj", "ok")
        client.wait_relay()

    def react(self):
        """Sends a message of an operation the client does not know and
        waits for its session trace to show it was read: whatever the
        server sent before has been handled by then."""
        self.markers += 1
        op = f"marker{self.markers}"
        mark = self.client.mark()
        self.server.send_json({"op": op, "data": ""})
        self.client.wait_line(rf'Operation: "?{op}"?$', mark, timeout=PROMPT)

    def relay_round(self, po, tag, timeout=h.WAIT):
        """Bytes from the ПО reach the server and bytes from the server reach
        the ПО."""
        upward = "ПО → device, ".encode() + tag
        mark = self.server.mark()
        po.sock.sendall(upward)
        self.test.assertEqual(self.server.transfers_from(mark, len(upward), timeout), upward)
        downward = "device → ПО, ".encode() + tag
        self.server.send_transfer(downward)
        self.test.assertEqual(po.read_exactly(len(downward)), downward)


# The hostile parts. Each runs once the client is where the case's stage
# says; the checks of the case's end follow.

def fragments_without_end(run):
    """A text message meant to be 1 GiB long, in fragments of 1 MiB (a
    fragmented message announces no length): the client would have to
    collect them all, and must stop at its limit instead."""
    chunk = b"x" * MIB
    opening = b'{"op":"transfer","data":"'
    run.server.send_raw(rs.frame_head(rs.OP_TEXT, MIB, fin=False) + opening + chunk[len(opening):])
    sent = MIB
    while sent < FRAGMENTS_CAP and not run.server.client_closed.is_set():
        try:
            run.server.send_raw(rs.frame_head(rs.OP_CONTINUATION, MIB, fin=False) + chunk)
        except OSError:
            break
        sent += MIB


def impossible_length(run):
    """One frame announcing 2^62 bytes, and the start of them."""
    with contextlib.suppress(OSError):
        run.server.send_raw(rs.frame_head(rs.OP_BINARY, 1 << 62) + b'{"op":"transfer","data":"' + b"A" * MIB)


def transfer_of_100_mb(run):
    """A "transfer" of 100 MB in one frame while no ПО is connected."""
    opening, closing = b'{"op":"transfer","data":"', b'"}'
    run.server.send_raw(rs.frame_head(rs.OP_BINARY, len(opening) + TRANSFER_BYTES + len(closing)) + opening)
    block = b"A" * MIB
    sent = 0
    while sent < TRANSFER_BYTES and not run.server.client_closed.is_set():
        part = block[:min(MIB, TRANSFER_BYTES - sent)]
        try:
            run.server.send_raw(part)
        except OSError:
            return
        sent += len(part)
    with contextlib.suppress(OSError):
        run.server.send_raw(closing)


def pings_never_read(run):
    """Pings as fast as the client takes them while nothing of what it sends
    is read, so its pongs pile up."""
    run.server.stop_reading()
    batch = (rs.frame_head(rs.OP_PING, 125) + b"p" * 125) * 8192
    deadline = time.monotonic() + PING_FLOOD_SECONDS
    sent = 0
    while (sent < PING_FLOOD_CAP and time.monotonic() < deadline
           and not run.client.find_controller(r"^curState 0$", run.mark)):
        try:
            run.server.send_raw(batch)
        except OSError:
            return
        sent += len(batch)


def long_refusal(run):
    """A refusal of 2 MB for the device the client asked for: the banner
    shows its start, the client asks for a fresh list at once."""
    text = ("Объект недоступен: " + "Ж" * LONG_TEXT_CHARS)[:LONG_TEXT_CHARS]
    mark = run.server.mark()
    run.server.send_answer("connectToObj", text)
    run.server.wait_op("getListObj", mark, timeout=PROMPT)
    shown = run.client.wait_message("Объект недоступен", run.mark, timeout=PROMPT)
    run.test.assertEqual(len(shown), MAX_MESSAGE_CHARS)
    run.test.assertTrue(shown.endswith("…"), shown[-20:])
    run.test.assertIn("\nОбъект недоступен: ЖЖЖЖ", shown)


def names_of_a_million_characters(run):
    """An object and its device with names of 1 M characters, at the index
    the client was started with: it asks for that object under its whole
    name, and shows at most the start of either name."""
    name = ("Объект " + "Щ" * LONG_TEXT_CHARS)[:LONG_TEXT_CHARS]
    device = ("Устройство " + "Ю" * LONG_TEXT_CHARS)[:LONG_TEXT_CHARS]
    mark = run.server.mark()
    run.server.send_answer("getListObj", rs.object_list_text([STAND[0], (name, device), STAND[0]]))
    asked = run.server.wait_op("connectToObj", mark, timeout=PROMPT)
    run.test.assertTrue(rs.xor(asked["bytes"], run.server.key) == name.encode("utf-16-be"),
                        "the client did not ask for the object under its whole name")
    run.server.send_answer("connectToObj", "ok")
    run.client.wait_relay(timeout=PROMPT)
    shown = run.client.wait_message("Подключились к объекту ", run.mark, timeout=PROMPT)
    match = re.fullmatch(r"Подключились к объекту (.*)\nУстройство: (.*)", shown, re.S)
    run.test.assertIsNotNone(match, shown[:300])
    run.test.assertLessEqual(len(match.group(1)), MAX_NAME_CHARS, "object name shown whole")
    run.test.assertLessEqual(len(match.group(2)), MAX_NAME_CHARS, "device name shown whole")


def refusals_in_a_row(run):
    """The answer to the client's request is a refusal, and so are 1999
    more that answer nothing."""
    run.server.send_raw(run.server.answer_frame("connectToObj", "Объект недоступен") * REFUSALS)


def connection_nobody_asked_for(run):
    """An "ok" for a device connection the client never asked for (it was
    started with an object index beyond the list)."""
    run.test.assertIsNone(run.server.find("connectToObj"), "the client asked for an object")
    run.server.send_answer("connectToObj", "ok")
    run.react()
    run.test.assertIsNone(run.client.find_controller(r"^listening on port"))
    run.test.assertIsNone(run.server.find("connectToObj"), "the client asked for an object")


def second_login_in_a_device_session(run):
    """A second accepted login while a ПО talks to the device: the relay
    carries bytes before and after it."""
    po = h.Po(run.client.local_port)
    run.stack.callback(po.close)
    run.client.wait_po_connected(run.mark)
    run.relay_round(po, b"before")
    run.server.send_answer("getLogin", "ok")
    run.relay_round(po, b"after", timeout=PROMPT)


Case = collections.namedtuple("Case", "name stage hostile ends state port_open object_index env receive_buffer",
                              defaults=(0, None, None))

# ends: the message the session ends with (then on the server list with the
# port closed), or None when the session goes on.
HOSTILE_SERVERS = [
    Case("fragments of a 1 GiB text message", DEVICE, fragments_without_end, TOO_LARGE, 0, False),
    Case("a frame announcing 2^62 bytes", DEVICE, impossible_length, TOO_LARGE, 0, False),
    Case("a 100 MB transfer without a ПО", DEVICE, transfer_of_100_mb, TOO_LARGE, 0, False),
    # A small receive window on the server's side, so the pongs pile up in
    # the client rather than in the kernel.
    Case("pings while never reading", DEVICE, pings_never_read, NOT_TAKING, 0, False,
         receive_buffer=64 * 1024),
    Case("a 2 MB refusal", ASKED, long_refusal, None, 2, False),
    Case("names of 1 M characters", LOGGED_IN, names_of_a_million_characters, None, 4, True,
         object_index=1),
    Case("2000 refusals in a row", ASKED, refusals_in_a_row, None, 2, False),
    Case("a device connection nobody asked for", LISTED, connection_nobody_asked_for, None, 2, False,
         object_index=5),
    Case("a second login in a device session", DEVICE, second_login_in_a_device_session, None, 4, True),
]


class HostileServers(unittest.TestCase):

    def test_hostile_servers(self):
        """Every row: the client survives the server's input, keeps its
        memory bounded and ends as the row says."""
        for case in HOSTILE_SERVERS:
            with self.subTest(case.name), contextlib.ExitStack() as stack:
                self.run_case(case, stack)

    def run_case(self, case, stack):
        run = Run(self, case, stack)
        client = run.client
        run.lead_in()
        run.idle = peak_memory(client.pid)
        run.mark = client.mark()
        run.started = time.monotonic()
        try:
            case.hostile(run)
            self.check_end(run)
        finally:
            self.check_process(run)

    def check_end(self, run):
        case, client = run.case, run.client
        if case.ends is not None:
            name = client.wait_controller(LOGGED_IN_MESSAGE, timeout=PROMPT).match.group(1)
            client.wait_controller(r"^curState 0$", run.mark)
            client.wait_controller(r"^message: " + re.escape(f"{name}: {case.ends}") + "$", run.mark,
                                   timeout=PROMPT)
            client.wait_controller(r"^port closed$", run.mark, timeout=PROMPT)
        else:
            run.react()
        self.assertEqual(client.cur_state(), case.state, client.tail())
        if case.port_open:
            self.assertIsNone(client.find_controller(r"^port closed$", run.mark))
            self.assertFalse(h.port_refuses(client.local_port))
        else:
            self.assertTrue(h.port_closes(client.local_port, PROMPT), "the local port is open\n" + client.tail())

    def check_process(self, run):
        check_client(self, run, run.case.name)


def check_client(test, run, name):
    """The client still runs, reported nothing to a sanitizer and kept its
    peak memory within the margin over its idle value. Under the sanitizer
    build (RUROZI_SANITIZED set) memory figures mean nothing: the allocator
    keeps freed memory in quarantine, so the bound is not checked there."""
    client = run.client
    alive = client.running()
    peak = peak_memory(client.pid) if alive else 0
    print(f"{name}: VmHWM idle {run.idle / MIB:.0f} MiB, peak {peak / MIB:.0f} MiB, "
          f"{time.monotonic() - run.started:.1f} s", file=sys.stderr)
    test.assertTrue(alive, "the client process ended\n" + client.tail())
    test.assertEqual(client.sanitizer_reports(), [])
    if not os.environ.get("RUROZI_SANITIZED"):
        test.assertLessEqual(peak, run.idle + MEMORY_MARGIN)


# The ПО's side.

SMALL_WINDOW = 64 * 1024
BURST_FRAMES = 400
STALL_BYTES = 32 * MIB
STALL_SECONDS = 30
FLOOD_BYTES = 256 * MIB
LARGEST_FLOOD_FRAME = 256 * 1024


class PoRun:
    """One misbehaving-ПО case: an echo device behind the real demo server
    and the client in a device session with it."""

    def __init__(self, test, stack, case):
        self.test = test
        self.stack = stack
        self.device = h.EchoDevice(retain=case.retain)
        stack.callback(self.device.close)
        self.server = h.DemoServer(h.device_scenario(self.device.port), options=case.server_options,
                                   cleanup=stack.callback)
        self.client = h.Client(self.server.port, env=case.env, cleanup=stack.callback)
        self.client.wait_relay()
        self.idle = peak_memory(self.client.pid)
        self.mark = self.client.mark()
        self.started = time.monotonic()

    def connect_po(self, receive_buffer=None):
        mark = self.client.mark()
        po = h.Po(self.client.local_port, receive_buffer)
        self.stack.callback(po.close)
        self.client.wait_po_connected(mark)
        return po


def sending(po, data):
    """Sends in a thread of its own, so the ПО can read (or not) meanwhile;
    a connection that goes away ends the sending quietly."""
    def send():
        with contextlib.suppress(OSError):
            po.sock.sendall(data)
    thread = threading.Thread(target=send, daemon=True)
    thread.start()
    return thread


def po_resets_during_answers(run):
    """A ПО sends a burst of frames, reads part of the answers and resets its
    connection (RST) while the rest arrive: the port stays open and the next
    ПО's bytes go through exactly. Answers that were still on their way go
    to the new ПО, as they may: they must be answers to the burst."""
    test, client = run.test, run.client
    first = run.connect_po()
    burst = b"".join(h.frames(11, BURST_FRAMES, largest=16000))
    sender = sending(first, burst)
    received = 0
    while received < len(burst) and (sender.is_alive() or received < len(burst) // 4):
        chunk = first.sock.recv(64 * 1024)
        test.assertTrue(chunk, "the client closed the ПО's connection")
        received += len(chunk)
    sender.join(h.WAIT)
    test.assertLess(received, len(burst), "every answer had arrived before the reset")
    mark = client.mark()
    first.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    first.sock.close()
    client.wait_controller(r"^poConnected false$", mark)

    second_po_goes_through(run, burst)


def po_resets_and_reconnects_at_once(run):
    """A ПО resets with a burst still on its way and connects again at once,
    before the client can have read the reset: the new connection gets the
    relay (it was turned away as a second ПО) and its bytes go through."""
    first = run.connect_po()
    burst = b"".join(h.frames(17, BURST_FRAMES, largest=16000))
    first.sock.sendall(burst[:len(burst) // 2])
    first.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    first.sock.close()
    second_po_goes_through(run, burst)


def second_po_goes_through(run, burst):
    """After a first ПО is gone, a second one connects: whatever it gets
    first are answers to the first one's burst, then its own bytes go to the
    device and back exactly."""
    test, device = run.test, run.device
    marker = b"\x00AFTER-RST\xff" * 2
    device.resync(marker)
    second = run.connect_po()
    sync = h.frame(b"sync " + random.Random(12).randbytes(64))
    second.sock.sendall(marker + sync)
    stale = bytearray()
    while sync not in stale and len(stale) <= len(burst) + len(sync):
        chunk = second.sock.recv(64 * 1024)
        test.assertTrue(chunk, "the client closed the second ПО's connection")
        stale += chunk
    test.assertTrue(stale.endswith(sync), "bytes after the echo of the first frame")
    test.assertIn(bytes(stale[:-len(sync)]), burst, "what the second ПО got first is not the first one's answers")
    later = h.frames(13, 40)
    for f in later:
        second.exchange(f)
    got = device.snapshot()
    test.assertIsNotNone(device.marker_at)
    test.assertEqual(got[device.marker_at:], marker + sync + b"".join(later), "second ПО")


def po_stops_reading(run):
    """The ПО sends 32 MiB and reads none of the echo for 30 s: the client
    holds the server back for that long and keeps the session (its own
    silence limit of 3 s does not count while it holds reading back), and
    then every byte arrives in order."""
    test, client = run.test, run.client
    po = run.connect_po(receive_buffer=SMALL_WINDOW)
    data = h.big_frame(14, STALL_BYTES)
    sender = sending(po, data)
    run.device.wait_received(len(data))
    sender.join(h.WAIT)
    mark = client.mark()
    # The stall itself: any change of screen, port or ПО in this time fails.
    change = client.output.wait_until(
        lambda: client.find_controller(r"^(curState|port closed|poConnected|message:)", mark), STALL_SECONDS)
    test.assertIsNone(change, "while the ПО did not read")
    test.assertTrue(client.running())
    got = po.read_exactly(len(data))
    test.assertEqual(hashlib.sha256(got).hexdigest(), hashlib.sha256(data).hexdigest())


def po_floods(run):
    """The ПО writes 256 MiB of frames as fast as it can while reading the
    echo: every byte comes back in order."""
    test = run.test
    po = run.connect_po()
    rng = random.Random(15)
    sizes = []
    total = 0
    while total < FLOOD_BYTES:
        sizes.append(rng.randint(1, LARGEST_FLOOD_FRAME))
        total += 4 + sizes[-1]
    sent_hash = hashlib.sha256()

    def send():
        with contextlib.suppress(OSError):
            for size in sizes:
                f = h.frame(rng.randbytes(size))
                sent_hash.update(f)
                po.sock.sendall(f)

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    got_hash = hashlib.sha256()
    received = 0
    while received < total:
        chunk = po.sock.recv(MIB)
        test.assertTrue(chunk, f"the client closed the ПО's connection after {received} of {total} bytes")
        got_hash.update(chunk)
        received += len(chunk)
    sender.join(h.WAIT)
    test.assertEqual(got_hash.hexdigest(), sent_hash.hexdigest())


PoCase = collections.namedtuple("PoCase", "name act env retain server_options", defaults=(None, True, ()))

MISBEHAVING_PO = [
    PoCase("reset during the answers", po_resets_during_answers),
    PoCase("reset and at once a new connection", po_resets_and_reconnects_at_once),
    # The client cannot answer the demo server's pings while it holds reading
    # back, but its own pings keep the server (with its default limits) from
    # taking it for dead, and its own short silence limit waits meanwhile.
    PoCase("stops reading for 30 s", po_stops_reading, env=SHORT_LIVENESS),
    PoCase("floods 256 MiB", po_floods, retain=False),
]


class MisbehavingPo(unittest.TestCase):

    def test_misbehaving_po(self):
        """Every row: the client survives the ПО, keeps its memory bounded
        and the device session goes on with its port open."""
        for case in MISBEHAVING_PO:
            with self.subTest(case.name), contextlib.ExitStack() as stack:
                run = PoRun(self, stack, case)
                try:
                    case.act(run)
                    self.assertEqual(run.client.cur_state(), 4)
                    self.assertIsNone(run.client.find_controller(r"^(port closed|message:)", run.mark))
                except AssertionError as e:
                    raise AssertionError(f"{e}\n{run.client.tail()}\n{run.server.tail()}") from None
                finally:
                    self.check_process(case, run)

    def check_process(self, case, run):
        check_client(self, run, case.name)


if __name__ == "__main__":
    h.run_tests()

#!/usr/bin/python3
"""Faults injected into a live tunnel between the real client executable,
the real demo server and a device, all on 127.0.0.1. Every scenario ends
with the client alive, on the screen the user can go on from, its local
port open or closed as that screen requires, and every byte handed over
before the fault delivered in order, unaltered and once.

    RUROZI_CLIENT_BIN=... RUROZI_DEMO_SERVER_BIN=... test_faults.py [Class[.method]]

"--list" prints every test's id.
"""

import os
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402


class Tunnel(unittest.TestCase):
    """Device, demo server and client, up to a ПО with a live relay."""

    def setUp(self):
        self.device = h.EchoDevice()
        self.addCleanup(self.device.close)
        self.server = h.DemoServer(h.device_scenario(self.device.port), cleanup=self.addCleanup)
        self.client = h.Client(self.server.port, cleanup=self.addCleanup)

    def tearDown(self):
        self.assertTrue(self.client.running(), "the client process ended")
        self.assertEqual(self.client.sanitizer_reports(), [])

    def open_relay(self):
        self.client.wait_listening()
        mark = self.client.mark()
        po = h.Po(self.client.local_port)
        self.addCleanup(po.close)
        self.client.wait_po_connected(mark)
        return po

    def assert_prefix(self, got, sent, what):
        self.assertTrue(sent.startswith(got), f"{what}: {len(got)} bytes are not the start of what was sent")


class TunnelFaults(Tunnel):

    def test_server_killed_mid_transfer(self):
        """SIGKILL of the server while the ПО is sending: back to the server
        list, the local port closed, nothing but the sent bytes reached the
        device. Logging in again with the same client is shown in-process by
        tst_faultrecovery."""
        po = self.open_relay()
        exchanged = h.frames(1, 50)
        for f in exchanged:
            po.exchange(f)
        sent = b"".join(exchanged)
        big = h.big_frame(1, 8 << 20)
        sender = threading.Thread(target=lambda: self._send_quietly(po, big), daemon=True)
        sender.start()
        self.device.wait_received(len(sent) + 1)

        mark = self.client.mark()
        self.server.kill()
        self.client.wait_controller(r"^port closed$", mark)
        self.client.wait_controller(r"^curState 0$", mark)
        self.assertEqual(po.read_until_closed(), b"", "no answer was due for the cut frame")
        sender.join(h.WAIT)

        self.assertEqual(self.client.cur_state(), 0)
        self.assertTrue(h.port_closes(self.client.local_port, h.WAIT))
        self.assert_prefix(self.device.snapshot(), sent + big, "device")

    @staticmethod
    def _send_quietly(po, data):
        try:
            po.sock.sendall(data)
        except OSError:
            pass

    def test_po_killed_mid_transfer(self):
        """SIGKILL of the ПО while it sends: the port stays open, a new ПО is
        accepted and its bytes reach the device exactly after what the first
        one managed to send."""
        self.client.wait_listening()
        mark = self.client.mark()
        first = h.Process("ПО", [sys.executable, h.__file__, "--po", str(self.client.local_port),
                                "2", "40", str(8 << 20)], cleanup=self.addCleanup)
        first.wait_line("exchanged")
        self.client.wait_po_connected(mark)
        exchanged = b"".join(h.frames(2, 40))
        self.device.wait_received(len(exchanged) + 1)

        mark = self.client.mark()
        first.kill()
        self.client.wait_controller(r"^poConnected false$", mark)
        self.assertIsNone(self.client.find_controller(r"^port closed$", mark))
        self.assertEqual(self.client.cur_state(), 4)

        marker = b"\x00NEW-PO\xff" * 2
        self.device.resync(marker)
        second = self.open_relay()
        second.sock.sendall(marker)
        later = h.frames(3, 40)
        for f in later:
            second.exchange(f)

        got = self.device.snapshot()
        at = self.device.marker_at
        self.assertIsNotNone(at)
        self.assert_prefix(got[:at], exchanged + h.big_frame(2, 8 << 20), "first ПО")
        self.assertEqual(got[at:], marker + b"".join(later), "second ПО")
        self.assertEqual(self.client.cur_state(), 4)

    def test_device_closes_while_data_flows(self):
        """The device drops its line in the middle of a frame: the server ends
        the object connection, the client goes back to the object list with
        the port closed, and the device got an unaltered start of the data."""
        po = self.open_relay()
        exchanged = h.frames(4, 30)
        for f in exchanged:
            po.exchange(f)
        sent = b"".join(exchanged)
        self.device.close_after = len(sent) + 100000
        big = h.big_frame(4, 4 << 20)
        sender = threading.Thread(target=lambda: self._send_quietly(po, big), daemon=True)
        mark = self.client.mark()
        sender.start()
        self.assertTrue(self.device.closed_by_device.wait(h.WAIT))

        self.client.wait_controller(r"^curState 2$", mark)
        self.client.wait_controller(r"^port closed$", mark)
        self.assertEqual(po.read_until_closed(), b"")
        sender.join(h.WAIT)
        self.assertEqual(self.client.cur_state(), 2)
        self.assertTrue(h.port_closes(self.client.local_port, h.WAIT))
        self.assert_prefix(self.device.snapshot(), sent + big, "device")

    def test_local_port_taken(self):
        """Another program holds the local port: the client says so, gives the
        object back and returns to the object list; the other program keeps
        its port."""
        self.client.stop()
        holder = socket.create_server(("0.0.0.0", 0))
        self.addCleanup(holder.close)
        self.client = h.Client(self.server.port, local_port=holder.getsockname()[1],
                               cleanup=self.addCleanup)

        refused = self.client.wait_controller(r"^message: Не удалось запустить прослушку порта")
        self.client.wait_controller(r"^curState 2$", refused.line + 1)
        self.assertIsNone(self.client.find_controller(r"^listening on port"))
        self.server.wait_line(r"object disconnected")
        self.assertEqual(self.client.cur_state(), 2)
        with socket.create_connection(("127.0.0.1", holder.getsockname()[1]), timeout=h.WAIT):
            conn, _ = holder.accept()
            conn.close()


class MisbehavingServers(unittest.TestCase):

    def start_client(self, scenario):
        self.fake = h.FakeCentralServer(scenario)
        self.addCleanup(self.fake.close)
        self.client = h.Client(self.fake.port, cleanup=self.addCleanup)

    def tearDown(self):
        self.assertTrue(self.client.running(), "the client process ended")
        self.assertEqual(self.client.sanitizer_reports(), [])
        if self.fake.error:
            raise self.fake.error

    def test_server_accepts_and_never_speaks(self):
        """The WebSocket opens and the server stays silent: the client waits
        on the wait for the server without sending anything and without a
        port; when the server finally goes, it reports that and shows the
        server list."""
        observed = threading.Event()
        release = threading.Event()
        heard = []

        def silent(peer):
            # The server leads the login; a client that spoke first would be
            # heard within this second.
            peer.conn.settimeout(1.0)
            try:
                heard.append(peer.conn.recv(1))
            except socket.timeout:
                pass
            observed.set()
            release.wait(h.WAIT)

        self.start_client(silent)
        self.client.wait_line(r"slot_mWebSocket_connected - start")
        self.assertTrue(observed.wait(h.WAIT))
        self.assertEqual(heard, [], "the client spoke first")
        self.assertTrue(self.client.running())
        self.assertEqual(self.client.cur_state(), 1)

        mark = self.client.mark()
        release.set()
        self.assertTrue(self.fake.done.wait(h.WAIT))
        self.fake.close()
        self.client.wait_controller(r"^message: ", mark)
        self.assertEqual(self.client.cur_state(), 0)
        self.assertIsNone(self.client.find_controller(r"^listening on port"))

    def test_garbage_and_oversized_messages(self):
        """Malformed messages before and after the login and during the relay
        are ignored, a 4 MiB transfer reaches the ПО whole, and a frame that
        announces an impossible length ends the session: the client returns
        to the server list with the port closed."""
        big = h.random.Random(5).randbytes(4 << 20)
        state = {}
        listening = threading.Event()

        def garbage(peer):
            for junk in (b"not json", b"{", b"[1,2,3]", b'{"op": 5}', b'{"op":"transfer","data":7}',
                         b'{"op":"getListObj_answer","data":"\\u00ff\\u00fe"}', b"\xff\xfe\x00",
                         b"[" * 100000):
                peer.send_frame(0x2, junk)
            peer.send_frame(0x1, b"x" * (2 << 20))
            peer.send_frame(0x9, b"ping")
            key = h.login(peer)
            state["key"] = key
            request = peer.receive()
            assert request["op"] == "getListObj", request
            peer.send_json({"op": "getListObj_answer",
                            "data": h.answer_data(h.object_list_text("Стенд"), key)})
            request = peer.receive()
            assert request["op"] == "connectToObj", request
            peer.send_json({"op": "connectToObj_answer", "data": h.answer_data("ok", key)})
            assert listening.wait(h.WAIT)
            # Only what the client must ignore: a transfer without data gives
            # the ПО zero bytes; a stray answer to an object connection or a
            # new key request would be acted on, as they should.
            for junk in (b'{"op":"transfer"}', b'{"op":"nonsense_answer","data":"\\u0100"}', b"\x00" * 70000,
                         b'{"op":"transfer","data":{"a":1}}', b'[{"op":"transfer","data":"abc"}]'):
                peer.send_frame(0x2, junk)
            peer.send_json({"op": "transfer", "data": h.to_byte_string(h.xor(big, key))})
            request = peer.receive()
            assert request["op"] == "transfer", request
            state["from_po"] = h.xor(h.from_byte_string(request["data"]), key)
            # 2^62 bytes announced: no client can take that message.
            peer.send_frame(0x2, b"", length=1 << 62)
            state["sent_oversized"] = True

        self.start_client(garbage)
        self.client.wait_listening()
        mark = self.client.mark()
        po = h.Po(self.client.local_port)
        self.addCleanup(po.close)
        self.client.wait_po_connected(mark)
        listening.set()
        self.assertEqual(po.read_exactly(len(big)), big)

        mark = self.client.mark()
        po.sock.sendall(b"after the big one")
        self.client.wait_controller(r"^port closed$", mark)
        self.client.wait_controller(r"^curState 0$", mark)
        self.assertTrue(self.fake.done.wait(h.WAIT))
        self.assertEqual(state.get("from_po"), b"after the big one")
        self.assertTrue(state.get("sent_oversized"))
        self.assertEqual(po.read_until_closed(), b"")
        self.assertEqual(self.client.cur_state(), 0)
        self.assertTrue(h.port_closes(self.client.local_port, h.WAIT))


if __name__ == "__main__":
    h.run_tests()

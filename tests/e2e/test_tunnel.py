"""The whole tunnel with real programs: standard Modbus tools as the ПО on the
client's local port, rurozi-client started with its six arguments, and
rurozi-demo-server with built-in and external devices behind it.

Run with Debian's /usr/bin/python3 (it sees python3-pymodbus):
    RUROZI_CLIENT_BIN=... RUROZI_DEMO_SERVER_BIN=... /usr/bin/python3 test_tunnel.py [Class[.method]]
"--list" prints every test's id. Exits 77 when every selected test was
skipped for a missing tool."""

import hashlib
import os
import random
import re
import socket
import threading
import time

from devices import EchoDevice, ModbusTcpDevice, external_scenario
from harness import (LOOPBACK, TunnelCase, VirtualSerialPort, free_port, mbpoll, mbpoll_failure,
                     require_tools, rtu_link, run_tests, tcp_link)

# The sample scenario's objects in list order (the client's object index).
SAMPLE_WITH_ONE_DEVICE = 1       # «РП-4 Заречный», built-in device 1: 100, 200, … 1000
SAMPLE_STATE_2 = 2               # «ТП-17 Школьная»
SAMPLE_STATE_0 = 3               # «ПС 35 кВ Озёрная»

STREAM_BYTES = 50 * 1024 * 1024
STREAM_CHUNK = 64 * 1024
STREAM_TIMEOUT = 150.0


class BuiltInDevice(TunnelCase):
    """mbpoll reads and writes the sample's simulated device through the
    tunnel, once over TCP and once over a virtual serial port."""

    def setUp(self):
        super().setUp()
        require_tools(self, "mbpoll")
        self.server = self.start_server()
        self.client = self.start_client(self.server, SAMPLE_WITH_ONE_DEVICE)
        self.client.wait_relay()
        self.server.wait_line("object connected: «РП-4 Заречный»")

    def exercise_registers(self, link):
        first_ten = ["-a", "1", "-r", "1", "-c", "10"]
        self.assertEqual(mbpoll(link, first_ten),
                         {ref: 100 * ref for ref in range(1, 11)})

        # One value is written with function 6, several with function 16.
        mbpoll(link, ["-a", "1", "-r", "3"], [4242])
        mbpoll(link, ["-a", "1", "-r", "5"], [1, 65535, 0])
        expected = {ref: 100 * ref for ref in range(1, 11)}
        expected.update({3: 4242, 5: 1, 6: 65535, 7: 0})
        self.assertEqual(mbpoll(link, first_ten), expected)

        # The device's exceptions come back through the tunnel too.
        self.assertEqual(mbpoll(link, ["-a", "1", "-r", "100"]), {100: 0})
        self.assertIn("Illegal data address",
                      mbpoll_failure(link, ["-a", "1", "-r", "100", "-c", "2"]))
        self.assertIn("Illegal function", mbpoll_failure(link, ["-a", "1", "-t", "3"]))

    def test_modbus_tcp(self):
        self.exercise_registers(tcp_link(self.client))

    def test_modbus_rtu_through_virtual_serial_port(self):
        require_tools(self, "socat")
        serial = VirtualSerialPort(self, self.client.local_port)
        self.client.wait_po_connected()
        self.exercise_registers(rtu_link(serial.path))


class ExternalDevice(TunnelCase):
    """A pymodbus device behind the demo server: what it holds is read
    through the tunnel, and what mbpoll writes through the tunnel lands in it."""

    def test_pymodbus_device(self):
        require_tools(self, "mbpoll")
        rng = random.Random(7)
        held = [rng.randrange(65536) for _ in range(10)]
        device = ModbusTcpDevice(self, held)
        server = self.start_server(external_scenario(device.port))
        client = self.start_client(server, 0)
        client.wait_relay()
        link = tcp_link(client)

        self.assertEqual(mbpoll(link, ["-a", "1", "-r", "1", "-c", "10"]),
                         {ref: value for ref, value in enumerate(held, 1)})

        written = [rng.randrange(65536) for _ in range(5)]
        mbpoll(link, ["-a", "1", "-r", "21"], written)
        self.assertEqual(device.registers(20, 5), written)
        self.assertEqual(mbpoll(link, ["-a", "1", "-r", "21", "-c", "5"]),
                         {ref: value for ref, value in enumerate(written, 21)})


class ByteStream(TunnelCase):
    """50 MiB of random bytes to an echo device and back arrive unchanged:
    nothing lost, added, reordered or altered on the way."""

    def test_random_bytes_echoed_unchanged(self):
        echo = EchoDevice(self)
        server = self.start_server(external_scenario(echo.port))
        client = self.start_client(server, 0)
        client.wait_relay()

        po = socket.create_connection((LOOPBACK, client.local_port), timeout=STREAM_TIMEOUT)
        self.addCleanup(po.close)
        deadline = time.monotonic() + STREAM_TIMEOUT
        sent = hashlib.sha256()
        send_errors = []

        # Sending and receiving at once, as the ПО would; a sender that waited
        # for the whole echo would stall on full buffers.
        def send():
            try:
                for _ in range(STREAM_BYTES // STREAM_CHUNK):
                    chunk = os.urandom(STREAM_CHUNK)
                    sent.update(chunk)
                    po.sendall(chunk)
            except OSError as error:
                send_errors.append(error)

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        received = hashlib.sha256()
        count = 0
        while count < STREAM_BYTES:
            po.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                data = po.recv(1 << 16)
            except socket.timeout:
                self.fail(f"{count} of {STREAM_BYTES} bytes came back within "
                          f"{STREAM_TIMEOUT:.0f} s\n{client.tail()}")
            if not data:
                self.fail(f"the relay closed after {count} of {STREAM_BYTES} bytes\n"
                          f"{client.tail()}\n{server.tail()}")
            received.update(data)
            count += len(data)
        sender.join(max(0.1, deadline - time.monotonic()))

        self.assertFalse(sender.is_alive(), "the sender did not finish")
        self.assertEqual(send_errors, [])
        self.assertEqual(count, STREAM_BYTES)
        self.assertEqual(received.hexdigest(), sent.hexdigest())


class Refusals(TunnelCase):
    """A refusal from the server reaches the user as the server's text, and
    the window goes back to the screen from which one can try again."""

    # The demo server's answer to any refused login.
    LOGIN_REFUSED = "Неверный логин или пароль"

    def test_refused_login(self):
        for reason, login, password in [("wrong password", "demo", "not-demo"),
                                        ("unknown login", "guest", "demo")]:
            with self.subTest(reason):
                server = self.start_server()
                client = self.start_client(server, SAMPLE_WITH_ONE_DEVICE, login, password)
                server.wait_line(f'login refused: "{login}": {reason}')
                message = client.wait_message(self.LOGIN_REFUSED)
                # The server closes the connection after its answer; the
                # client, back from the wait for the server, must stay on
                # the server list after seeing it close.
                client.wait_line(r"^\[rurozi\.session\] LoginUser::slot_mWebSocket_disconnected - stop$")
                self.assertEqual(message.split(": ", 1)[-1], self.LOGIN_REFUSED)
                self.assertEqual(client.states(), [1, 0])
                self.assertEqual(client.messages(), [message])
                self.assertTrue(client.running())
                client.stop()
                server.stop()

    def test_refused_object(self):
        unreachable = external_scenario(free_port())
        cases = [
            # reason, scenario (None: the sample), object index, its name, held by another client
            ("object in state 2", None, SAMPLE_STATE_2, "ТП-17 Школьная", False),
            ("object in state 0", None, SAMPLE_STATE_0, "ПС 35 кВ Озёрная", False),
            ("object busy", None, SAMPLE_WITH_ONE_DEVICE, "РП-4 Заречный", True),
            ("device unreachable", unreachable, 0, "Стенд наладчика", False),
        ]
        for reason, scenario, index, name, held in cases:
            with self.subTest(reason):
                server = self.start_server(scenario)
                if held:
                    holder = self.start_client(server, index)
                    holder.wait_relay()
                client = self.start_client(server, index)
                refusal = server.wait_line(f"object refused: «{name}»: (.*)$").group(1)
                message = client.wait_message(re.escape(refusal))
                self.assertTrue(message.startswith("Ошибка подключения к объект"), message)
                self.assertEqual(message.split("\n")[-1], refusal)
                self.assertEqual(client.states()[-1], 2)
                self.assertNotIn(4, client.states())
                self.assertFalse([r for r in client.controller() if r.startswith("listening")])
                if held:
                    self.assertEqual(holder.states()[-1], 4)
                    holder.stop()
                client.stop()
                server.stop()


if __name__ == "__main__":
    run_tests()

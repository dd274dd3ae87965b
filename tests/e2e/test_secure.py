"""The tunnel over wss:// with the real programs: rurozi-demo-server serving
TLS with a certificate from a CA the test makes with openssl, and
rurozi-client started with its six arguments and the address
wss://127.0.0.1, trusting that CA through SSL_CERT_FILE or not.

Run with Debian's /usr/bin/python3:
    RUROZI_CLIENT_BIN=... RUROZI_DEMO_SERVER_BIN=... /usr/bin/python3 test_secure.py [Class[.method]]
"--list" prints every test's id. Exits 77 when every selected test was
skipped for a missing tool."""

import socket

from harness import LOOPBACK, Client, DemoServer, TunnelCase, mbpoll, require_tools, run_tests, tcp_link
from rurozi_harness import TestCertificates

# The sample scenario's object at index 1, «РП-4 Заречный», whose built-in
# device 1 holds 100, 200, … 1000.
SAMPLE_WITH_ONE_DEVICE = 1
REFUSED_CERTIFICATE = "Сертификат сервера не прошёл проверку: "


class SecureTunnel(TunnelCase):
    """A secure demo server reached through the six-argument start."""

    def certificates(self, common_name="rurozi test CA"):
        certificates = TestCertificates(common_name)
        self.addCleanup(certificates.cleanup)
        return certificates

    def start_secure_server(self, certificates):
        server = DemoServer(tls=certificates, cleanup=self.addCleanup)
        self.assertTrue(server.find_line(r"listening on wss://127\.0\.0\.1 port "), server.tail())
        return server

    # mbpoll reads the simulated device through the client's port while the
    # client talks to the server over wss://, verifying the server's
    # certificate against the CA named by SSL_CERT_FILE.
    def test_modbus_read_over_wss(self):
        require_tools(self, "mbpoll")
        certificates = self.certificates()
        server = self.start_secure_server(certificates)
        client = Client(server.port, SAMPLE_WITH_ONE_DEVICE, address=server.address,
                        env=certificates.trusting_env(), cleanup=self.addCleanup)
        client.wait_relay()
        server.wait_line("object connected: «РП-4 Заречный»")

        self.assertEqual(mbpoll(tcp_link(client), ["-a", "1", "-r", "1", "-c", "10"]),
                         {ref: 100 * ref for ref in range(1, 11)})
        self.assertFalse([m for m in client.messages() if m.startswith(REFUSED_CERTIFICATE)])
        self.assertIsNone(server.find_line("TLS handshake failed"), server.tail())

    # A certificate from a CA the client does not trust ends the start on
    # the server list without a question: the client stays up, says why, and
    # never logs in nor opens its local port.
    def test_untrusted_certificate_ends_on_server_list(self):
        server = self.start_secure_server(self.certificates())
        # The client trusts another CA only, so nothing the machine trusts
        # can make the server's certificate verify.
        other = self.certificates("another rurozi test CA")
        client = Client(server.port, SAMPLE_WITH_ONE_DEVICE, address=server.address,
                        env=other.trusting_env(), cleanup=self.addCleanup)

        refusal = client.wait_message(REFUSED_CERTIFICATE)
        self.assertTrue(refusal.startswith(REFUSED_CERTIFICATE), refusal)
        client.wait_for(lambda: client.cur_state() == 0, "the server list after the refusal")
        self.assertTrue(client.running())
        self.assertNotIn(2, client.states())
        self.assertNotIn(4, client.states())
        self.assertFalse([r for r in client.controller() if r.startswith("listening")])
        with self.assertRaises(OSError):
            socket.create_connection((LOOPBACK, client.local_port), timeout=5).close()
        self.assertIsNone(server.find_line("login ok"), server.tail())


if __name__ == "__main__":
    run_tests()

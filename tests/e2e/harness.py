"""What the end-to-end tests add to the shared harness (tests/harness/):
socat's virtual serial port, mbpoll runs, and a test case with its own
working directory whose processes are stopped even when it fails.

The programs under test come from the environment: RUROZI_CLIENT_BIN and
RUROZI_DEMO_SERVER_BIN (CTest sets both)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "harness"))
from rurozi_harness import (LOOPBACK, START_TIMEOUT, STOP_TIMEOUT, Client,  # noqa: E402,F401
                            DemoServer, Process, free_port, run_tests)

MBPOLL_TIMEOUT = 15.0


def require_tools(case, *tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        case.skipTest("not installed: " + ", ".join(missing))


class VirtualSerialPort(Process):
    """socat's pseudo-terminal bridged to a TCP port: what an engineer puts in
    front of configuration software that only speaks to a serial port."""

    def __init__(self, case, tcp_port):
        self.path = os.path.join(case.workdir, "ttyV0")
        args = ["socat", "-d", "-d", f"pty,raw,echo=0,link={self.path}",
                f"tcp:{LOOPBACK}:{tcp_port}"]
        super().__init__("socat", args, stream="stderr", cleanup=case.addCleanup)
        self.wait_line(r"starting data transfer loop", timeout=START_TIMEOUT)


# A value of 32768 or more is followed by its signed reading: "[6]: 65535 (-1)".
MBPOLL_VALUE = re.compile(r"^\[(\d+)\]:\s+(\d+)")


class ModbusLink:
    """mbpoll's mode options and target, and what to await before each run."""

    def __init__(self, options, target, before=None):
        self.options = options
        self.target = target
        self.before = before


def tcp_link(client):
    # Each mbpoll run is a new connection to the local port, and the client
    # turns a newcomer away while it still holds the previous one: each run
    # waits until the client has seen all the earlier ones leave.
    runs = 0

    def after_earlier_runs():
        nonlocal runs
        client.wait_po_left(runs)
        runs += 1

    return ModbusLink(["-m", "tcp", "-p", str(client.local_port)], LOOPBACK,
                      before=after_earlier_runs)


def rtu_link(device):
    # The line settings mean nothing to a pseudo-terminal but must agree.
    return ModbusLink(["-m", "rtu", "-b", "19200", "-P", "none"], device)


def run_mbpoll(link, options, values=(), timeout=MBPOLL_TIMEOUT):
    """Runs mbpoll once on the link with holding-register options such as
    ["-a", "1", "-r", "1", "-c", "10"]; with values it writes them."""
    if link.before:
        link.before()
    command = (["mbpoll", "-1", "-o", "5"] + link.options + list(options) + [link.target]
               + [str(value) for value in values])
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    result.command = " ".join(command)
    return result


def mbpoll(link, options, values=()):
    """{reference: value} of what mbpoll read (empty after a write); fails
    when mbpoll does."""
    result = run_mbpoll(link, options, values)
    if result.returncode != 0:
        raise AssertionError(f"{result.command} exited {result.returncode}\n"
                             f"{result.stdout}\n{result.stderr}")
    read = {}
    for line in result.stdout.splitlines():
        match = MBPOLL_VALUE.match(line)
        if match:
            read[int(match.group(1))] = int(match.group(2))
    return read


def mbpoll_failure(link, options):
    """What mbpoll says on standard error about a request the device refused."""
    result = run_mbpoll(link, options)
    if result.returncode == 0:
        raise AssertionError(f"{result.command} succeeded\n{result.stdout}")
    return result.stderr


class TunnelCase(unittest.TestCase):
    """A test with its own temporary working directory; the programs it
    starts are stopped when it ends."""

    def setUp(self):
        temp = tempfile.TemporaryDirectory(prefix="rurozi-e2e-")
        self.addCleanup(temp.cleanup)
        self.workdir = temp.name

    def start_server(self, scenario=None):
        """The demo server with the sample scenario or the one given."""
        return DemoServer(scenario, cleanup=self.addCleanup)

    def start_client(self, server, object_index, login="demo", password="demo"):
        """The client with its six arguments against the server."""
        return Client(server.port, object_index, login, password, cleanup=self.addCleanup)

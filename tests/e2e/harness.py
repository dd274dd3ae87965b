"""Real processes for the end-to-end tests: the demo server, the client
started with its six arguments, socat and mbpoll, each bounded in time and
stopped even when a test fails.

The programs under test come from the environment: RUROZI_CLIENT_BIN and
RUROZI_DEMO_SERVER_BIN (CTest sets both)."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

LOOPBACK = "127.0.0.1"
START_TIMEOUT = 15.0
STEP_TIMEOUT = 15.0
STOP_TIMEOUT = 5.0
TAIL_LINES = 40

# The client's debug stream carries its session trace (default category) and,
# when enabled, the controller's screen state, messages and local port. A
# message can span lines ("...\nУстройство: ..."), so each record starts
# with its category in brackets and the lines after it belong to it.
CLIENT_ENV = {
    "QT_LOGGING_RULES": "rurozi.controller.debug=true",
    "QT_MESSAGE_PATTERN": "[%{category}] %{message}",
}
RECORD_START = re.compile(r"^\[([a-z][a-z0-9_.]*)\] ?(.*)$")
DEMO_LISTENING = re.compile(r"listening on \S+ port (\d+),")


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"{variable} must name the built executable (got {path!r})")
    return path


def free_port():
    """A port nobody listens on right now, for programs that cannot be given
    port 0 and tell which one they took."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def wait_until(condition, timeout, what):
    """Polls condition until it gives a true value, at most timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.02)


def require_tools(case, *tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        case.skipTest("not installed: " + ", ".join(missing))


class Process:
    """A child process whose output lines are collected by a thread, so the
    child never blocks on a full pipe and a test can wait for a line."""

    def __init__(self, case, name, args, cwd=None, env=None, stream="stdout"):
        self.name = name
        self.lines = []
        self._lock = threading.Lock()
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.popen = subprocess.Popen(
            args, cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if stream == "stdout" else subprocess.DEVNULL,
            stderr=subprocess.PIPE if stream == "stderr" else subprocess.STDOUT,
            text=True, encoding="utf-8", errors="replace")
        case.addCleanup(self.stop)
        self._pipe = self.popen.stdout if stream == "stdout" else self.popen.stderr
        self._reader = threading.Thread(target=self._read, args=(self._pipe,), daemon=True)
        self._reader.start()

    def _read(self, pipe):
        for line in pipe:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def snapshot(self):
        with self._lock:
            return list(self.lines)

    def running(self):
        return self.popen.poll() is None

    def tail(self):
        lines = self.snapshot()[-TAIL_LINES:]
        return f"--- last lines of {self.name} ---\n" + "\n".join(lines)

    def wait_for(self, find, what, timeout=STEP_TIMEOUT):
        """The first true value of find(), polled while the process runs."""

        def found():
            value = find()
            if value or self.running():
                return value
            # Whatever it printed last is read before giving up on it.
            self._reader.join(STOP_TIMEOUT)
            value = find()
            if value:
                return value
            raise AssertionError(f"{self.name} ended ({self.popen.returncode}) before {what}")

        try:
            return wait_until(found, timeout, what)
        except AssertionError as error:
            raise AssertionError(f"{error}\n{self.tail()}") from None

    def wait_line(self, pattern, timeout=STEP_TIMEOUT):
        """The match of the first line that matches pattern."""
        regex = re.compile(pattern)
        return self.wait_for(
            lambda: next(filter(None, map(regex.search, self.snapshot())), None),
            f"/{pattern}/ from {self.name}", timeout)

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(STOP_TIMEOUT)
        self._reader.join(STOP_TIMEOUT)
        if not self._reader.is_alive():
            self._pipe.close()


class DemoServer(Process):
    """rurozi-demo-server on loopback at a port of its own choosing, with the
    sample scenario or the one given."""

    def __init__(self, case, scenario=None):
        args = [program("RUROZI_DEMO_SERVER_BIN"), "--address", LOOPBACK, "--port", "0"]
        if scenario is not None:
            path = os.path.join(case.workdir, "scenario.json")
            with open(path, "w", encoding="utf-8") as file:
                json.dump(scenario, file, ensure_ascii=False)
            args += ["--scenario", path]
        super().__init__(case, "rurozi-demo-server", args)
        self.port = int(self.wait_line(DEMO_LISTENING.pattern, START_TIMEOUT).group(1))


class Client(Process):
    """rurozi-client started with its six arguments, so it logs in and opens
    the object by itself; the local relay port is a free one."""

    def __init__(self, case, server, object_index, login="demo", password="demo"):
        self.local_port = free_port()
        args = [program("RUROZI_CLIENT_BIN"), LOOPBACK, str(server.port), login, password,
                str(object_index), str(self.local_port)]
        # Its own working directory keeps config/Servers away from the checkout.
        super().__init__(case, "rurozi-client", args, cwd=case.workdir, env=CLIENT_ENV,
                         stream="stderr")

    def controller(self):
        """The controller's records, each one text, lines of a message joined
        with "\\n"."""
        records = []
        current = None
        for line in self.snapshot():
            match = RECORD_START.match(line)
            if match:
                current = [match.group(2)] if match.group(1) == "rurozi.controller" else None
                if current is not None:
                    records.append(current)
            elif current is not None:
                current.append(line)
        return ["\n".join(record) for record in records]

    def states(self):
        return [int(record.split()[1]) for record in self.controller()
                if record.startswith("curState ")]

    def messages(self):
        return [record[len("message: "):] for record in self.controller()
                if record.startswith("message: ")]

    def wait_record(self, predicate, what, timeout=STEP_TIMEOUT):
        """The first controller record for which predicate holds."""
        return self.wait_for(lambda: next(filter(predicate, self.controller()), None),
                             what, timeout)

    def wait_message(self, pattern, timeout=STEP_TIMEOUT):
        """The first message to the user matching pattern."""
        regex = re.compile(pattern, re.S)
        return self.wait_for(lambda: next(filter(regex.search, self.messages()), None),
                             f"a message matching /{pattern}/", timeout)

    def wait_relay(self, timeout=STEP_TIMEOUT):
        """Waits for the device session with the local port open."""
        record = self.wait_record(lambda r: r.startswith("listening on port "),
                                  "the local relay port", timeout)
        port = int(record.split()[-1])
        if port != self.local_port:
            raise AssertionError(f"the client listens on {port}, asked for {self.local_port}")
        if self.states()[-1:] != [4]:
            raise AssertionError(f"local port open outside the device session: {self.states()}")
        return port

    def po_records(self):
        return [record for record in self.controller() if record.startswith("poConnected ")]

    def po_connected(self):
        """Whether the controller's last word is that a local client is
        connected."""
        return self.po_records()[-1:] == ["poConnected true"]

    def wait_po_connected(self, timeout=STEP_TIMEOUT):
        self.wait_for(self.po_connected, "a local client (ПО)", timeout)

    def wait_po_left(self, count, timeout=STEP_TIMEOUT):
        """Waits until count local clients have come and the last has gone."""
        self.wait_for(lambda: (self.po_records().count("poConnected true") >= count
                               and not self.po_connected()),
                      f"{count} local clients (ПО) to have come and gone", timeout)


class VirtualSerialPort(Process):
    """socat's pseudo-terminal bridged to a TCP port: what an engineer puts in
    front of configuration software that only speaks to a serial port."""

    def __init__(self, case, tcp_port):
        self.path = os.path.join(case.workdir, "ttyV0")
        args = ["socat", "-d", "-d", f"pty,raw,echo=0,link={self.path}",
                f"tcp:{LOOPBACK}:{tcp_port}"]
        super().__init__(case, "socat", args, stream="stderr")
        self.wait_line(r"starting data transfer loop", START_TIMEOUT)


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


def run_mbpoll(link, options, values=(), timeout=STEP_TIMEOUT):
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
    """A test with its own temporary working directory."""

    def setUp(self):
        temp = tempfile.TemporaryDirectory(prefix="rurozi-e2e-")
        self.addCleanup(temp.cleanup)
        self.workdir = temp.name

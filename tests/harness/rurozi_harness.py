"""The real programs for the Python tests and the benchmarks: the demo
server, the client started with its six arguments and its trace read as it
comes, free ports, and stopping every child even when a test fails.

Used by tests/e2e/, tests/faults/ and bench/bench.py. The programs come from
RUROZI_CLIENT_BIN and RUROZI_DEMO_SERVER_BIN (CTest sets both) unless the
caller names them. Every wait is bounded in time, everything listens on
loopback, and the system picks the ports."""

import collections
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

LOOPBACK = "127.0.0.1"
# How long a program may take to print that it is ready, and how long a
# test waits for any later step; RUROZI_WAIT raises the latter on a slow
# machine or under a sanitizer.
START_TIMEOUT = 15.0
WAIT = float(os.environ.get("RUROZI_WAIT", "30"))
STOP_TIMEOUT = 5.0
TAIL_LINES = 40
# Output written to a file is looked at this often while waiting for a line.
FILE_POLL = 0.01
# What CTest takes for a skipped test (SKIP_RETURN_CODE).
SKIPPED_EXIT_CODE = 77

HEADLESS_ENV = {"QT_QPA_PLATFORM": "offscreen", "QT_QUICK_BACKEND": "software"}
# The client's standard error carries the session trace (default category)
# and, enabled here, the controller's screen state, messages and local port.
# A message can span lines ("...\nУстройство: ..."), so each record starts
# with its category in brackets and the lines after it belong to it.
CONTROLLER = "rurozi.controller"
CLIENT_TRACE_ENV = {
    "QT_LOGGING_RULES": f"{CONTROLLER}.debug=true",
    "QT_MESSAGE_PATTERN": "[%{category}] %{message}",
}
RECORD_START = re.compile(r"^\[([a-z][a-z0-9_.]*)\] ?(.*)$")
# The session client's trace of every message it receives, whatever its
# category; a long run would keep millions of these lines for nothing.
CLIENT_NOISE = re.compile(r"^\[[a-z0-9_.]+\] (LoginUser::slot_mWebSocket_binaryMessageReceived|Operation: )")
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:")
DEMO_LISTENING = re.compile(r"listening on \S+ port (\d+),")


class WaitFailed(AssertionError):
    """A program ended, or did not say what was awaited in time."""


def program(variable, given=None):
    """The executable given, else the one an environment variable names; as
    an absolute path, since the programs run in directories of their own."""
    path = given or os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"{variable} must name the built executable (got {path!r})")
    return os.path.abspath(path)


def free_port():
    """A port nobody listens on right now, for the client's local port,
    which it must be told. Another program could take it before the client
    listens; the client then reports that it cannot listen."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def end_processes(popens, timeout=STOP_TIMEOUT):
    """Ends the processes together: SIGCONT first for any held with SIGSTOP
    (a stopped process would not act on SIGTERM), then SIGTERM, and SIGKILL
    for any still running after the timeout."""
    for popen in popens:
        if popen.poll() is None:
            popen.send_signal(signal.SIGCONT)
            popen.terminate()
    for popen in popens:
        try:
            popen.wait(timeout)
        except subprocess.TimeoutExpired:
            popen.kill()
            popen.wait(timeout)


class PipeLines:
    """The lines of a pipe, collected by a thread so the child never blocks
    on a full pipe; waiting wakes up on every new line. Lines that skip
    matches are dropped."""

    def __init__(self, pipe, skip=None):
        self._pipe = pipe
        self._skip = skip
        self._lines = []
        self._ended = False
        # Reentrant, so a predicate evaluated under it may take snapshots.
        self._cond = threading.Condition(threading.RLock())
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self._pipe.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if self._skip and self._skip.match(line):
                continue
            with self._cond:
                self._lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    def snapshot(self):
        with self._cond:
            return list(self._lines)

    def ended(self):
        with self._cond:
            return self._ended

    def wait_until(self, find, timeout):
        """The first true value of find(), tried after every new line; a
        false one once the stream has ended or the time is up."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = find()
                left = deadline - time.monotonic()
                if value or self._ended or left <= 0:
                    return value
                self._cond.wait(left)

    def close(self):
        self._reader.join(STOP_TIMEOUT)
        if not self._reader.is_alive():
            self._pipe.close()


class FileLines:
    """The lines of a file a child writes to. Nothing in this process reads
    while the child runs unless someone waits, which keeps a measured
    program's output off this process's CPU time."""

    def __init__(self, path, running):
        self._path = path
        self._running = running

    def snapshot(self):
        with open(self._path, "rb") as file:
            return file.read().decode("utf-8", "replace").splitlines()

    def ended(self):
        return not self._running()

    def wait_until(self, find, timeout):
        deadline = time.monotonic() + timeout
        while True:
            # Whether it had ended is known before looking, so the last look
            # sees all it wrote.
            ended = self.ended()
            value = find()
            if value or ended or time.monotonic() >= deadline:
                return value
            time.sleep(FILE_POLL)

    def close(self):
        pass


class Process:
    """A child process and the lines of one of its streams (with stream
    "stdout", standard error joins it). The lines come through a pipe, or
    through a file at log_path; through the pipe, the lines that skip (a
    regular expression) matches are dropped. With cleanup (a test's
    addCleanup) it is stopped when the test ends, whatever happens to it."""

    def __init__(self, name, args, *, stream="stdout", cwd=None, env=None, log_path=None,
                 skip=None, cleanup=None):
        self.name = name
        full_env = dict(os.environ)
        full_env.update(env or {})
        target = subprocess.PIPE if log_path is None else open(log_path, "wb")
        try:
            self.popen = subprocess.Popen(
                args, cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
                stdout=target if stream == "stdout" else subprocess.DEVNULL,
                stderr=subprocess.STDOUT if stream == "stdout" else target)
        finally:
            if log_path is not None:
                target.close()
        if log_path is None:
            pipe = self.popen.stdout if stream == "stdout" else self.popen.stderr
            self.output = PipeLines(pipe, skip)
        else:
            self.output = FileLines(log_path, self.running)
        if cleanup is not None:
            cleanup(self.stop)

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def lines(self):
        return self.output.snapshot()

    def mark(self):
        """The number of lines so far, to wait for what comes after them."""
        return len(self.lines())

    def tail(self):
        lines = self.lines()[-TAIL_LINES:]
        return f"--- last lines of {self.name} ---\n" + "\n".join(lines)

    def wait_for(self, find, what, timeout=WAIT):
        """The first true value of find(), tried as the output grows."""
        value = self.output.wait_until(find, timeout)
        if value:
            return value
        if self.output.ended():
            try:
                self.popen.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                pass
            raise WaitFailed(f"{self.name} ended ({self.popen.returncode}) before {what}\n{self.tail()}")
        raise WaitFailed(f"timed out after {timeout:.0f} s waiting for {what}\n{self.tail()}")

    def find_line(self, pattern, after=0):
        """The match of the first line from index after on that matches."""
        regex = re.compile(pattern)
        return next(filter(None, map(regex.search, self.lines()[after:])), None)

    def wait_line(self, pattern, after=0, timeout=WAIT):
        return self.wait_for(lambda: self.find_line(pattern, after),
                             f"/{pattern}/ from {self.name}", timeout)

    def kill(self):
        """SIGKILL, as a crash or a power cut would end it."""
        self.popen.kill()
        self.popen.wait(STOP_TIMEOUT)

    def stop(self):
        end_processes([self.popen])
        self.output.close()


class TestCertificates:
    """A test CA and a certificate for 127.0.0.1 it signed, with its key,
    made by the openssl command in a directory of their own (removed by
    cleanup()); valid for 100 years. ca is the file to trust (as
    SSL_CERT_FILE), cert and key are the demo server's --tls-cert and
    --tls-key. Raises unittest.SkipTest where openssl is not installed."""

    DAYS = "36525"
    EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def __init__(self, common_name="rurozi test CA"):
        if shutil.which("openssl") is None:
            raise unittest.SkipTest("not installed: openssl")
        self._dir = tempfile.TemporaryDirectory(prefix="rurozi-tls-")
        self.ca = self._path("ca.pem")
        self.cert = self._path("server.pem")
        self.key = self._path("server-key.pem")
        with open(self._path("server.ext"), "w", encoding="ascii") as file:
            file.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                       "extendedKeyUsage=serverAuth\n")
        try:
            self._openssl(["req", "-x509"] + self.EC_KEY
                          + ["-keyout", "ca-key.pem", "-out", "ca.pem", "-days", self.DAYS,
                             "-subj", f"/CN={common_name}",
                             "-addext", "basicConstraints=critical,CA:TRUE",
                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
            self._openssl(["req"] + self.EC_KEY
                          + ["-keyout", "server-key.pem", "-out", "server.csr", "-subj", "/CN=127.0.0.1"])
            self._openssl(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
                           "-CAcreateserial", "-out", "server.pem", "-days", self.DAYS,
                           "-extfile", "server.ext"])
        except BaseException:
            self.cleanup()
            raise

    def _path(self, name):
        return os.path.join(self._dir.name, name)

    def _openssl(self, args):
        result = subprocess.run(["openssl"] + args, cwd=self._dir.name, capture_output=True, text=True,
                                timeout=START_TIMEOUT)
        if result.returncode != 0:
            raise RuntimeError(f"openssl {' '.join(args)} exited {result.returncode}\n{result.stderr}")

    def trusting_env(self):
        """The environment in which the client trusts the test CA."""
        return {"SSL_CERT_FILE": self.ca}

    def cleanup(self):
        self._dir.cleanup()


class DemoServer(Process):
    """rurozi-demo-server on loopback at a port of its own choosing, with the
    sample scenario or the one given (written to a directory of its own) and
    any further options (its limits, say). With tls (TestCertificates, or
    anything with cert and key paths) it serves wss://, and address is the
    client's address argument for it."""

    def __init__(self, scenario=None, *, options=(), tls=None, binary=None, log_path=None, wrapper=(),
                 cleanup=None):
        self._scenario_dir = tempfile.TemporaryDirectory(prefix="rurozi-scenario-")
        self.address = LOOPBACK if tls is None else f"wss://{LOOPBACK}"
        args = list(wrapper) + [program("RUROZI_DEMO_SERVER_BIN", binary),
                                "--address", LOOPBACK, "--port", "0"] + list(options)
        if tls is not None:
            args += ["--tls-cert", tls.cert, "--tls-key", tls.key]
        if scenario is not None:
            path = os.path.join(self._scenario_dir.name, "scenario.json")
            with open(path, "w", encoding="utf-8") as file:
                json.dump(scenario, file, ensure_ascii=False)
            args += ["--scenario", path]
        super().__init__("rurozi-demo-server", args, log_path=log_path, cleanup=cleanup)
        try:
            self.port = int(self.wait_line(DEMO_LISTENING.pattern, timeout=START_TIMEOUT).group(1))
        except BaseException:
            self.stop()
            raise

    def stop(self):
        super().stop()
        self._scenario_dir.cleanup()


Record = collections.namedtuple("Record", "line text match", defaults=(None,))


class Client(Process):
    """rurozi-client started with its six arguments, headless and with its
    controller's trace on, so it logs in and opens the object by itself.
    The server's address is 127.0.0.1 unless given (wss://127.0.0.1 for a
    secure one: DemoServer.address). The local relay port is a free one
    unless given; the working directory (config/Servers) is a temporary one
    unless given. env adds to its environment (the liveness limits, say, or
    SSL_CERT_FILE for a CA to trust); skip is the pattern of trace lines
    that are dropped, the session's trace of every received message unless
    given."""

    def __init__(self, server_port, object_index=0, login="demo", password="demo", *,
                 address=LOOPBACK, local_port=None, binary=None, workdir=None, log_path=None, wrapper=(),
                 env=None, skip=CLIENT_NOISE, cleanup=None):
        self.local_port = free_port() if local_port is None else local_port
        self._workdir = None
        if workdir is None:
            self._workdir = tempfile.TemporaryDirectory(prefix="rurozi-client-")
            workdir = self._workdir.name
        args = list(wrapper) + [program("RUROZI_CLIENT_BIN", binary), address, str(server_port),
                                login, password, str(object_index), str(self.local_port)]
        super().__init__("rurozi-client", args, stream="stderr", cwd=workdir,
                         env=dict(HEADLESS_ENV, **CLIENT_TRACE_ENV, **(env or {})), log_path=log_path,
                         skip=skip, cleanup=cleanup)

    def stop(self):
        super().stop()
        if self._workdir is not None:
            self._workdir.cleanup()

    def records(self, category=CONTROLLER, after=0):
        """The records of a category that start at line index after or
        later, the lines of a record joined with "\\n"."""
        found = []
        current = None
        for index, line in enumerate(self.lines()):
            match = RECORD_START.match(line)
            if match:
                current = None
                if match.group(1) == category and index >= after:
                    current = (index, [match.group(2)])
                    found.append(current)
            elif current is not None:
                current[1].append(line)
        return [Record(index, "\n".join(parts)) for index, parts in found]

    def controller(self, after=0):
        return [record.text for record in self.records(after=after)]

    def find_controller(self, pattern, after=0):
        """The first controller record from line index after on in which
        pattern is found, with its match."""
        regex = re.compile(pattern, re.S)
        for record in self.records(after=after):
            match = regex.search(record.text)
            if match:
                return record._replace(match=match)
        return None

    def wait_controller(self, pattern, after=0, timeout=WAIT):
        return self.wait_for(lambda: self.find_controller(pattern, after),
                             f"a controller record matching /{pattern}/", timeout)

    def states(self):
        return [int(text.split()[1]) for text in self.controller() if text.startswith("curState ")]

    def cur_state(self):
        """The last screen state the controller reported (0, the server
        list, before any)."""
        return (self.states() or [0])[-1]

    def messages(self):
        return [text[len("message: "):] for text in self.controller() if text.startswith("message: ")]

    def wait_message(self, pattern, after=0, timeout=WAIT):
        """The first message to the user in which pattern is found."""
        record = self.wait_controller(r"^message: (?:.*?)" + f"(?:{pattern})", after, timeout)
        return record.text[len("message: "):]

    def wait_listening(self, after=0, timeout=WAIT):
        """The local port the controller reports it listens on."""
        return int(self.wait_controller(r"^listening on port (\d+)$", after, timeout).match.group(1))

    def wait_relay(self, timeout=WAIT):
        """Waits for the device session with the asked-for local port open."""
        port = self.wait_listening(timeout=timeout)
        if port != self.local_port:
            raise AssertionError(f"the client listens on {port}, asked for {self.local_port}")
        if self.states()[-1:] != [4]:
            raise AssertionError(f"local port open outside the device session: {self.states()}")
        return port

    def po_records(self):
        return [text for text in self.controller() if text.startswith("poConnected ")]

    def po_connected(self):
        """Whether the controller's last word is that a local client (ПО) is
        connected."""
        return self.po_records()[-1:] == ["poConnected true"]

    def wait_po_connected(self, after=0, timeout=WAIT):
        self.wait_controller(r"^poConnected true$", after, timeout)

    def wait_po_left(self, count, timeout=WAIT):
        """Waits until count local clients have come and the last has gone."""
        self.wait_for(lambda: (self.po_records().count("poConnected true") >= count
                               and not self.po_connected()),
                      f"{count} local clients (ПО) to have come and gone", timeout)

    def sanitizer_reports(self):
        return [line for line in self.lines() if SANITIZER_REPORT.search(line)]


def run_tests():
    """The main program of a test file: unittest's, with "--list" printing
    every test's id (Class.method) for CTest to register one test each, and
    exit code 77 when every selected test was skipped for a missing tool."""
    if sys.argv[1:] == ["--list"]:
        main_module = sys.modules["__main__"]
        loader = unittest.TestLoader()
        ids = [test.id().split(".", 1)[1] for test in iterate(loader.loadTestsFromModule(main_module))]
        if loader.errors or not ids:
            sys.exit("\n".join(loader.errors) or "no tests found")
        print("\n".join(ids))
        sys.exit(0)
    result = unittest.main(exit=False, verbosity=2).result
    if result.wasSuccessful() and result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED_EXIT_CODE)
    sys.exit(0 if result.wasSuccessful() else 1)


def iterate(suite):
    """Every test case of a possibly nested suite."""
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from iterate(item)
        else:
            yield item

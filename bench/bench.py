#!/usr/bin/python3
"""Runs the benchmark suite against a Release build and prints a table and
one machine-readable line starting with "BENCH ".

Started by bench/run.sh, which installs what is missing and builds first.
Every child process is started here, tracked by its pid and ended here;
every wait is bounded in time. The client and the demo server are started
the way the tests start them (tests/harness/rurozi_harness.py).
"""

import argparse
import json
import os
import random
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "harness"))
import rurozi_harness as h  # noqa: E402

MIB = 1 << 20
GIB = 1 << 30
CLK_TCK = os.sysconf("SC_CLK_TCK")
PIN = ["taskset", "-c", "0"]
# Per-thread CPU in nanoseconds; without it CPU comes from stat in ticks.
SCHEDSTAT = os.path.exists("/proc/self/schedstat")
# The relay benchmarks run the client without a display (the shared
# harness's headless environment); the cold start runs it under Xvfb, with
# the default and with the software scene graph backend.
READY_TIMEOUT = 20.0
LOAD_TIMEOUT = 300.0
SLOW_RATE = 20_000_000  # bytes per second of a slow reader
LATENCY_WARMUP = 200  # untimed exchanges before the timed ones
# Every path in the order each round measures them: the two ends joined
# directly, through socat, through the bridge (a bare QWebSocket forwarder
# and a bare QWebSocketServer hop) and through the tunnel (client and demo
# server).
KINDS = ["direct", "socat", "bridge", "tunnel"]
PROCESSES = ["load", "peer", "socat", "forwarder", "hop", "client", "server"]
# The defaults under --quick.
QUICK = {"rounds": 1, "latency_count": 500, "bulk_mib": 16, "slow_mib": 8, "list_objects": 1000,
         "list_reps": 1, "coldstart_reps": 1, "idle_after": 1.0}

TARGETS = {
    "tunnel_p50_ratio": ("tunnel p50 / direct p50", "<=", 6.0),
    "tunnel_mb_per_s": ("tunnel throughput, MB/s", ">=", 200.0),
    "client_cpu_s_per_gib": ("client CPU, s per GiB", "<=", 4.0),
    "client_peak_over_idle_mib": ("client peak RSS over idle, MiB (bulk)", "<=", 32.0),
    "slow_sink_peak_over_idle_mib": ("client peak over idle, MiB (slow sink)", "<=", 32.0),
    "slow_server_peak_over_idle_mib": ("client peak over idle, MiB (slow server)", "<=", 32.0),
    "slow_po_peak_over_idle_mib": ("client peak over idle, MiB (slow ПО)", "<=", 32.0),
    "modpow_us_max": ("modPowBytes, slowest exponent, µs", "<=", 50.0),
    "list_ms": ("10 000 objects to rows, ms", "<=", 150.0),
    "expand_ms": ("expand, ms", "<=", 20.0),
    "collapse_ms": ("collapse, ms", "<=", 20.0),
    "refresh_ms": ("refresh, ms", "<=", 150.0),
    "cold_start_ms": ("cold start to first frame, ms (default)", "<=", 500.0),
    "idle_rss_mib": ("idle RSS on the server list, MiB (default)", "<=", 80.0),
    # Against the bridge, each a ratio within one round, then the median.
    "client_cpu_per_rt_vs_forwarder": ("client / forwarder CPU per round trip", "<=", 1.5),
    "client_cpu_per_gib_vs_forwarder": ("client / forwarder CPU per GiB", "<=", 2.0),
    "server_cpu_per_rt_vs_hop": ("demo server / hop CPU per round trip", "<=", 1.5),
    "tunnel_p50_vs_bridge": ("tunnel p50 / bridge p50", "<=", 1.0),
    "tunnel_p99_over_p50": ("tunnel p99 / tunnel p50", "<=", 3.0),
    "tunnel_mb_per_s_vs_bridge": ("tunnel / bridge throughput", ">=", 1.0),
}


class Failure(Exception):
    pass


def log(text):
    print(text, file=sys.stderr, flush=True)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


# ---------------------------------------------------------------- /proc


def stat_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def cpu_reading(pid):
    """The process's CPU time read two ways: the sum over its live threads
    of schedstat's first field (nanoseconds; None without schedstat; the
    process's own schedstat holds its first thread only), and its total
    from stat, which keeps the time of threads that have ended but counts
    in clock ticks."""
    threads = None
    if SCHEDSTAT:
        threads = 0
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    threads += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass  # the thread ended while the others were read
    return threads, stat_cpu_seconds(pid)


def cpu_used(before, after):
    """Seconds of CPU between two readings of cpu_reading. The threads'
    schedstat is exact unless a thread ended in between and took its time
    with it (the peer ends a thread with every connection); stat then shows
    more than the two ticks its rounding can add, and stat is used."""
    threads_before, stat_before = before
    threads_after, stat_after = after
    by_stat = stat_after - stat_before
    if threads_before is None or threads_after is None:
        return by_stat
    by_threads = (threads_after - threads_before) / 1e9
    return by_stat if by_stat > by_threads + 2.0 / CLK_TCK else by_threads


def status_mib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0
    return None


def reset_peak(pid):
    """Lowers VmHWM to the current RSS, so the peak that follows belongs to
    the transfer alone, not to start-up."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


# ---------------------------------------------------------------- processes


class Processes:
    """The children of one setup, their output in files of the work
    directory (nothing reads it while they are measured), ended together."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.children = []

    def log_path(self, name):
        return os.path.join(self.workdir, name + ".log")

    def add(self, process):
        self.children.append(process)
        return process

    def start(self, name, argv, pin=False):
        return self.add(h.Process(name, (PIN if pin else []) + argv, cwd=self.workdir,
                                  log_path=self.log_path(name)))

    def stop(self):
        # All are asked to end at once; each then cleans up after itself.
        h.end_processes([child.popen for child in self.children])
        for child in self.children:
            child.stop()
        self.children = []


def tail_of(path):
    with open(path, "rb") as f:
        return f.read()[-400:].decode("utf-8", "replace").strip()


# ---------------------------------------------------------------- paths


class Path:
    """One way from the load generator to the peer, set up fresh for each
    measurement so no run inherits another's buffers."""

    def __init__(self, kind, build, workdir, pin):
        self.kind = kind
        self.build = build
        self.procs = Processes(workdir)
        self.pin = pin
        self.pids = {}
        self.port = None

    def __enter__(self):
        try:
            self._start()
        except h.WaitFailed as e:
            self.procs.stop()
            raise Failure(f"{self.kind}: {e}") from None
        except BaseException:
            self.procs.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.procs.stop()

    def _start(self):
        peer = self.procs.start("peer", [self.bin("bench/rurozi-bench-peer"), str(int(LOAD_TIMEOUT) * 2)],
                                pin=self.pin)
        peer_port = int(peer.wait_line(r"port (\d+)", timeout=READY_TIMEOUT).group(1))
        self.pids["peer"] = peer.pid
        if self.kind == "direct":
            self.port = peer_port
        elif self.kind == "bridge":
            self._start_bridge(peer_port)
        elif self.kind == "socat":
            port = h.free_port()
            socat = self.procs.start("socat", ["socat", "-d", "-d",
                                               f"TCP4-LISTEN:{port},bind=127.0.0.1,reuseaddr",
                                               f"TCP4:127.0.0.1:{peer_port}"], pin=self.pin)
            socat.wait_line(r"listening on", timeout=READY_TIMEOUT)
            self.pids["socat"] = socat.pid
            self.port = port
        else:
            self._start_tunnel(peer_port)

    def _start_bridge(self, peer_port):
        lifetime = str(int(LOAD_TIMEOUT) * 2)
        hop = self.procs.start("hop", [self.bin("bench/rurozi-bench-hop"), "127.0.0.1", str(peer_port), lifetime],
                               pin=self.pin)
        hop_port = int(hop.wait_line(r"port (\d+)", timeout=READY_TIMEOUT).group(1))
        self.pids["hop"] = hop.pid
        forwarder = self.procs.start("forwarder", [self.bin("bench/rurozi-bench-forwarder"),
                                                   f"ws://127.0.0.1:{hop_port}", lifetime], pin=self.pin)
        self.port = int(forwarder.wait_line(r"port (\d+)", timeout=READY_TIMEOUT).group(1))
        self.pids["forwarder"] = forwarder.pid

    def _start_tunnel(self, peer_port):
        scenario = {
            "users": [{"login": "bench", "password": "bench"}],
            "objects": [{
                "name": "Стенд измерений",
                "state": 1,
                "devices": [{"name": "Эхо", "modbusRTUAddr": 1, "kind": "external",
                             "host": "127.0.0.1", "port": peer_port}],
            }],
        }
        wrapper = PIN if self.pin else []
        server = self.procs.add(h.DemoServer(scenario, binary=self.bin("demo-server/rurozi-demo-server"),
                                             log_path=self.procs.log_path("server"), wrapper=wrapper))
        self.pids["server"] = server.pid
        client = self.procs.add(h.Client(server.port, 0, "bench", "bench", binary=self.bin("app/rurozi-client"),
                                         workdir=self.procs.workdir, log_path=self.procs.log_path("client"),
                                         wrapper=wrapper))
        self.port = client.wait_listening(timeout=READY_TIMEOUT)
        self.pids["client"] = client.pid

    def bin(self, relative):
        return os.path.join(self.build, relative)

    def load(self, *args):
        argv = (PIN if self.pin else []) + [self.bin("bench/rurozi-bench-load"), args[0], "127.0.0.1",
                                            str(self.port)] + [str(a) for a in args[1:]]
        try:
            done = subprocess.run(argv, capture_output=True, text=True, timeout=LOAD_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.kind}: load generator still running after {LOAD_TIMEOUT:.0f} s")
        if done.returncode != 0:
            raise Failure(f"{self.kind}: load generator: {done.stderr.strip()}")
        return json.loads(done.stdout)

    def cpu(self):
        return {name: cpu_reading(pid) for name, pid in self.pids.items()}

    def cpu_since(self, before):
        """Seconds of CPU per process since the readings in before."""
        return {name: cpu_used(before[name], reading) for name, reading in self.cpu().items()}


def measure_latency(kind, build, workdir, count):
    """Sequential round trips with every process pinned to CPU 0, and the CPU
    each process spent per round trip (the untimed warm-up exchanges
    included: they cost the same)."""
    with Path(kind, build, workdir, pin=True) as path:
        before = path.cpu()
        result = path.load("latency", count, 64, LATENCY_WARMUP)
        result["cpu_s"] = {"load": result.pop("cpu_s"), **path.cpu_since(before)}
        result["cpu_us_per_round_trip"] = {n: v * 1e6 / (count + LATENCY_WARMUP)
                                           for n, v in result["cpu_s"].items()}
        return result


def measure_transfer(kind, build, workdir, mode, size, rate, throttle_server=False):
    """A one-way transfer with the CPU of every process and the peak RSS of
    the client and the server over their idle RSS."""
    with Path(kind, build, workdir, pin=False) as path:
        time.sleep(0.3)  # let a freshly started client settle before its idle figure
        idle = {n: status_mib(path.pids[n], "VmRSS") for n in ("client", "server") if n in path.pids}
        peak_reset = all(reset_peak(path.pids[n]) for n in idle)
        before = path.cpu()
        stop = threading.Event()
        throttler = None
        if throttle_server:
            throttler = threading.Thread(target=throttle, args=(path.pids["server"], stop), daemon=True)
            throttler.start()
        try:
            result = path.load(mode, size, 64 * 1024, rate)
        finally:
            stop.set()
            if throttler:
                throttler.join(timeout=5)
        result["cpu_s"] = {"load": result.pop("cpu_s"), **path.cpu_since(before)}
        result["cpu_s_per_gib"] = {n: v / (size / GIB) for n, v in result["cpu_s"].items()}
        result["idle_mib"] = idle
        result["peak_mib"] = {n: status_mib(path.pids[n], "VmHWM") for n in idle}
        result["peak_over_idle_mib"] = {n: result["peak_mib"][n] - idle[n] for n in idle}
        result["peak_reset"] = peak_reset
        return result


def throttle(pid, stop, run_s=0.01, period_s=0.1):
    """Lets the server run 10 ms of every 100 ms, so it drains the client's
    WebSocket much slower than the ПО writes."""
    deadline = time.monotonic() + LOAD_TIMEOUT
    try:
        while not stop.is_set() and time.monotonic() < deadline:
            os.kill(pid, signal.SIGCONT)
            time.sleep(run_s)
            os.kill(pid, signal.SIGSTOP)
            stop.wait(period_s - run_s)
    except ProcessLookupError:
        return
    finally:
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass


# ---------------------------------------------------------------- suites


def run_relay(args, workdir):
    rounds = []
    for r in range(args.rounds):
        log(f"relay round {r + 1}/{args.rounds}")
        entry = {}
        for kind in KINDS:
            figures = {}
            try:
                figures["latency"] = measure_latency(kind, args.build, workdir, args.latency_count)
                figures["bulk"] = measure_transfer(kind, args.build, workdir, "bulk", args.bulk_mib * MIB, 0)
            except Failure as e:
                figures["error"] = str(e)
                log(f"  {kind}: {e}")
            entry[kind] = figures
        rounds.append(entry)

    def per_round(kind, getter):
        values = []
        for entry in rounds:
            try:
                values.append(getter(entry[kind]))
            except (KeyError, TypeError, ZeroDivisionError):
                values.append(None)
        return values

    def ratio(kind, getter, base="direct", base_getter=None):
        """Median over rounds of kind / base within the same round."""
        pairs = zip(per_round(kind, getter), per_round(base, base_getter or getter))
        return median([a / b if a and b else None for a, b in pairs])

    def latency(key):
        return lambda f: f["latency"][key]

    def bulk(key):
        return lambda f: f["bulk"][key]

    def cpu_per_rt(process):
        return lambda f: f["latency"]["cpu_us_per_round_trip"][process]

    def cpu_per_gib(process):
        return lambda f: f["bulk"]["cpu_s_per_gib"][process]

    summary = {"rounds": len(rounds)}
    for kind in KINDS:
        processes = [p for p in PROCESSES
                     if any(p in e[kind].get("bulk", {}).get("cpu_s_per_gib", {})
                            or p in e[kind].get("latency", {}).get("cpu_us_per_round_trip", {}) for e in rounds)]
        summary[kind] = {
            "p50_us": median(per_round(kind, latency("p50_us"))),
            "p99_us": median(per_round(kind, latency("p99_us"))),
            "mb_per_s": median(per_round(kind, bulk("mb_per_s"))),
            "cpu_us_per_round_trip": {p: median(per_round(kind, cpu_per_rt(p))) for p in processes},
            "cpu_s_per_gib": {p: median(per_round(kind, cpu_per_gib(p))) for p in processes},
        }
    tunnel = summary["tunnel"]
    for key in ("idle_mib", "peak_mib", "peak_over_idle_mib"):
        tunnel[key] = median(per_round("tunnel", lambda f, k=key: f["bulk"][k]["client"]))
    tunnel["server_peak_over_idle_mib"] = median(
        per_round("tunnel", lambda f: f["bulk"]["peak_over_idle_mib"]["server"]))
    ratios = summary["ratios"] = {}
    for kind in ("socat", "bridge", "tunnel"):
        ratios[f"{kind}_p50"] = ratio(kind, latency("p50_us"))
        ratios[f"{kind}_p99"] = ratio(kind, latency("p99_us"))
        ratios[f"{kind}_mb_per_s"] = ratio(kind, bulk("mb_per_s"))
    ratios["tunnel_p50_vs_bridge"] = ratio("tunnel", latency("p50_us"), "bridge")
    ratios["tunnel_p99_vs_bridge"] = ratio("tunnel", latency("p99_us"), "bridge")
    ratios["tunnel_mb_per_s_vs_bridge"] = ratio("tunnel", bulk("mb_per_s"), "bridge")
    ratios["tunnel_p99_over_p50"] = ratio("tunnel", latency("p99_us"), "tunnel", latency("p50_us"))
    for ours, theirs in (("client", "forwarder"), ("server", "hop")):
        ratios[f"{ours}_cpu_per_rt_vs_{theirs}"] = ratio("tunnel", cpu_per_rt(ours), "bridge", cpu_per_rt(theirs))
        ratios[f"{ours}_cpu_per_gib_vs_{theirs}"] = ratio("tunnel", cpu_per_gib(ours), "bridge", cpu_per_gib(theirs))
    summary["errors"] = [f[k]["error"] for f in rounds for k in KINDS if "error" in f[k]]
    return summary, rounds


def run_slow_drain(args, workdir):
    size = args.slow_mib * MIB
    variants = {
        "slow_sink": ("bulk", SLOW_RATE, False),
        "slow_server": ("bulk", 0, True),
        "slow_po": ("pull", SLOW_RATE, False),
    }
    results = {}
    for name, (mode, rate, throttled) in variants.items():
        log(f"slow drain: {name}")
        try:
            results[name] = measure_transfer("tunnel", args.build, workdir, mode, size, rate, throttled)
        except Failure as e:
            results[name] = {"error": str(e)}
            log(f"  {e}")
    return results


def run_program(argv, env=None, timeout=LOAD_TIMEOUT, cwd=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=full_env, cwd=cwd)
    except subprocess.TimeoutExpired:
        raise Failure(f"{os.path.basename(argv[0])} still running after {timeout:.0f} s")
    if done.returncode != 0:
        raise Failure(f"{os.path.basename(argv[0])} exited with {done.returncode}: {done.stderr[-400:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def run_keyexchange(args, workdir):
    log("key exchange")
    return run_program([os.path.join(args.build, "bench/rurozi-bench-keyexchange")], cwd=workdir)


def run_objectlist(args, workdir):
    results = {}
    program = os.path.join(args.build, "bench/rurozi-bench-objectlist")
    for mode, reps in (("model", args.list_reps), ("window", 1)):
        log(f"object list: {mode}")
        try:
            raw = run_program([program, mode, str(args.list_objects), str(reps)], env=h.HEADLESS_ENV, cwd=workdir)
        except Failure as e:
            results[mode] = {"error": str(e)}
            log(f"  {e}")
            continue
        results[mode] = {k: (median(v) if isinstance(v, list) else v) for k, v in raw.items()}
    return results


class Xvfb:
    """An X server on a display number no other X server holds (neither its
    lock file nor its socket), checked to stay up; a few numbers are tried."""

    ATTEMPTS = 5

    def __init__(self, workdir):
        self.log_path = os.path.join(workdir, "xvfb.err")
        self.proc = None

    def __enter__(self):
        for _ in range(self.ATTEMPTS):
            number = self._free_number()
            if number is not None and self._start(number):
                self.display = f":{number}"
                return self
        raise Failure(f"Xvfb would not start: {tail_of(self.log_path)}")

    @staticmethod
    def _free_number():
        with open("/proc/net/unix") as f:
            sockets = f.read()
        for _ in range(50):
            number = random.randrange(100, 1000)
            if not os.path.exists(f"/tmp/.X{number}-lock") and f"/tmp/.X11-unix/X{number}\n" not in sockets:
                return number
        return None

    def _start(self, number):
        read_fd, write_fd = os.pipe()
        with open(self.log_path, "wb") as log_file:
            self.proc = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0",
                                          "1024x768x24", "-nolisten", "tcp"], pass_fds=(write_fd,),
                                         stdout=subprocess.DEVNULL, stderr=log_file)
        os.close(write_fd)
        # Xvfb writes the number and the newline separately and gives up if
        # the pipe is closed in between, so read up to the newline.
        reported = b""
        deadline = time.monotonic() + READY_TIMEOUT
        try:
            while not reported.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([read_fd], [], [], 0.5)
                chunk = os.read(read_fd, 64) if ready else b""
                if ready and not chunk:
                    break
                reported += chunk
        finally:
            os.close(read_fd)
        reported = reported.decode().strip()
        time.sleep(0.2)
        if reported == str(number) and self.proc.poll() is None:
            return True
        self.stop()
        return False

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is None:
            return
        h.end_processes([self.proc])
        self.proc = None

    def __exit__(self, *exc):
        self.stop()


def first_frame(display, build, workdir, idle_after_s, backend):
    """Starts the client without arguments (server list screen) and returns
    the seconds from just before the process is created to the arrival of
    the first scene graph line reporting a rendered frame that the renderer
    really drew (the very first report of the threaded render loop can be an
    empty pass before the window is ready), and its RSS idle_after_s seconds
    after start."""
    env = dict(os.environ, DISPLAY=display,
               QT_LOGGING_RULES="qt.scenegraph.time.renderer=true;qt.scenegraph.time.renderloop=true")
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("QT_QUICK_BACKEND", None)
    if backend != "default":
        env["QT_QUICK_BACKEND"] = backend
    start = time.monotonic()
    proc = subprocess.Popen([os.path.join(build, "app/rurozi-client")], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env, cwd=workdir)
    frame_at = None
    drawn = False
    buffered = b""
    try:
        deadline = start + READY_TIMEOUT
        while frame_at is None and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stderr], [], [], 0.5)
            if not ready:
                continue
            chunk = os.read(proc.stderr.fileno(), 65536)
            now = time.monotonic()
            if not chunk:
                break
            buffered += chunk
            *lines, buffered = buffered.split(b"\n")
            for line in lines:
                if b"time in renderer" in line:
                    drawn = True
                elif drawn and b"rendered" in line.lower():
                    frame_at = now
                    break
        drain = threading.Thread(target=lambda: proc.stderr.read(), daemon=True)
        drain.start()
        remaining = start + idle_after_s - time.monotonic()
        if remaining > 0:
            time.sleep(remaining)
        rss = status_mib(proc.pid, "VmRSS") if proc.poll() is None else None
    finally:
        h.end_processes([proc])
    return (frame_at - start if frame_at else None), rss


def run_coldstart(args, workdir):
    """Each run gets a fresh X server; a run that sees no frame (the X server
    went away under it) is tried again once. The default scene graph backend
    (OpenGL, Mesa's llvmpipe under Xvfb) is what the program uses unless told
    otherwise; the software backend is measured next to it."""
    results = {}
    for backend in ("default", "software"):
        log(f"cold start: {backend} backend")
        starts, rss = [], []
        for _ in range(args.coldstart_reps):
            seconds, mib = None, None
            for _attempt in range(2):
                with Xvfb(workdir) as x:
                    seconds, mib = first_frame(x.display, args.build, workdir, args.idle_after, backend)
                    if seconds is not None and x.alive():
                        break
            starts.append(seconds * 1000 if seconds is not None else None)
            rss.append(mib)
        results[backend] = {"first_frame_ms": median(starts), "first_frame_ms_all": starts,
                            "idle_rss_mib": median(rss), "idle_rss_mib_all": rss}
    results["idle_after_s"] = args.idle_after
    return results


# ---------------------------------------------------------------- report


def fmt(value, digits=1):
    if value is None:
        return "—"
    return f"{value:.{digits}f}"


def target_values(relay, slow, keyx, objects, cold):
    tunnel = relay["tunnel"]
    model = objects.get("model", {})

    def slow_peak(name):
        return slow.get(name, {}).get("peak_over_idle_mib", {}).get("client")

    modpow = keyx.get("median_us", {})
    against_bridge = {key: relay["ratios"].get(key) for key in (
        "client_cpu_per_rt_vs_forwarder", "client_cpu_per_gib_vs_forwarder", "server_cpu_per_rt_vs_hop",
        "tunnel_p50_vs_bridge", "tunnel_p99_over_p50", "tunnel_mb_per_s_vs_bridge")}
    return {
        **against_bridge,
        "tunnel_p50_ratio": relay["ratios"].get("tunnel_p50"),
        "tunnel_mb_per_s": tunnel["mb_per_s"],
        "client_cpu_s_per_gib": tunnel["cpu_s_per_gib"].get("client"),
        "client_peak_over_idle_mib": tunnel.get("peak_over_idle_mib"),
        "slow_sink_peak_over_idle_mib": slow_peak("slow_sink"),
        "slow_server_peak_over_idle_mib": slow_peak("slow_server"),
        "slow_po_peak_over_idle_mib": slow_peak("slow_po"),
        "modpow_us_max": max(modpow.values()) if modpow else None,
        "list_ms": model.get("list_ms"),
        "expand_ms": model.get("expand_ms"),
        "collapse_ms": model.get("collapse_ms"),
        "refresh_ms": model.get("refresh_ms"),
        "cold_start_ms": cold.get("default", {}).get("first_frame_ms"),
        "idle_rss_mib": cold.get("default", {}).get("idle_rss_mib"),
    }


def verdicts(values):
    out = {}
    for key, (label, op, limit) in TARGETS.items():
        value = values.get(key)
        met = None if value is None else (value <= limit if op == "<=" else value >= limit)
        out[key] = {"label": label, "value": value, "op": op, "limit": limit, "met": met}
    return out


def print_report(args, relay, slow, keyx, objects, cold, checks):
    print()
    print(f"Relay paths: {relay['rounds']} interleaved rounds of {', '.join(KINDS)}; medians; ratios per round, "
          "then their median.")
    print(f"Latency: 64-byte request/response, {args.latency_count} sequential exchanges after "
          f"{LATENCY_WARMUP} untimed, every process pinned to CPU 0 (taskset -c 0); CPU per round trip counts "
          "the untimed ones too.")
    cpu_source = ("/proc/<pid>/task/*/schedstat summed over threads (stat where a thread ended)" if SCHEDSTAT
                  else "/proc/<pid>/stat utime+stime")
    print(f"Bulk: {args.bulk_mib} MiB in 64 KiB writes to a sink, unpinned; MB = 10^6 bytes. CPU from {cpu_source}.")
    print("Client: rurozi-client with six arguments, QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software; "
          "socat: socat TCP4-LISTEN (defaults); bridge: rurozi-bench-forwarder (QWebSocket, binary messages) "
          "→ rurozi-bench-hop (QWebSocketServer) → the peer.")
    print()
    header = (f"{'path':<8} {'p50 µs':>8} {'p99 µs':>9} {'MB/s':>8}  {'process':<10} {'CPU µs/round trip':>17} "
              f"{'CPU s/GiB':>10}")
    print(header)
    print("-" * len(header))
    for kind in KINDS:
        figures = relay[kind]
        first = (f"{kind:<8} {fmt(figures['p50_us'], 1):>8} {fmt(figures['p99_us'], 1):>9} "
                 f"{fmt(figures['mb_per_s'], 0):>8}")
        processes = list(figures["cpu_us_per_round_trip"]) or ["—"]
        for i, p in enumerate(processes):
            lead = first if i == 0 else " " * len(first)
            print(f"{lead}  {p:<10} {fmt(figures['cpu_us_per_round_trip'].get(p), 2):>17} "
                  f"{fmt(figures['cpu_s_per_gib'].get(p), 2):>10}")
    print("The peer's thread per connection ends with the connection; where the tunnel's demo server does not "
          "hold it open, the peer's CPU comes from stat and may miss up to two 10 ms ticks.")
    r = relay["ratios"]
    print("ratios to direct: " + "; ".join(
        f"{kind} p50 {fmt(r.get(kind + '_p50'), 2)}×, p99 {fmt(r.get(kind + '_p99'), 2)}×, "
        f"throughput {fmt(r.get(kind + '_mb_per_s'), 3)}" for kind in ("socat", "bridge", "tunnel")))
    print(f"tunnel to bridge: p50 {fmt(r.get('tunnel_p50_vs_bridge'), 2)}×, "
          f"p99 {fmt(r.get('tunnel_p99_vs_bridge'), 2)}×, throughput {fmt(r.get('tunnel_mb_per_s_vs_bridge'), 2)}×; "
          f"CPU per round trip client/forwarder {fmt(r.get('client_cpu_per_rt_vs_forwarder'), 2)}×, "
          f"server/hop {fmt(r.get('server_cpu_per_rt_vs_hop'), 2)}×; "
          f"CPU per GiB client/forwarder {fmt(r.get('client_cpu_per_gib_vs_forwarder'), 2)}×, "
          f"server/hop {fmt(r.get('server_cpu_per_gib_vs_hop'), 2)}×; "
          f"tunnel p99 / p50 {fmt(r.get('tunnel_p99_over_p50'), 2)}×")
    t = relay["tunnel"]
    print(f"client RSS: idle {fmt(t.get('idle_mib'))} MiB, peak during bulk {fmt(t.get('peak_mib'))} MiB "
          f"(+{fmt(t.get('peak_over_idle_mib'))}); demo server peak +{fmt(t.get('server_peak_over_idle_mib'))} MiB")
    for error in relay["errors"]:
        print(f"error: {error}")
    print()
    print(f"Slow drain through the tunnel, {args.slow_mib} MiB each: peak RSS over idle (VmHWM reset after start-up)")
    descriptions = {
        "slow_sink": f"sink reads {SLOW_RATE / 1e6:.0f} MB/s (the demo server holds the backlog)",
        "slow_server": "demo server runs 10 ms of every 100 ms (SIGSTOP/SIGCONT)",
        "slow_po": f"ПО reads {SLOW_RATE / 1e6:.0f} MB/s, device sends at full speed",
    }
    for name, text in descriptions.items():
        s = slow.get(name, {})
        if "error" in s:
            print(f"  {name:<12} error: {s['error']}")
            continue
        over = s.get("peak_over_idle_mib", {})
        print(f"  {name:<12} client +{fmt(over.get('client'))} MiB (idle {fmt(s['idle_mib'].get('client'))}), "
              f"server +{fmt(over.get('server'))} MiB, {fmt(s.get('seconds'), 2)} s — {text}")
    print()
    print("Key exchange: modPowBytes of a 32-byte key, block 4, modulus 1 022 117, median µs per call: "
          + ", ".join(f"e={k} {fmt(v, 2)}" for k, v in keyx.get("median_us", {}).items()))
    print()
    for mode, label in (("model", "object screen's model"), ("window", "whole window, list screen showing")):
        o = objects.get(mode, {})
        if "error" in o:
            print(f"Object list ({label}): error: {o['error']}")
            continue
        print(f"Object list, {o.get('objects')} objects → {o.get('rows')} rows, frame {fmt((o.get('frame_bytes') or 0) / MIB)} MiB "
              f"({label}): to rows {fmt(o.get('list_ms'))} ms, expand {fmt(o.get('expand_ms'), 2)} ms, "
              f"collapse {fmt(o.get('collapse_ms'), 2)} ms, refresh {fmt(o.get('refresh_ms'))} ms "
              f"[parse alone {fmt(o.get('parse_ms'))} ms, refresh slot alone {fmt(o.get('slot_ms'))} ms]")
    print()
    print(f"Cold start under Xvfb, {args.coldstart_reps} runs each, fresh X server per run: from just before the "
          "process is created to the first scene graph report of a drawn frame (qt.scenegraph.time.renderloop), "
          f"read from the client's standard error; RSS {args.idle_after:.0f} s after start, idle on the server list")
    for backend in ("default", "software"):
        c = cold.get(backend, {})
        name = "default (OpenGL, llvmpipe)" if backend == "default" else "QT_QUICK_BACKEND=software"
        print(f"  {name:<28} first frame {fmt(c.get('first_frame_ms'), 0)} ms (runs: "
              + ", ".join(fmt(v, 0) for v in c.get("first_frame_ms_all", []))
              + f"), idle RSS {fmt(c.get('idle_rss_mib'))} MiB")
    print()
    header = f"{'target':<44} {'measured':>10} {'limit':>10}  verdict"
    print(header)
    print("-" * len(header))
    for check in checks.values():
        verdict = "—" if check["met"] is None else ("met" if check["met"] else "MISSED")
        limit = f"{check['op']} {check['limit']:g}"
        print(f"{check['label']:<44} {fmt(check['value'], 2):>10} {limit:>10}  {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="Release build directory")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--latency-count", type=int, default=10000)
    parser.add_argument("--bulk-mib", type=int, default=256)
    parser.add_argument("--slow-mib", type=int, default=64)
    parser.add_argument("--list-objects", type=int, default=10000)
    parser.add_argument("--list-reps", type=int, default=3)
    parser.add_argument("--coldstart-reps", type=int, default=5)
    parser.add_argument("--idle-after", type=float, default=3.0)
    parser.add_argument("--json", help="also write the results here")
    parser.add_argument("--quick", action="store_true",
                        help="one short round with small sizes, to check that the suite runs; its figures "
                             "say nothing (the options above still win)")
    if parser.parse_known_args()[0].quick:
        parser.set_defaults(**QUICK)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="rurozi-bench-") as workdir:
        keyx = run_keyexchange(args, workdir)
        objects = run_objectlist(args, workdir)
        cold = run_coldstart(args, workdir)
        relay, rounds = run_relay(args, workdir)
        slow = run_slow_drain(args, workdir)

    checks = verdicts(target_values(relay, slow, keyx, objects, cold))
    print_report(args, relay, slow, keyx, objects, cold, checks)
    load = os.getloadavg()
    result = {
        "relay": relay, "slow_drain": slow, "keyexchange": keyx, "objectlist": objects, "coldstart": cold,
        "targets": {k: {"value": v["value"], "limit": v["limit"], "met": v["met"]} for k, v in checks.items()},
        "seconds": round(time.monotonic() - started, 1), "loadavg": load,
    }
    print()
    print(f"whole run {result['seconds']} s; load average at the end {load[0]:.2f} (other work on the machine "
          "makes every figure noisy)")
    print("BENCH " + json.dumps(result, ensure_ascii=False, separators=(",", ":")))
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"summary": result, "relay_rounds": rounds}, f, ensure_ascii=False, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())

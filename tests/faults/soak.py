#!/usr/bin/python3
"""Soak of the live tunnel: request/response traffic between a ПО and a
device through the real client and demo server at a few hundred exchanges
per second. Every answer must be the request's exact echo, and the client's
resident memory at the end must stay within a few MiB of its value after
the warm-up.

    soak.py --client BIN --server BIN [--seconds 150] [--rate 300]

CI runs it for a few minutes; an hour by hand: --seconds 3600."""

import argparse
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

# Growth allowed between the end of the warm-up and the end of the run.
ALLOWED_GROWTH_KIB = 4 * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--seconds", type=float, default=150)
    parser.add_argument("--rate", type=float, default=300, help="exchanges per second")
    args = parser.parse_args()
    warmup = min(30.0, args.seconds / 5)

    device = h.EchoDevice()
    server = h.DemoServer(h.device_scenario(device.port), binary=args.server)
    client = h.Client(server.port, binary=args.client)
    try:
        client.wait_listening()
        po = h.Po(client.local_port)
        client.wait_po_connected()

        rng = random.Random(9)
        start = time.monotonic()
        warm_rss = None
        exchanges = 0
        while True:
            now = time.monotonic()
            elapsed = now - start
            if elapsed >= args.seconds:
                break
            if warm_rss is None and elapsed >= warmup:
                warm_rss = h.read_rss_kib(client.pid)
                warm_exchanges = exchanges
            # Requests of the size a protection device's protocol uses.
            po.exchange(h.frame(rng.randbytes(rng.randint(8, 256))))
            exchanges += 1
            # Paced to the target rate; the exchange itself is the wait.
            ahead = start + exchanges / args.rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
        end_rss = h.read_rss_kib(client.pid)
        duration = time.monotonic() - start

        if not client.running():
            raise AssertionError("the client process ended")
        if client.cur_state() != 4:
            raise AssertionError(f"the client left the device session (curState {client.cur_state()})")
        rate = (exchanges - warm_exchanges) / (duration - warmup)
        growth = end_rss - warm_rss
        print(f"soak: {exchanges} exchanges in {duration:.0f} s ({rate:.0f}/s after warm-up), all answers exact; "
              f"client RSS {warm_rss} KiB after {warmup:.0f} s warm-up, {end_rss} KiB at the end "
              f"({growth:+d} KiB)", flush=True)
        if growth > ALLOWED_GROWTH_KIB:
            raise AssertionError(f"client memory grew by {growth} KiB")
        po.close()
    finally:
        client.stop()
        server.stop()
        device.close()


if __name__ == "__main__":
    main()

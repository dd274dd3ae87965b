#!/usr/bin/env bash
# Installs what the benchmarks need (only what is missing), builds Release
# into build-bench/ and runs the whole suite: a table on standard output and
# one line starting with "BENCH " holding every figure as JSON. Arguments go
# to bench/bench.py (--help lists them, --quick checks in seconds that the
# suite runs); the full results are also written to build-bench/bench-last.json.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"

# The list of knobs needs no build, nor any package but Python.
for arg in "$@"; do
    if { [ "$arg" = "--help" ] || [ "$arg" = "-h" ]; } && [ -x /usr/bin/python3 ]; then
        exec /usr/bin/python3 "$ROOT/bench/bench.py" --help
    fi
done

# shellcheck source=scripts/setup.sh
source "$ROOT/scripts/setup.sh"
install_packages "${BUILD_PACKAGES[@]}" "${WINDOW_PACKAGES[@]}" "${DISPLAY_PACKAGES[@]}" \
    python3 socat util-linux

# Two jobs at most: the machine is shared.
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j2 --target rurozi-client rurozi-demo-server rurozi-bench-peer \
    rurozi-bench-load rurozi-bench-forwarder rurozi-bench-hop rurozi-bench-keyexchange rurozi-bench-objectlist >&2

exec /usr/bin/python3 "$ROOT/bench/bench.py" --build "$BUILD_DIR" --json "$BUILD_DIR/bench-last.json" "$@"

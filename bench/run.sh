#!/usr/bin/env bash
# Installs what the benchmarks need (only what is missing), builds Release
# into build-bench/ and runs the whole suite: a table on standard output and
# one line starting with "BENCH " holding every figure as JSON. Arguments go
# to bench/bench.py (--help lists them, --quick checks in seconds that the
# suite runs); the full results are also written to build-bench/bench-last.json.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"

# The list of knobs needs neither packages nor a build.
for arg in "$@"; do
    if [ "$arg" = "--help" ] || [ "$arg" = "-h" ]; then
        exec /usr/bin/python3 "$ROOT/bench/bench.py" --help
    fi
done

PACKAGES=(
    cmake g++ make python3
    qtbase5-dev qtdeclarative5-dev libqt5websockets5-dev qtquickcontrols2-5-dev
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
    socat util-linux xvfb xauth
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Two jobs at most: the machine is shared.
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j2 --target rurozi-client rurozi-demo-server rurozi-bench-peer \
    rurozi-bench-load rurozi-bench-keyexchange rurozi-bench-objectlist >&2

exec /usr/bin/python3 "$ROOT/bench/bench.py" --build "$BUILD_DIR" --json "$BUILD_DIR/bench-last.json" "$@"

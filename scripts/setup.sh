#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing) and
# builds it into build/. Sourced by run.sh and test.sh.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(
    cmake g++ make
    qtbase5-dev qtdeclarative5-dev libqt5websockets5-dev qtquickcontrols2-5-dev
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
    qml-module-qtquick-controls qml-module-qtquick-dialogs qml-module-qtquick-privatewidgets
    qml-module-qttest
    xvfb xauth fonts-dejavu-core
    # Qt's own texts (the dialogs' standard buttons) in Russian.
    qttranslations5-l10n
    # The end-to-end tests and the run command's Modbus line; pymodbus's
    # server imports the serial modules it only recommends.
    mbpoll socat python3-pymodbus python3-serial-asyncio
    # The libFuzzer targets (scripts/fuzz.sh): clang and its sanitizer and
    # fuzzer runtimes.
    clang-14 libclang-rt-14-dev
)

install_missing_packages() {
    local missing=()
    local pkg
    for pkg in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_project() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD_DIR" -j"$(nproc)"
}

install_missing_packages
build_project

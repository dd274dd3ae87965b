#!/usr/bin/env bash
# Sourced by the scripts in this folder: the Debian packages each job needs,
# a function that installs those missing (as root, or through sudo), and the
# build into build/ (or $BUILD_DIR). The package groups are used by the
# scripts that source this one, hence the directive.
# shellcheck disable=SC2034
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

# Compiling the client, the demo server, the tests and the tools.
BUILD_PACKAGES=(
    cmake g++ make
    qtbase5-dev qtdeclarative5-dev libqt5websockets5-dev qtquickcontrols2-5-dev
)
# What the window loads when it runs, its font, Qt's own texts (the
# dialogs' standard buttons) in Russian, and the system's CA certificates,
# against which the certificates of wss:// servers are checked.
WINDOW_PACKAGES=(
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
    qml-module-qtquick-controls qml-module-qtquick-dialogs qml-module-qtquick-privatewidgets
    fonts-dejavu-core qttranslations5-l10n ca-certificates
)
# A display for the window when the machine has none.
DISPLAY_PACKAGES=(xvfb xauth)
# The Modbus master the run command tells the user to read the device with,
# and openssl, which makes its throwaway certificate with TLS=1.
RUN_PACKAGES=(mbpoll openssl)
# The Python-driven tests run Debian's own interpreter with the Modbus tools
# and a pymodbus device; pymodbus's server imports the serial modules it
# only recommends. The TLS tests make their certificates with openssl.
TEST_PACKAGES=(qml-module-qttest python3 mbpoll socat python3-pymodbus python3-serial-asyncio openssl)
# The Debian package: dpkg-shlibdeps (dpkg-dev) and file, with which CPack
# finds the programs to ask it about, and the checks of the result: lintian
# and the validators of the desktop entry and the AppStream metainfo.
PACKAGE_PACKAGES=(dpkg-dev file lintian desktop-file-utils appstream)
# The test of the package runs its programs with mbpoll and reads its
# manual pages with man.
PACKAGE_TEST_PACKAGES=(python3 mbpoll man-db)
# The libFuzzer targets: clang and its sanitizer and fuzzer runtimes.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

# install_packages PACKAGE...: installs those not installed yet, with one
# refresh of the package lists before.
install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    # The same package can be asked for by two groups.
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build_project TARGET...: configures $BUILD_DIR and builds the targets
# there ("all" for everything).
build_project() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD_DIR" -j"$(nproc)" --target "$@"
}

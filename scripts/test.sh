#!/usr/bin/env bash
# Installs what is missing, builds and runs the test suite headless: the Qt
# Test suites and the end-to-end and fault tests of the real programs. The
# soak of the tunnel (several minutes) is left to CI (.ci/run) and to a run
# by hand: ctest -L soak in the build directory.
set -euo pipefail

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_packages "${BUILD_PACKAGES[@]}" "${WINDOW_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
build_project all

cd "$BUILD_DIR"
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
    ctest --output-on-failure -j"$(nproc)" -LE soak

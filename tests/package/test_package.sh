#!/usr/bin/env bash
# The Debian package as a user gets it: builds it with scripts/package.sh
# (reusing the build folder, build/ or $BUILD_DIR), installs the system
# packages it depends on, as apt would with it, and runs test_package.py on
# it: its files, lintian, the desktop entry and metainfo validators, and the
# unpacked programs running the tunnel.
set -euo pipefail

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/setup.sh"

"$ROOT/scripts/package.sh"
debs=("$BUILD_DIR"/rurozi-client_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "expected one package in $BUILD_DIR, found: ${debs[*]}" >&2
    exit 1
fi
deb="${debs[0]}"

# The first of each set of alternatives, without versions: what apt picks.
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep .)
install_packages "${PACKAGE_PACKAGES[@]}" "${PACKAGE_TEST_PACKAGES[@]}" "${depends[@]}"

cd "$ROOT"
RUROZI_DEB="$deb" /usr/bin/python3 -B tests/package/test_package.py

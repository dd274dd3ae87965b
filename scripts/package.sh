#!/usr/bin/env bash
# Builds the Debian package of the client and the demo server into the build
# folder (build/, or $BUILD_DIR) and checks it with lintian: installs what
# is missing, builds the two programs (stripped in the package) and runs
# CPack. The last lines say where the package is and how to install it.
set -euo pipefail

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# The package installs under /usr, where its manual pages say its files
# are. CPack builds only the two programs it packages, not the tests and
# benchmarks that "all" holds (a build made by the test command is reused).
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
build_project rurozi-client rurozi-demo-server

# One package in the folder: the one just built.
rm -f "$BUILD_DIR"/rurozi-client_*.deb
cpack_log="$(cd "$BUILD_DIR" && cpack -G DEB)" || {
    echo "$cpack_log" >&2
    exit 1
}
deb="$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$cpack_log")"
if [ ! -f "$deb" ]; then
    echo "$cpack_log" >&2
    echo "CPack made no .deb" >&2
    exit 1
fi

# lintian's errors fail the build; its warnings are shown.
lintian_log="$(lintian --fail-on error "$deb")" || {
    echo "$lintian_log" >&2
    echo "lintian found errors in $deb" >&2
    exit 1
}
if [ -n "$lintian_log" ]; then
    echo "lintian:"
    echo "$lintian_log"
fi

# The path as the user typed the build folder, relative to here where it
# is inside it, as apt wants a path with a slash.
shown="$(realpath --relative-base="$PWD" "$deb")"
case "$shown" in
/*) ;;
*) shown="./$shown" ;;
esac
echo "Built $shown"
echo "Install it with:  apt install $shown"

#!/usr/bin/env bash
# Installs what is missing, builds, and renders the five screens of the
# window and the server list worked from the keyboard, with sample data, to
# docs/screen-*.png (or to the directory given as the only argument).
#
# The window is always drawn on a fresh Xvfb display of fixed depth and DPI,
# so the pictures do not depend on the machine's own display; an offscreen
# window cannot be read back.
set -euo pipefail

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_packages "${BUILD_PACKAGES[@]}" "${WINDOW_PACKAGES[@]}" "${DISPLAY_PACKAGES[@]}"
build_project rurozi-screenshots

out="${1:-$ROOT/docs}"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software QT_SCALE_FACTOR=1 \
    xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    "$BUILD_DIR/tools/screenshots/rurozi-screenshots" "$out"

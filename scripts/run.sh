#!/usr/bin/env bash
# Installs what is missing, builds and starts the client. Arguments are
# passed on to the program (none, or the six of the automatic start).
# The configuration is kept in config/Servers under the current directory.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the window under Xvfb (xvfb-run)."
    exec xvfb-run -a "$BUILD_DIR/app/rurozi-client" "$@"
fi
exec "$BUILD_DIR/app/rurozi-client" "$@"

#!/usr/bin/env bash
# Installs what running needs (only what is missing), builds the client and
# the demo server and shows the whole tunnel on this machine:
# the demo server on loopback with its sample scenario, then the client started
# with the six arguments pointing at it, so the window goes by itself to the
# device session of «РП-4 Заречный». Closing the client stops the demo server.
#
# DEMO_PORT (default 8765, 0 for any free one) is the demo server's port and
# PO_PORT (default 1502) the client's local port for the ПО. With TLS=1 the
# demo server speaks wss:// with a throwaway self-signed certificate for
# 127.0.0.1, made with openssl, which only this client trusts for this run
# (through SSL_CERT_FILE); it goes with the run's other files at exit.
#
# With arguments only the client is started, with them (the six of the
# automatic start), for a server of your own.
# The configuration is kept in config/Servers under the current directory.
set -euo pipefail

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_packages "${BUILD_PACKAGES[@]}" "${WINDOW_PACKAGES[@]}" "${DISPLAY_PACKAGES[@]}" \
    "${RUN_PACKAGES[@]}"
build_project rurozi-client rurozi-demo-server

client=("$BUILD_DIR/app/rurozi-client")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the window under Xvfb (xvfb-run)."
    client=(xvfb-run -a "${client[@]}")
fi

if [ $# -gt 0 ]; then
    exec "${client[@]}" "$@"
fi

DEMO_PORT="${DEMO_PORT:-8765}"
PO_PORT="${PO_PORT:-1502}"
OBJECT_INDEX=1
START_TRIES=100 # of 0.1 s
TLS="${TLS:-0}"
# Days the throwaway certificate is valid, ample for one run.
CERT_DAYS=30

log_dir="$(mktemp -d)"
demo_log="$log_dir/demo-server.log"
server_address=127.0.0.1
demo_tls=()
client_env=()
if [ "$TLS" = 1 ]; then
    # Self-signed with basicConstraints CA:TRUE, so OpenSSL takes it as its
    # own trust anchor; subjectAltName is what the client checks 127.0.0.1
    # against.
    if ! openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -days "$CERT_DAYS" -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -keyout "$log_dir/key.pem" -out "$log_dir/cert.pem" 2>"$log_dir/openssl.log"; then
        echo "openssl could not make the certificate:" >&2
        cat "$log_dir/openssl.log" >&2
        rm -rf "$log_dir"
        exit 1
    fi
    server_address=wss://127.0.0.1
    demo_tls=(--tls-cert "$log_dir/cert.pem" --tls-key "$log_dir/key.pem")
    client_env=(SSL_CERT_FILE="$log_dir/cert.pem")
fi
"$BUILD_DIR/demo-server/rurozi-demo-server" --address 127.0.0.1 --port "$DEMO_PORT" "${demo_tls[@]}" \
    >"$demo_log" 2>&1 &
demo_pid=$!
echo_pid=""

stop_demo_server() {
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
    # The echo of its log ends by itself within a second of the server.
    if [ -n "$echo_pid" ]; then
        wait "$echo_pid" 2>/dev/null || true
    fi
    rm -rf "$log_dir"
}
trap stop_demo_server EXIT
trap 'exit 130' INT TERM

demo_port=""
for _ in $(seq "$START_TRIES"); do
    demo_port="$(sed -n 's/.*listening on [^ ]* port \([0-9]*\),.*/\1/p' "$demo_log")"
    if [ -n "$demo_port" ] || ! kill -0 "$demo_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [ -z "$demo_port" ]; then
    echo "The demo server did not start:" >&2
    cat "$demo_log" >&2
    exit 1
fi

if [ "$TLS" = 1 ]; then
    echo "TLS: the demo server serves wss:// with a self-signed certificate made for this run;"
    echo "the client trusts it through SSL_CERT_FILE, nothing else does."
fi
cat <<EOF
Demo server: $server_address port $demo_port, sample scenario, user demo, password demo.
Client: logs in by itself and opens object $OBJECT_INDEX «РП-4 Заречный»; the ПО's port is $PO_PORT.
When the client says "listening on port $PO_PORT", read the simulated device's
registers through the client's port from another terminal:
    mbpoll -m tcp -a 1 -r 1 -c 10 -1 -p $PO_PORT 127.0.0.1
Close the window (or press Ctrl+C here) to stop the client and the demo server.
EOF

tail -n +1 -f --pid="$demo_pid" "$demo_log" | sed -u 's/^/[demo-server] /' &
echo_pid=$!

# The controller's trace tells the screen, the messages and the local port;
# the session client's own trace of every slot is left out.
QT_LOGGING_RULES="${QT_LOGGING_RULES:-default.debug=false;rurozi.controller.debug=true}" \
    env "${client_env[@]}" "${client[@]}" "$server_address" "$demo_port" demo demo "$OBJECT_INDEX" "$PO_PORT" \
    2> >(sed -u 's/^/[client] /' >&2)

#!/usr/bin/env bash
# Installs what is needed, builds what it runs, and runs the application.
#
# With a launch link (or any other argument), runs the application with it against the platform
# the link names. Without a desktop session (no DISPLAY) it starts its own X display with a window
# manager, so that windows can be listed and captured.
#
# With no argument (or "--mode 5", or "--mode 15"), runs a demonstration on this machine: a local
# stand-in of the meeting platform (back end, conference server, realtime server, viewer page; its
# own certificate authority), the viewer page in Chromium as the remote participant, and the
# application started with the stand-in's launch link in that signalling mode (5: the
# publish/subscribe server, 15: the realtime service). The application trusts the stand-in's
# certificate through MARVOLLIPESKA_EXTRA_CA, reaches its realtime server through
# MARVOLLIPESKA_REALTIME_ENDPOINT and takes its TURN host from MARVOLLIPESKA_TURN_HOST, for this
# run only. The stand-in answers only this run's viewer page (a random key, kept in the run's
# private work folder) and the application.
#
# Every run registers the program as this user's handler of marvollipeska: links;
# "--unregister" takes that back and does nothing else.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_BUILD_DIR:-$root/build}"

if [ "$#" -eq 1 ] && [ "$1" = "--unregister" ]; then
    exec bash "$root/scripts/scheme-handler.sh" unregister
fi

demo=0
mode=5
if [ "$#" -eq 0 ]; then
    demo=1
elif [ "$#" -eq 2 ] && [ "$1" = "--mode" ]; then
    demo=1
    mode="$2"
fi
if [ "$demo" = 1 ] && [ "$mode" != 5 ] && [ "$mode" != 15 ]; then
    echo "The demonstration runs signalling mode 5 or 15." >&2
    exit 2
fi

bash "$root/scripts/install-deps.sh"
targets=(Marvollipeska)
if [ "$demo" = 1 ]; then targets+=(marv_local_platform_tool); fi
MARV_BUILD_DIR="$build" bash "$root/scripts/build.sh" "${targets[@]}"

# A link clicked in a browser starts the program (or hands the link to the running instance).
bash "$root/scripts/scheme-handler.sh" register "$build/Marvollipeska/shell/Marvollipeska"

app="$build/Marvollipeska/shell/Marvollipeska"
own_x=0
if [ -z "${DISPLAY:-}" ]; then
    # shellcheck source=xsession.sh
    source "$root/scripts/xsession.sh"
    start_x
    own_x=1
fi

if [ "$demo" = 0 ]; then
    if [ "$own_x" = 1 ]; then trap stop_x EXIT; fi
    exec_status=0
    "$app" "$@" || exec_status=$?
    exit "$exec_status"
fi

work="$(mktemp -d /tmp/marv-demo.XXXXXX)"
platform_pid=""
chromium_pid=""
cleanup() {
    if [ -n "$chromium_pid" ]; then kill "$chromium_pid" 2>/dev/null || true; fi
    if [ -n "$platform_pid" ]; then kill "$platform_pid" 2>/dev/null || true; fi
    if [ "$own_x" = 1 ]; then stop_x; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The stand-in keeps running until this script ends; its standard input stays open so that it
# never reads an end of input as a command.
mkfifo "$work/platform.in"
"$build/tools/localplatform/local-platform" --out-dir "$work" --mode "$mode" \
    <"$work/platform.in" >"$work/platform.out" 2>&1 &
platform_pid=$!
exec 9>"$work/platform.in"
for _ in $(seq 1 300); do
    if grep -q '^ready$' "$work/platform.out"; then break; fi
    if ! kill -0 "$platform_pid" 2>/dev/null; then
        cat "$work/platform.out" >&2
        echo "The local platform did not start." >&2
        exit 1
    fi
    sleep 0.1
done
value() { sed -n "s/^$1: //p" "$work/platform.out" | head -n 1; }
viewer="$(value viewer)"
link="$(value link)"
ca="$(value ca-file)"
realtime="$(value realtime)"
if [ -z "$viewer" ] || [ -z "$link" ]; then
    echo "The local platform did not report its addresses." >&2
    exit 1
fi

# The viewer page's address holds the run's key: Chromium is given a page in the private work
# folder that goes there, so that the key stays out of its command line, which every local user
# can read.
case "$viewer" in
*[!A-Za-z0-9:/.?=\&%#_-]*)
    echo "Unexpected viewer address from the local platform." >&2
    exit 1
    ;;
esac
printf '<!doctype html><meta charset="utf-8"><script>location.replace("%s");</script>\n' \
    "$viewer" >"$work/open-viewer.html"

# Chromium trusts the stand-in's server key for this profile only.
spki="$(openssl x509 -in "$(value server-cert-file)" -pubkey -noout |
    openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)"
chromium_flags=(--user-data-dir="$work/chromium" --no-first-run --no-default-browser-check
    --ignore-certificate-errors-spki-list="$spki" --window-size=1200,800
    --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns)
# As root (containers) Chromium's sandbox has no user namespaces to use.
if [ "$(id -u)" = 0 ]; then chromium_flags+=(--no-sandbox --disable-dev-shm-usage); fi
chromium "${chromium_flags[@]}" "file://$work/open-viewer.html" >"$work/chromium.log" 2>&1 &
chromium_pid=$!

echo "Local platform: $(value origin)"
echo "Viewer page:    $viewer"
if [ "$own_x" = 1 ]; then
    echo "No desktop session: everything runs on the X display $DISPLAY. To look at it, take a"
    echo "screenshot from another terminal, for instance:"
    echo "  gst-launch-1.0 ximagesrc display-name=$DISPLAY num-buffers=1 ! videoconvert ! pngenc ! filesink location=screen.png"
    echo "or drive it with DISPLAY=$DISPLAY and any X client."
fi
echo "Starting the application with the local launch link (Ctrl+C ends the demonstration)."
status=0
MARVOLLIPESKA_EXTRA_CA="$ca" MARVOLLIPESKA_REALTIME_ENDPOINT="$realtime" \
    MARVOLLIPESKA_TURN_HOST="$(value turn-host)" "$app" "$link" || status=$?
exit "$status"

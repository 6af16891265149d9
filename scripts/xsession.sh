# Sourced by scripts that need an X display: start_x starts Xvfb on a free display (-displayfd)
# with openbox as window manager and exports DISPLAY; stop_x stops both by process id. Their logs
# are in $MARV_X_DIR, a folder of this display's own, until stop_x.

marv_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

start_x() {
    # Each display keeps its logs (and the fifo that reports its number) in a folder of its own.
    MARV_X_DIR="$(mktemp -d /tmp/marv-x.XXXXXX)"
    local fifo="$MARV_X_DIR/displayfd"
    mkfifo "$fifo"
    # A script has no job control, so its background processes share its process group and
    # would take a Ctrl+C in the terminal together with the clients of the display. In a session
    # of their own they stay until stop_x (setsid does not fork here: they are no group leaders).
    local own_session=()
    if [[ $- != *m* ]] && command -v setsid >/dev/null; then own_session=(setsid); fi
    "${own_session[@]}" Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension Composite \
        +extension XTEST +extension RANDR 3>"$fifo" >"$MARV_X_DIR/xvfb.log" 2>&1 &
    MARV_XVFB_PID=$!
    local display=""
    if ! read -r -t 30 display <"$fifo"; then
        rm -f "$fifo"
        echo "Xvfb did not start (log: $MARV_X_DIR/xvfb.log)" >&2
        return 1
    fi
    rm -f "$fifo"
    export DISPLAY=":${display}"
    "${own_session[@]}" openbox --config-file "$marv_root/tests/support/openbox-rc.xml" \
        >"$MARV_X_DIR/openbox.log" 2>&1 &
    MARV_OPENBOX_PID=$!
    # Wait until the window manager has taken the screen.
    local i
    for i in $(seq 1 100); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
            break
        fi
        sleep 0.1
    done
    echo "X display $DISPLAY (Xvfb $MARV_XVFB_PID, openbox $MARV_OPENBOX_PID)"
}

stop_x() {
    if [ -n "${MARV_OPENBOX_PID:-}" ]; then kill "$MARV_OPENBOX_PID" 2>/dev/null || true; fi
    if [ -n "${MARV_XVFB_PID:-}" ]; then kill "$MARV_XVFB_PID" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    if [ -n "${MARV_X_DIR:-}" ]; then rm -rf "$MARV_X_DIR"; fi
}

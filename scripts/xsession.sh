# Sourced by scripts that need an X display: start_x starts Xvfb on a free display (-displayfd)
# with openbox as window manager and exports DISPLAY; stop_x stops both by process id.

marv_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

start_x() {
    local fifo
    fifo="$(mktemp -u /tmp/marv-xvfb.XXXXXX)"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension Composite \
        +extension XTEST +extension RANDR 3>"$fifo" >/tmp/marv-xvfb.log 2>&1 &
    MARV_XVFB_PID=$!
    local display=""
    if ! read -r -t 30 display <"$fifo"; then
        rm -f "$fifo"
        echo "Xvfb did not start" >&2
        return 1
    fi
    rm -f "$fifo"
    export DISPLAY=":${display}"
    openbox --config-file "$marv_root/tests/support/openbox-rc.xml" >/tmp/marv-openbox.log 2>&1 &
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
}

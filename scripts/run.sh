#!/usr/bin/env bash
# Installs what is needed, builds, and runs the application. Arguments are passed on (a launch
# link, for instance). Without a desktop session (no DISPLAY) it starts its own X display with a
# window manager, so that windows can be listed and captured.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
MARV_BUILD_DIR="$build" bash "$root/scripts/build.sh"

# Registers the program, for this user only, as the handler of marvollipeska: links, so that a
# link clicked in a browser starts it (or hands the link to the running instance).
register_scheme_handler() {
    local binary="$1"
    local apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
    mkdir -p "$apps"
    # Desktop-entry quoting: inside double quotes \ " ` and $ take a backslash, then every
    # backslash is doubled by the file's own string escapes.
    local quoted
    quoted="$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')"
    cat >"$apps/marvollipeska.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Marvollipeska
Comment=Share a window or the desktop with a meeting
Exec="$quoted" %u
Terminal=false
NoDisplay=true
MimeType=x-scheme-handler/marvollipeska;
EOF
    if command -v update-desktop-database >/dev/null; then
        update-desktop-database "$apps" >/dev/null 2>&1 || true
    fi
    if command -v xdg-mime >/dev/null; then
        xdg-mime default marvollipeska.desktop x-scheme-handler/marvollipeska || true
    fi
}
register_scheme_handler "$build/Marvollipeska/shell/Marvollipeska"

if [ -z "${DISPLAY:-}" ]; then
    # shellcheck source=xsession.sh
    source "$root/scripts/xsession.sh"
    start_x
    trap stop_x EXIT
fi
"$build/Marvollipeska/shell/Marvollipeska" "$@"

#!/usr/bin/env bash
# Installs what is needed, builds, and runs the application. Arguments are passed on (a launch
# link, for instance). Without a desktop session (no DISPLAY) it starts its own X display with a
# window manager, so that windows can be listed and captured.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
MARV_BUILD_DIR="$build" bash "$root/scripts/build.sh"

if [ -z "${DISPLAY:-}" ]; then
    # shellcheck source=xsession.sh
    source "$root/scripts/xsession.sh"
    start_x
    trap stop_x EXIT
fi
"$build/Marvollipeska/shell/Marvollipeska" "$@"

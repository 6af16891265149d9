#!/usr/bin/env bash
# Installs what is needed, builds, and runs the application. Arguments are passed on (a launch
# link, for instance).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
MARV_BUILD_DIR="$build" bash "$root/scripts/build.sh"
exec "$build/Marvollipeska/shell/Marvollipeska" "$@"

# Sourced by the build scripts: every build goes through ccache when it is installed (the install
# script installs it). The cache lives in CCACHE_DIR (default ~/.cache/ccache) and is shared by
# every clone on the machine: paths under the checkout are hashed relative to it and the build
# folder is left out of the hash, so a fresh clone in another folder hits what an earlier one
# compiled. Sets marv_launcher to the CMake arguments that use it.

marv_launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/ccache}"
    # Four builds (gcc, clang with ASan and UBSan, clang with TSan) of the tree with debug
    # information: well over ccache's default 5 GB.
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
    mkdir -p "$CCACHE_DIR"
    marv_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

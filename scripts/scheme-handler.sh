#!/usr/bin/env bash
# Registers a program, for this user only, as the handler of marvollipeska: links, so that a link
# clicked in a browser starts it (or hands the link to the running instance); or takes that back.
#
# Usage: scheme-handler.sh register <program path>
#        scheme-handler.sh unregister
#
# Works on $XDG_DATA_HOME/applications (default ~/.local/share/applications) and the user's
# mimeapps.list in $XDG_CONFIG_HOME (default ~/.config), as xdg-mime does.
set -euo pipefail

data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
# A link to the program, for a program path that Exec cannot carry plainly.
link_dir="$data/marvollipeska"
entry_name=marvollipeska.desktop
entry="$apps/$entry_name"
mime=x-scheme-handler/marvollipeska

# The program's path as the first argument of a desktop entry's Exec key. It is quoted only when
# it holds a character that the Desktop Entry rules reserve: xdg-open's generic path (a system
# without a desktop environment) takes the first word of Exec as it stands, quotes included, and
# then cannot run it. Inside the quotes " ` $ and \ take a backslash; then the key's own string
# escapes double every backslash, and a literal % is written %% so that no launcher takes it for
# a field code.
exec_argument() {
    local path="$1"
    case "$path" in
    *[[:cntrl:]]*)
        echo "The program path holds a control character; it cannot be a desktop entry's Exec." >&2
        return 1
        ;;
    esac
    local argument="$path"
    case "$path" in
    *[[:space:]\"\'\\\>\<\~\|\&\;\$\*\?\#\(\)\`]*)
        argument="\"$(printf '%s' "$path" | sed -e 's/[\\"`$]/\\&/g')\""
        ;;
    esac
    printf '%s' "$argument" | sed -e 's/\\/\\\\/g' -e 's/%/%%/g'
}

register() {
    local program="$1"
    case "$program" in
    /*) ;;
    *) program="$PWD/$program" ;;
    esac
    # xdg-open's generic path cannot run a quoted Exec, and GLib looks for a program whose path
    # holds a percent sign under its escaped name (%%): such a path is reached through a link of
    # a plain name instead.
    rm -f "$link_dir/Marvollipeska"
    case "$program" in
    *[%[:space:]\"\'\\\>\<\~\|\&\;\$\*\?\#\(\)\`]*)
        mkdir -p "$link_dir"
        ln -s "$program" "$link_dir/Marvollipeska"
        program="$link_dir/Marvollipeska"
        ;;
    esac
    local argument
    argument="$(exec_argument "$program")"
    mkdir -p "$apps"
    cat >"$entry" <<EOF
[Desktop Entry]
Type=Application
Name=Marvollipeska
Comment=Share a window or the desktop with a meeting
Exec=$argument %u
Terminal=false
NoDisplay=true
MimeType=$mime;
EOF
    # Desktops that ask whether a desktop file in the home folder may be trusted take an
    # executable one as trusted.
    chmod 0755 "$entry"
    if command -v update-desktop-database >/dev/null; then
        update-desktop-database "$apps" >/dev/null 2>&1 || true
    fi
    if command -v xdg-mime >/dev/null; then
        xdg-mime default "$entry_name" "$mime" || true
    fi
}

unregister() {
    rm -f "$entry" "$link_dir/Marvollipeska"
    rmdir "$link_dir" 2>/dev/null || true
    if command -v update-desktop-database >/dev/null && [ -d "$apps" ]; then
        update-desktop-database "$apps" >/dev/null 2>&1 || true
    fi
    # Our entry leaves the scheme's lines of the user's lists; a line left with no entry goes.
    local list
    for list in "${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list" "$apps/mimeapps.list"; do
        if [ -f "$list" ]; then
            sed -i -e "\\|^$mime=|s/\\(=\\|;\\)$entry_name;\\?/\\1/g" -e "\\|^$mime=;*\$|d" "$list"
        fi
    done
}

case "${1:-}" in
register)
    if [ "$#" -ne 2 ]; then
        echo "usage: $0 register <program path>" >&2
        exit 2
    fi
    register "$2"
    ;;
unregister)
    unregister
    ;;
*)
    echo "usage: $0 register <program path> | $0 unregister" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# The demo's throw-away desktop (scripts/demo-desktop) on an installed
# program of the test's own, whose prefix has a blank, a quote and a dollar
# sign in its path: the remote shortcuts' type has the program's entry as its
# default application (as xdg-mime answers the program's own question), the
# demo's opener starts the program on a shortcut file, and hands anything
# else to the user's own opener with the user's environment.
#
#   desktop_check.sh SOURCE_DIR
set -euo pipefail
src="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-desktop.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "desktop check: $*" >&2
  exit 1
}

# The installed program: its entry and type as the build installs them, and
# a program that reports the files it is given on a pipe.
prefix="$work/pre fix \"\$HOME"
mkdir -p "$prefix/bin" "$prefix/share/applications" "$prefix/share/mime/packages"
cp "$src/resources/velmora-filemanager.desktop" "$prefix/share/applications/"
cp "$src/resources/velmora-remote-shortcut.xml" "$prefix/share/mime/packages/"
mkfifo "$work/started"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >%q\n' "$work/started" >"$prefix/bin/VelmoraFileManager"
chmod +x "$prefix/bin/VelmoraFileManager"

# The user's own opener: it writes what it was given and its environment.
mkdir -p "$work/user-bin"
printf '#!/bin/sh\n{ printf "%%s\\n" "$@"; printf "HOME=%%s\\n" "$HOME"; printf "DATA=%%s\\n" "${XDG_DATA_HOME-unset}"; } >%q\n' \
  "$work/user-opened" >"$work/user-bin/xdg-open"
chmod +x "$work/user-bin/xdg-open"

# A home and desktop of the check's own: nothing of the machine's or the
# user's desktop counts, and no session bus is reached.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_DATA_DIRS="$work/system" XDG_CONFIG_DIRS="$work/system" PATH="$work/user-bin:$PATH"
mkdir -p "$HOME" "$XDG_DATA_DIRS"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP

"$src/scripts/demo-desktop" "$prefix" "$work/bin" HOME=/home/the-user -u XDG_DATA_HOME >"$work/setup.out" 2>&1 ||
  fail "the set-up failed: $(cat "$work/setup.out")"

answer="$(xdg-mime query default application/x-velmora-remote-shortcut)"
[ "$answer" = velmora-filemanager.desktop ] || fail "xdg-mime answers '$answer' for the shortcut's type"

# A shortcut, by its file address as the program hands it over.
shortcut="$work/My Folder.vlmlink"
printf 'a shortcut\n' >"$shortcut"
"$work/bin/xdg-open" "file://${shortcut// /%20}" >"$work/open.out" 2>&1 ||
  fail "the opener failed on the shortcut: $(cat "$work/open.out")"
read -r given <"$work/started"
[ "$given" = "$shortcut" ] || fail "the program was given '$given'"
[ ! -e "$work/user-opened" ] || fail "the shortcut went to the user's opener"

# An address goes to the user's opener, with the user's home.
"$work/bin/xdg-open" "https://example.test/pub/ann/Docs" || fail "the opener failed on an address"
expected="https://example.test/pub/ann/Docs
HOME=/home/the-user
DATA=unset"
[ "$(cat "$work/user-opened")" = "$expected" ] || fail "the user's opener was given: $(cat "$work/user-opened")"
echo "desktop check: ok"

#!/usr/bin/env bash
# Makes a tovrika binary of this checkout the current user's handler of tovrika: links, so
# that the browser's sign-in redirect (tovrika://auth?...) and tovrika://record reach it:
#
#   scripts/register-link-handler.sh [BINARY]        (default: build/bin/tovrika)
#
# Writes tovrika.desktop with the binary's absolute path into $XDG_DATA_HOME/applications and
# the icons into $XDG_DATA_HOME/icons/hicolor, makes it xdg-mime's default for
# x-scheme-handler/tovrika and refreshes the desktop database where that tool exists.
# Running it again changes nothing. An installed package needs none of this; deleting the
# entry hands the links back to it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

binary=$(realpath "${1:-$here/build/bin/tovrika}")
if [ ! -x "$binary" ] || [ -d "$binary" ]; then
  echo "register-link-handler: $binary is not a program; build first" >&2
  exit 1
fi

data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=$HOME/.local/share
apps=$data_home/applications
icons=$data_home/icons/hicolor

# One argument of an Exec line. Left bare when it has no reserved character, because
# xdg-open's generic mode takes the first word of Exec as it is, quotes included.
exec_argument() {
  local arg=$1
  if [[ $arg =~ ^[A-Za-z0-9_./+,:@=-]+$ ]]; then
    printf '%s' "$arg"
    return
  fi
  # Quoted: a backslash before ", `, $ and \; then the string rule doubles every backslash;
  # % is written %%.
  arg=${arg//\\/\\\\}
  arg=${arg//\"/\\\"}
  arg=${arg//\`/\\\`}
  arg=${arg//\$/\\\$}
  arg=${arg//\\/\\\\}
  arg=${arg//%/%%}
  printf '"%s"' "$arg"
}

# Copies SOURCE to TARGET unless TARGET already holds the same bytes.
put() {
  local content=$1 target=$2
  mkdir -p "$(dirname "$target")"
  if [ -f "$target" ] && cmp -s "$content" "$target"; then
    return
  fi
  cp "$content" "$target.tmp.$$"
  mv -f "$target.tmp.$$" "$target"
  changed=1
}

changed=0
entry=$(mktemp)
trap 'rm -f "$entry"' EXIT
sed -e "s|^Exec=.*|Exec=$(exec_argument "$binary" | sed 's/[|&\\]/\\&/g') %u|" \
  "$here/packaging/tovrika.desktop" >"$entry"
put "$entry" "$apps/tovrika.desktop"
put "$here/packaging/icons/tovrika.svg" "$icons/scalable/apps/tovrika.svg"
put "$here/packaging/icons/tovrika-symbolic.svg" "$icons/symbolic/apps/tovrika-symbolic.svg"

# Asking first would not do: xdg-mime answers with any entry that lists the type when no
# default is set. Setting the same default again leaves mimeapps.list as it was.
xdg-mime default tovrika.desktop x-scheme-handler/tovrika
if [ "$changed" = 1 ] && command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$apps" || true
fi
if [ "$changed" = 1 ]; then
  echo "register-link-handler: tovrika: links open $binary" >&2
fi

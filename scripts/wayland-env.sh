#!/usr/bin/env bash
# Runs one command inside a private, headless Wayland desktop and exits with its status:
#
#   scripts/wayland-env.sh COMMAND [ARGS...]
#
# The desktop: sway on the headless backend with two outputs, HEADLESS-1 (1920x1080) and
# HEADLESS-2 (1280x720 pixels at scale 2, so 640x360 points, right of the first); its own
# D-Bus session bus; PipeWire and WirePlumber; and a ScreenCast portal that shares HEADLESS-2
# (HEADLESS-1 when TOVRIKA_WAYLAND_SHARE=HEADLESS-1) for every request without asking anybody:
#   - xdg-desktop-portal with its wlroots backend, casting the compositor's real pixels through
#     shared memory. Without a GPU render node (no /dev/dri) that backend refuses to start a
#     cast, because sway on the pixman renderer announces no DMA-BUF format:
#     scripts/screencopy-shm-shim.py then stands between the two and adds the announcement
#     (the pictures still come through shared memory);
#   - where that portal is not installed or does not come up, scripts/screencast-standin.py
#     takes the portal's place on the bus and shares a known picture (four coloured quadrants,
#     or a moving test picture with TOVRIKA_WAYLAND_STANDIN_MOTION=1) through PipeWire.
#   TOVRIKA_WAYLAND_SCREENCAST=wlr|standin forces one; TOVRIKA_WAYLAND_PORTAL_LOG=TRACE|DEBUG|...
#   sets the wlroots portal's log level (its log: portal-wlr.log in the desktop's folder).
#
# sway refuses to run as root, so as root the desktop and COMMAND run as the unprivileged
# user tovrika-test (created on first use). COMMAND must be readable by that user.
#
# Exported to COMMAND: HOME, XDG_*_HOME, XDG_RUNTIME_DIR (private), WAYLAND_DISPLAY,
# XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway, QT_QPA_PLATFORM=wayland,
# DBUS_SESSION_BUS_ADDRESS, SWAYSOCK, TOVRIKA_TEST_ENV=1, TOVRIKA_WAYLAND_SHARED_OUTPUT=HEADLESS-2,
# TOVRIKA_WAYLAND_SCREENCAST (wlr or standin), TOVRIKA_WAYLAND_ROOT_DIR (the desktop's folder,
# with every helper's log) and TOVRIKA_WAYLAND_SCREENCAST_LOG: with the wlroots portal, a line
# "chooser" each time the portal asks which screen to share (a restored session does not ask);
# with the stand-in, a line per SelectSources telling whether a valid restore token came with it.
# New windows open on HEADLESS-2 (it has the focus), each filling it while it is alone.
# DISPLAY is unset; TOVRIKA_WAYLAND_XDISPLAY names the desktop's XWayland display (when
# Xwayland is installed), for programs that run through it.
#
# Exit status: COMMAND's, or 77 when the desktop itself could not start (the reason is
# printed), which CTest reports as a skipped test.

# Trap handlers and the commands handed to wait_for run indirectly.
# shellcheck disable=SC2317
set -euo pipefail

readonly fail_status=77
readonly test_user=tovrika-test
# The output every ScreenCast shares: HEADLESS-2 unless TOVRIKA_WAYLAND_SHARE names HEADLESS-1.
shared_output=${TOVRIKA_WAYLAND_SHARE:-HEADLESS-2}
case $shared_output in
  HEADLESS-1) standin_geometry=(0 0 1920 1080 1920 1080) ;;
  HEADLESS-2) standin_geometry=(1920 0 640 360 1280 720) ;;
  *) printf 'wayland-env: TOVRIKA_WAYLAND_SHARE must be HEADLESS-1 or HEADLESS-2\n' >&2 && exit 2 ;;
esac

log() { printf 'wayland-env: %s\n' "$*" >&2; }
die() {
  log "cannot start the Wayland desktop: $*"
  exit "$fail_status"
}

show_log() {
  [ -s "$1" ] && tail -n 8 "$1" | sed 's/^/    /' >&2
  return 0
}

if [ $# -eq 0 ] || [ "$1" = -h ] || [ "$1" = --help ]; then
  echo "usage: ${0##*/} COMMAND [ARGS...]" >&2
  echo "Runs COMMAND in a private headless sway + PipeWire + desktop portal session." >&2
  exit 2
fi

for tool in sway pipewire wireplumber dbus-daemon; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/deps.sh installs it)"
done
scripts=$(cd "$(dirname "$0")" && pwd)
standin=$scripts/screencast-standin.py
shim=$scripts/screencopy-shm-shim.py
portal=/usr/libexec/xdg-desktop-portal
portal_wlr=/usr/libexec/xdg-desktop-portal-wlr
permission_store=/usr/libexec/xdg-permission-store

wlr_missing() {
  local program
  for program in "$portal" "$portal_wlr" "$permission_store"; do
    [ -x "$program" ] || {
      printf '%s is not installed' "${program##*/}"
      return 0
    }
  done
  return 1
}
standin_missing() {
  local tool
  for tool in gst-launch-1.0 pw-dump; do
    command -v "$tool" >/dev/null || {
      printf '%s is not installed (scripts/deps.sh installs it)' "$tool"
      return 0
    }
  done
  /usr/bin/python3 -c 'import dbus.service, gi' 2>/dev/null || { printf 'python3-dbus and python3-gi are needed' && return 0; }
  return 1
}

screencast=${TOVRIKA_WAYLAND_SCREENCAST:-}
# Unforced, a portal that does not come up gives way to the stand-in.
fallback=
case $screencast in
  wlr) ! missing=$(wlr_missing) || die "$missing" ;;
  standin) ! missing=$(standin_missing) || die "$missing" ;;
  '')
    if ! missing=$(wlr_missing); then
      screencast=wlr
      standin_missing >/dev/null || fallback=standin
    else
      log "the wlroots portal cannot run ($missing): the ScreenCast stand-in serves a test picture"
      screencast=standin
      ! missing=$(standin_missing) || die "$missing"
    fi
    ;;
  *) die "TOVRIKA_WAYLAND_SCREENCAST must be wlr or standin" ;;
esac

# As root: hand everything to the test user, inside a folder it owns.
if [ "$(id -u)" -eq 0 ]; then
  if ! id -u "$test_user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$test_user" >/dev/null 2>&1 ||
      die "could not create the user $test_user"
  fi
  command -v runuser >/dev/null || die "runuser is missing"
  outer_root=$(mktemp -d "${TMPDIR:-/tmp}/tovrika-wayland.XXXXXXXX")
  chown "$test_user:" "$outer_root"
  chmod 0700 "$outer_root"
  status=0
  runuser -u "$test_user" -- env TOVRIKA_WAYLAND_ROOT="$outer_root" "$0" "$@" || status=$?
  rm -rf "$outer_root"
  exit "$status"
fi

# alive, wait_for and stop_pid.
. "$scripts/processes.sh"

helper_pids=()
cmd_pid=
root=

cleanup() {
  local status=$? i
  trap '' HUP INT TERM
  [ -z "$cmd_pid" ] || stop_pid "$cmd_pid"
  for ((i = ${#helper_pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${helper_pids[i]}"
  done
  # The folder is ours to remove, or the outer (root) half removes it.
  [ -z "$root" ] || rm -rf "${root:?}"/* 2>/dev/null || true
  [ -n "$inherited_root" ] || rm -rf "$root"
  exit "$status"
}

bus_has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

wayland_socket() {
  local socket
  for socket in "$XDG_RUNTIME_DIR"/wayland-*; do
    case $socket in *.lock) continue ;; esac
    [ -S "$socket" ] && {
      printf '%s' "${socket##*/}"
      return 0
    }
  done
  return 1
}

inherited_root=${TOVRIKA_WAYLAND_ROOT:-}
unset TOVRIKA_WAYLAND_ROOT
root=${inherited_root:-$(mktemp -d "${TMPDIR:-/tmp}/tovrika-wayland.XXXXXXXX")}
chmod 0700 "$root"
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET XAUTHORITY SESSION_MANAGER \
  XDG_SESSION_DESKTOP DESKTOP_SESSION XDG_SESSION_ID XDG_SEAT XDG_VTNR \
  DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID AT_SPI_BUS_ADDRESS GNOME_KEYRING_CONTROL \
  PULSE_SERVER PULSE_SINK PULSE_SOURCE PULSE_COOKIE PULSE_RUNTIME_PATH PULSE_STATE_PATH \
  QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
  QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING PIPEWIRE_REMOTE

export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config XDG_STATE_HOME=$HOME/.local/state
export XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$root/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway

# A bus without service folders, so nothing is started behind our back: the permission store
# the portal keeps restore tokens in is started here like everything else.
cat >"$root/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$root</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --nofork --config-file="$root/bus.conf" --print-address=3 3>"$root/bus.address" </dev/null >"$root/dbus.log" 2>&1 &
helper_pids+=($!)
wait_for "${helper_pids[-1]}" 100 test -s "$root/bus.address" || {
  show_log "$root/dbus.log"
  die "dbus-daemon did not start"
}
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$root/bus.address")
export DBUS_SESSION_BUS_ADDRESS

cat >"$root/sway.conf" <<'EOF'
output HEADLESS-1 resolution 1920x1080 position 0 0 scale 1
output HEADLESS-2 resolution 1280x720 position 1920 0 scale 2
default_border none
focus_follows_mouse no
EOF
# sway starts XWayland when a program first uses it; its display name comes out here.
# shellcheck disable=SC2016 # sway expands it
printf 'exec printf %%s "$DISPLAY" >%s/xwayland.display\n' "$root" >>"$root/sway.conf"
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=2 \
  sway --config "$root/sway.conf" </dev/null >"$root/sway.log" 2>&1 &
sway_pid=$!
helper_pids+=("$sway_pid")
wait_for "$sway_pid" 100 wayland_socket >/dev/null || {
  show_log "$root/sway.log"
  die "sway did not start"
}
WAYLAND_DISPLAY=$(wayland_socket)
export WAYLAND_DISPLAY
sway_socket() {
  local socket
  for socket in "$XDG_RUNTIME_DIR"/sway-ipc.*.sock; do
    [ -S "$socket" ] && printf '%s' "$socket" && return 0
  done
  return 1
}
wait_for "$sway_pid" 100 sway_socket >/dev/null || die "sway opened no control socket"
SWAYSOCK=$(sway_socket)
export SWAYSOCK
if command -v Xwayland >/dev/null; then
  wait_for "$sway_pid" 100 test -s "$root/xwayland.display" || log "sway names no XWayland display"
  TOVRIKA_WAYLAND_XDISPLAY=$(cat "$root/xwayland.display" 2>/dev/null || true)
  export TOVRIKA_WAYLAND_XDISPLAY
fi
# New windows open on the shared output, so tests can put a known picture there.
swaymsg focus output "$shared_output" >>"$root/sway.log" 2>&1 || die "sway has no output $shared_output"
dbus-update-activation-environment WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
  >>"$root/dbus.log" 2>&1 || die "could not hand the Wayland display to the session bus"

pipewire </dev/null >"$root/pipewire.log" 2>&1 &
helper_pids+=($!)
wait_for "${helper_pids[-1]}" 100 test -S "$XDG_RUNTIME_DIR/pipewire-0" || {
  show_log "$root/pipewire.log"
  die "pipewire did not start"
}
wireplumber </dev/null >"$root/wireplumber.log" 2>&1 &
helper_pids+=($!)

# Each sets `reason` and fails when its portal did not come up.
reason=
start_wlr() {
  "$permission_store" </dev/null >"$root/permission-store.log" 2>&1 &
  helper_pids+=($!)
  wait_for "${helper_pids[-1]}" 100 bus_has_name org.freedesktop.impl.portal.PermissionStore || {
    show_log "$root/permission-store.log"
    reason='xdg-permission-store did not start'
    return 1
  }

  local display=$WAYLAND_DISPLAY
  if ! compgen -G '/dev/dri/renderD*' >/dev/null; then
    /usr/bin/python3 "$shim" "$WAYLAND_DISPLAY" wayland-screencopy-shim </dev/null >"$root/screencopy-shim.log" 2>&1 &
    helper_pids+=($!)
    wait_for "${helper_pids[-1]}" 100 test -S "$XDG_RUNTIME_DIR/wayland-screencopy-shim" || {
      show_log "$root/screencopy-shim.log"
      reason='the screencopy shim did not start'
      return 1
    }
    display=wayland-screencopy-shim
  fi
  # The chooser stands for the person picking a screen: it notes each time it is asked (a
  # restored session does not ask) and picks the shared output.
  export TOVRIKA_WAYLAND_SCREENCAST_LOG=$root/screencast-chooser.log
  : >"$TOVRIKA_WAYLAND_SCREENCAST_LOG"
  printf '#!/bin/sh\necho chooser >>"%s"\necho %s\n' "$TOVRIKA_WAYLAND_SCREENCAST_LOG" "$shared_output" >"$root/chooser.sh"
  chmod 0700 "$root/chooser.sh"
  mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
  printf '[screencast]\nchooser_type=simple\nchooser_cmd=%s\n' "$root/chooser.sh" >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
  WAYLAND_DISPLAY=$display "$portal_wlr" -l "${TOVRIKA_WAYLAND_PORTAL_LOG:-WARN}" -r \
    -c "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" </dev/null >"$root/portal-wlr.log" 2>&1 &
  helper_pids+=($!)
  wait_for "${helper_pids[-1]}" 100 bus_has_name org.freedesktop.impl.portal.desktop.wlr || {
    show_log "$root/portal-wlr.log"
    reason='xdg-desktop-portal-wlr did not start'
    return 1
  }
  "$portal" -r </dev/null >"$root/portal.log" 2>&1 &
  helper_pids+=($!)
  wait_for "${helper_pids[-1]}" 100 bus_has_name org.freedesktop.portal.Desktop || {
    show_log "$root/portal.log"
    reason='xdg-desktop-portal did not start'
    return 1
  }
}

start_standin() {
  export TOVRIKA_WAYLAND_SCREENCAST_LOG=$root/screencast-standin.selections
  : >"$TOVRIKA_WAYLAND_SCREENCAST_LOG"
  local motion=()
  [ "${TOVRIKA_WAYLAND_STANDIN_MOTION:-0}" = 1 ] && motion=(--motion)
  /usr/bin/python3 "$standin" "${motion[@]}" "${standin_geometry[@]}" "$TOVRIKA_WAYLAND_SCREENCAST_LOG" </dev/null >"$root/standin.log" 2>&1 &
  helper_pids+=($!)
  wait_for "${helper_pids[-1]}" 300 bus_has_name org.freedesktop.portal.Desktop || {
    show_log "$root/standin.log"
    reason='the ScreenCast stand-in did not start'
    return 1
  }
}

if [ "$screencast" = wlr ] && ! start_wlr; then
  [ -n "$fallback" ] || die "$reason"
  log "$reason: the ScreenCast stand-in serves a test picture instead"
  screencast=standin
fi
if [ "$screencast" = standin ]; then
  start_standin || die "$reason"
fi

export QT_QPA_PLATFORM=wayland TOVRIKA_TEST_ENV=1 TOVRIKA_WAYLAND_SHARED_OUTPUT=$shared_output
export TOVRIKA_WAYLAND_SCREENCAST=$screencast TOVRIKA_WAYLAND_ROOT_DIR=$root
log "WAYLAND_DISPLAY=$WAYLAND_DISPLAY pipewire screencast=$screencast"

env --default-signal=INT,QUIT "$@" <&0 &
cmd_pid=$!
status=0
wait "$cmd_pid" || status=$?
cmd_pid=
exit "$status"

#!/usr/bin/env bash
# Installs every Debian package Tovrika builds, runs and tests with.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git python3 ccache
  # Qt 6 and coroutines
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-multimedia-dev qt6-tools-dev-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libqt6svg6 qcoro-qt6-dev libgl-dev libxkbcommon-dev
  # media
  libavformat-dev libavcodec-dev libavdevice-dev libavfilter-dev libavutil-dev
  libswscale-dev libswresample-dev ffmpeg
  # X11, audio, credentials, text recognition
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-randr0-dev libxcb-keysyms1-dev
  libxcb-xtest0-dev libx11-dev libpulse-dev libsecret-1-dev libglib2.0-dev libglib2.0-bin
  # Wayland: Qt's Wayland platform, PipeWire streams from the desktop portal
  qt6-wayland libpipewire-0.3-dev
  libtesseract-dev libleptonica-dev tesseract-ocr-eng
  # reference service
  libcpp-httplib-dev libsqlite3-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev tesseract-ocr
  xvfb x11-xserver-utils xdotool xclip dbus dbus-x11 dunst gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils libnotify-bin fonts-dejavu-core xdg-utils procps curl bc openssl
  # a light window manager, for window tests with and without one
  openbox x11-utils
  x11-xkb-utils hicolor-icon-theme
  # the link handler, the install layout and the Debian package
  desktop-file-utils appstream lintian dpkg-dev file
  # the headless Wayland desktop of the tests (scripts/wayland-env.sh)
  sway pipewire wireplumber xdg-desktop-portal xdg-desktop-portal-wlr grim
  gstreamer1.0-pipewire gstreamer1.0-tools python3-dbus python3-gi
  # Region Share's frame and mirror run through XWayland in a Wayland session
  xwayland
)

# libcurl for blob uploads: any of Debian's builds of its headers will do (the text
# recognition headers may already have brought one in); OpenSSL's when none is there.
curl_dev=libcurl4-openssl-dev
for flavour in libcurl4-openssl-dev libcurl4-gnutls-dev libcurl4-nss-dev; do
  dpkg-query -W -f='${Status}' "$flavour" 2>/dev/null | grep -q 'install ok installed' && curl_dev=$flavour
done
packages+=("$curl_dev")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Builds the Debian package of a build tree and checks it as the distribution's tools do:
#
#   tests/packaging/check-package.sh BUILD_DIR PROGRAM...
#
# The package must hold each PROGRAM in /usr/bin, the desktop entry, both icons, the AppStream
# file and every translation file; its Depends come from the libraries; desktop-file-validate
# and appstreamcli accept the installed files and lintian reports no error.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrika-package.XXXXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "package: $*" >&2
  failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "package: cpack failed" >&2
  exit 1
fi
debs=("$work"/out/tovrika_*_"$(dpkg --print-architecture)".deb)
if [ ! -f "${debs[0]}" ]; then
  ls -l "$work/out" >&2
  echo "package: no tovrika_<version>_$(dpkg --print-architecture).deb was made" >&2
  exit 1
fi
deb=${debs[0]}
echo "package: ${deb##*/}"

listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
expect() {
  grep -qxF "$1" <<<"$listing" || fail "missing $1"
}
for program in "$@"; do
  expect "./usr/bin/$program"
done
expect ./usr/share/applications/tovrika.desktop
expect ./usr/share/icons/hicolor/scalable/apps/tovrika.svg
expect ./usr/share/icons/hicolor/symbolic/apps/tovrika-symbolic.svg
expect ./usr/share/metainfo/com.brisvale.tovrika.metainfo.xml
expect ./usr/share/doc/tovrika/copyright
for locale in "$source_dir"/resources/locales/*.json; do
  expect "./usr/share/tovrika/locales/${locale##*/}"
done

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6core6 libqt6widgets6 libavcodec59 libxcb1; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
for entry in "$work"/root/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects ${entry##*/}"
done
appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.xml ||
  fail "appstreamcli rejects the AppStream file"
grep -qx 'MimeType=x-scheme-handler/tovrika;' "$work/root/usr/share/applications/tovrika.desktop" ||
  fail "the desktop entry does not handle tovrika: links"

# Lintian reads the package as an unprivileged user would; errors fail, the rest is shown.
if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian reports errors"
fi
cat "$work/lintian.log"

[ "$failures" -eq 0 ] || exit 1
echo "package: all checks passed"

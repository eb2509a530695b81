#!/usr/bin/env bash
# The Debian package as a user meets it: installed with apt-get, both programs
# answer, the desktop entry and the metainfo pass their validators, quilmor://
# links open with the launcher, the icons
# and the manual page are where desktops and man look for them; removed again,
# nothing of it is left. It changes the system, so it needs root and is
# skipped without it.
# usage: tests/package/test_package.sh PACKAGE.deb
set -euo pipefail

deb="$(realpath "$1")"
if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: installing a package needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' quilmor 2>/dev/null | grep -q 'install ok installed'; then
  echo "package test: a quilmor package is installed on this machine already; not replacing it" >&2
  exit 1
fi

version="$(dpkg-deb -f "$deb" Version)"
passed=0
failed=0
check() {
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}
prints() { [ "$("${@:2}")" = "$1" ]; }
# The size a PNG says it is (from its header) must be the size its folder names.
png_size_is() {
  local size
  size="$(od -An -tu1 -j16 -N8 "$2" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}')"
  [ "$size" = "$1" ]
}

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/tmp/quilmor-package-test.log 2>&1 || {
  cat /tmp/quilmor-package-test.log >&2
  exit 1
}
mapfile -t files < <(dpkg -L quilmor)

# --version needs no display: none is given.
check "quilmor --version" prints "quilmor $version" env -u DISPLAY -u WAYLAND_DISPLAY quilmor --version
check "quilmor-cli --version" prints "quilmor-cli $version" quilmor-cli --version
check "quilmor-cli --help lists the subcommands" bash -c 'quilmor-cli --help | grep -q "^  install SLUG "'
# Built without an update key: the launcher leaves updates to the package manager and says so.
data="$(mktemp -d)"
check "says it does not update itself" bash -c "QUILMOR_DATA_DIR='$data' quilmor-cli call updater_check 2>&1 | grep -q 'updates come with your system’s updates'"
rm -rf "$data"
check "the desktop entry validates" desktop-file-validate /usr/share/applications/com.quilmor.app.desktop
# quilmor:// links reach the launcher: the entry claims the scheme and passes the link on (%u).
check "quilmor:// links open with the launcher" prints "com.quilmor.app.desktop" xdg-mime query default x-scheme-handler/quilmor
check "the desktop entry passes the link on" grep -qx 'Exec=quilmor %u' /usr/share/applications/com.quilmor.app.desktop
check "the metainfo validates" appstreamcli validate --no-net /usr/share/metainfo/com.quilmor.app.metainfo.xml
check "the metainfo names this release" grep -q "<release version=\"$version\"" /usr/share/metainfo/com.quilmor.app.metainfo.xml
check "128 px icon" png_size_is 128x128 /usr/share/icons/hicolor/128x128/apps/com.quilmor.app.png
check "256 px icon" png_size_is 256x256 /usr/share/icons/hicolor/256x256/apps/com.quilmor.app.png
check "scalable icon" grep -q "<svg" /usr/share/icons/hicolor/scalable/apps/com.quilmor.app.svg
check "manual page" bash -c 'zcat /usr/share/man/man1/quilmor-cli.1.gz | grep -q "^\.TH QUILMOR-CLI 1"'
check "the manual page names this release" bash -c "zcat /usr/share/man/man1/quilmor-cli.1.gz | grep -q '^\.TH .* \"Quilmor $version\"'"
depends="$(dpkg-deb -f "$deb" Depends)"
check "depends on WebKitGTK and GTK by their Debian names" bash -c "grep -q 'libwebkit2gtk-4.1-0' <<<'$depends' && grep -q 'libgtk-3-0' <<<'$depends'"
check "needs no Node.js" bash -c "! grep -q nodejs <<<'$depends'"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quilmor >>/tmp/quilmor-package-test.log 2>&1
check "removed" bash -c "! dpkg-query -W -f='\${Status}' quilmor 2>/dev/null | grep -q installed"
left=()
for f in "${files[@]}"; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then left+=("$f"); fi
done
check "nothing left behind (${left[*]:-})" test "${#left[@]}" -eq 0
check "no program left on the path" bash -c '! command -v quilmor && ! command -v quilmor-cli'

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

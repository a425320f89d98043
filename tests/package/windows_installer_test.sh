#!/usr/bin/env bash
# The Windows installer as a player runs it, in a fresh wine prefix: installed silently without
# administrator rights, its programs, Start-menu entry and uninstaller registration are there and
# quindle-cli runs from the user's PATH; uninstalled silently, all of it goes but the settings.
# Usage: windows_installer_test.sh <Windows build folder>
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
version="$(sed -n 's/^project(quindle VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

QUINDLE_DIST="$work/dist" QUINDLE_BUILD_WINDOWS="$build" "$source_dir/scripts/package" --no-build \
  windows >/dev/null
portable="$(unzip -Z1 "$work/dist/Quindle-$version-windows-portable.zip")"
for program in quindle.exe quindle-cli.exe quindle-wrap.exe; do
  [[ $portable == *"/$program"* ]] || fail "the portable archive lacks $program"
done
wineboot -i >/dev/null 2>&1

win() { wine "$@" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
local_data="$(win cmd /c echo %LOCALAPPDATA%)"
roaming="$(win cmd /c echo %APPDATA%)"
installed="$(unix_path "$local_data\\Programs\\Quindle")"
shortcut="$(unix_path "$roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Quindle.lnk")"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quindle'

wine "$work/dist/Quindle-$version-windows-setup.exe" /S || fail "the installer failed"
for program in quindle.exe quindle-cli.exe quindle-wrap.exe uninstall.exe; do
  [[ -f $installed/$program ]] || fail "$program is not installed"
done
[[ -f $shortcut ]] || fail "no Start-menu entry"
win reg query "$uninstall_key" /v UninstallString | grep -q "uninstall.exe" ||
  fail "no uninstaller in Apps & features"
[[ $(win cmd /c quindle-cli --version) == "quindle-cli $version" ]] ||
  fail "quindle-cli does not run from the user's PATH"
win cmd /c quindle-cli config set save_path 'C:\Saves' >/dev/null
settings="$(unix_path "$roaming\\Quindle\\quindle_config.json")"
[[ -f $settings ]] || fail "no settings made"

wine "$installed/uninstall.exe" /S
# The uninstaller runs on from a copy of itself and removes the folder when it is done.
for _ in $(seq 100); do [[ -e $installed ]] || break; sleep 0.1; done
[[ ! -e $installed ]] || fail "left after uninstalling: $(ls "$installed")"
[[ ! -e $shortcut ]] || fail "the Start-menu entry stayed"
! win reg query "$uninstall_key" >/dev/null || fail "the uninstaller's registration stayed"
! win reg query 'HKCU\Environment' /v Path | grep -qi "Programs\\\\Quindle" ||
  fail "the PATH entry stayed"
[[ -f $settings ]] || fail "the settings went too"
echo "Quindle-$version-windows-setup.exe installs, runs from PATH and uninstalls"

#!/usr/bin/env bash
# The Windows installer as a player runs it, in a fresh wine prefix: installed silently without
# administrator rights, its programs, Start-menu entry and uninstaller registration are there and
# quindle-cli runs from the user's PATH; uninstalled silently, all of it goes but the settings. The
# user's PATH, whatever its length, holds exactly one entry more after installing and is exactly
# as it was after uninstalling; one that cannot be changed exactly is left alone.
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
folder="$local_data\\Programs\\Quindle"
installed="$(unix_path "$folder")"
shortcut="$(unix_path "$roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Quindle.lnk")"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quindle'

install() {
  wine "$work/dist/Quindle-$version-windows-setup.exe" /S || fail "the installer failed"
}
uninstall() {
  wine "$installed/uninstall.exe" /S
  # The uninstaller runs on from a copy of itself and removes the folder when it is done.
  for _ in $(seq 100); do [[ -e $installed ]] || break; sleep 0.1; done
  [[ ! -e $installed ]] || fail "left after uninstalling: $(ls "$installed")"
}

# The user's PATH as "<type> <value>", nothing when there is none.
user_path() {
  win reg query 'HKCU\Environment' /v Path |
    sed -n 's/^    Path    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2/p'
}
# Stores the user's PATH as the type and value given; none without arguments.
set_user_path() {
  if (($# == 0)); then
    wine reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1 || true
  else
    wine reg add 'HKCU\Environment' /v Path /t "$1" /d "$2" /f >/dev/null 2>&1 ||
      fail "could not set PATH"
  fi
}
# A PATH of exactly $1 characters made of entries players have, %USERPROFILE%-style ones among
# them, ending in ';' unless $2 is "open".
player_path() {
  local entries='%USERPROFILE%\AppData\Local\Microsoft\WindowsApps;C:\Program Files\Git\cmd;'
  entries+='%LOCALAPPDATA%\Programs\Python\Python312\Scripts;%USERPROFILE%\.dotnet\tools;'
  local value=''
  while ((${#value} < $1)); do value+=$entries; done
  if [[ ${2:-} == open ]]; then
    value="${value:0:$1-1}x"
  else
    value="${value:0:$1-1};"
  fi
  echo "$value"
}
# The PATH $1 with the program's folder added as its last entry.
with_folder() {
  if [[ -z $1 ]]; then
    echo "$folder"
  elif [[ $1 == *";" ]]; then
    echo "$1$folder;"
  else
    echo "$1;$folder"
  fi
}
runs_from_path() { [[ $(win cmd /c quindle-cli --version) == "quindle-cli $version" ]]; }

# The first install, into a profile with no PATH of its own yet, checked in full.
set_user_path
install
for program in quindle.exe quindle-cli.exe quindle-wrap.exe uninstall.exe; do
  [[ -f $installed/$program ]] || fail "$program is not installed"
done
[[ -f $shortcut ]] || fail "no Start-menu entry"
win reg query "$uninstall_key" /v UninstallString | grep -q "uninstall.exe" ||
  fail "no uninstaller in Apps & features"
[[ $(user_path) == "REG_EXPAND_SZ $folder" ]] || fail "PATH after installing: $(user_path)"
runs_from_path || fail "quindle-cli does not run from the user's PATH"
win cmd /c quindle-cli config set save_path 'C:\Saves' >/dev/null
settings="$(unix_path "$roaming\\Quindle\\quindle_config.json")"
[[ -f $settings ]] || fail "no settings made"
uninstall
[[ ! -e $shortcut ]] || fail "the Start-menu entry stayed"
! win reg query "$uninstall_key" >/dev/null || fail "the uninstaller's registration stayed"
[[ -z $(user_path) ]] || fail "PATH after uninstalling: $(user_path)"
[[ -f $settings ]] || fail "the settings went too"

# PATHs around the 1,024 characters an installer's own strings hold, and far past them.
for row in "900 REG_EXPAND_SZ" "1002 REG_EXPAND_SZ" "1023 REG_EXPAND_SZ" "1024 REG_EXPAND_SZ" \
  "2000 REG_EXPAND_SZ" "8000 REG_EXPAND_SZ" "1500 REG_SZ open"; do
  read -r length type ending <<<"$row"
  before="$(player_path "$length" "$ending")"
  [[ ${#before} == "$length" ]] || fail "a PATH of ${#before} characters, not $length"
  set_user_path "$type" "$before"
  install
  [[ $(user_path) == "$type $(with_folder "$before")" ]] ||
    fail "PATH of $length characters after installing: $(user_path)"
  # wine gives a program only the first 1,024 characters of the user's PATH, where Windows gives
  # all of it; past them the registry's value is all there is to check.
  if ((${#before} + ${#folder} < 1023)); then
    runs_from_path || fail "quindle-cli does not run from a PATH of $length characters"
  fi
  # Installed again over itself, the folder is not added twice.
  install
  [[ $(user_path) == "$type $(with_folder "$before")" ]] ||
    fail "PATH of $length characters after installing twice: $(user_path)"
  uninstall
  [[ $(user_path) == "$type $before" ]] ||
    fail "PATH of $length characters after uninstalling: $(user_path)"
done

# A PATH that is no text is left alone by both, and the programs are installed all the same.
set_user_path REG_MULTI_SZ 'C:\Tools\0C:\bin'
before="$(user_path)"
install
[[ -f $installed/quindle-cli.exe ]] || fail "not installed beside a PATH it cannot change"
[[ $(user_path) == "$before" ]] || fail "a PATH that is no text was changed: $(user_path)"
uninstall
[[ $(user_path) == "$before" ]] || fail "a PATH that is no text was changed: $(user_path)"
echo "Quindle-$version-windows-setup.exe installs, runs from PATH and uninstalls"

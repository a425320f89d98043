#!/usr/bin/env bash
# The window program as a player starts it: --version answers without a display, and a second
# start leaves one window, bringing the first forward over the session bus (or, with no bus, only
# saying so). Runs under xvfb-run and dbus-run-session.
# Usage: instance_test.sh <quindle>
set -euo pipefail
quindle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
version="$(sed -n 's/^project(quindle VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")"
home="$(mktemp -d)"
first=
cleanup() {
  [[ -z $first ]] || kill "$first" 2>/dev/null || true
  [[ -z $first ]] || wait "$first" 2>/dev/null || true
  # The web view's helper processes may outlive the window by a moment.
  rm -rf "$home" 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "$*" >&2
  exit 1
}
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
export XDG_CACHE_HOME="$home/cache" NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true

shown="$(env -u DISPLAY -u WAYLAND_DISPLAY "$quindle" --version)" || fail "--version failed"
[[ $shown == "quindle $version" ]] || fail "--version printed: $shown"

# The program's 800x600 toplevels on the display.
windows() { xwininfo -root -tree | grep -cE '"Quindle": \("quindle" "Quindle"\) +800x600' || true; }

"$quindle" &
first=$!
for ((waited = 0; $(windows) == 0; waited++)); do
  ((waited < 300)) || fail "the first window did not appear"
  sleep 0.1
done

err="$(timeout 20 "$quindle" 2>&1)" || fail "a second start failed: $err"
[[ -z $err ]] || fail "a second start with the session bus said: $err"
err="$(DBUS_SESSION_BUS_ADDRESS=disabled: timeout 20 "$quindle" 2>&1)" ||
  fail "a second start without the bus failed: $err"
[[ $err == *"already open"* ]] || fail "a second start without the bus said: $err"
sleep 1
[[ $(windows) == 1 ]] || fail "$(windows) windows after the second starts"
kill -0 "$first" || fail "the first window ended"
echo "one window, and --version without a display"

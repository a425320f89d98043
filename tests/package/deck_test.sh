#!/usr/bin/env bash
# The Steam Deck archive: its quindle-cli needs no library outside the archive, and in an empty
# root that holds only the unpacked archive, /etc/ssl/certs and /tmp it shows the status, fetches
# and uploads through the test storage server on 127.0.0.1.
# Usage: deck_test.sh <build folder>; exits 77 (skipped) where no chroot can be made.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
[[ -x $build/quindle-cli-static ]] || { echo "no quindle-cli-static in $build" >&2; exit 1; }
work="$(mktemp -d)"
server=""
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# chroot needs root; an ordinary user may still have it inside a user namespace.
enter=("$(command -v chroot)")
if [[ $(id -u) -ne 0 ]]; then
  unshare -r true 2>/dev/null || { echo "no chroot here" >&2; exit 77; }
  enter=("$(command -v unshare)" -r "${enter[0]}")
fi

QUINDLE_DIST="$work/dist" QUINDLE_BUILD="$build" "$source_dir/scripts/package" --no-build deck \
  >/dev/null
root="$work/root"
mkdir -p "$root/home/player" "$root/tmp" "$root/etc/ssl"
chmod 1777 "$root/tmp"
tar -xzf "$work"/dist/quindle-cli-*-linux-x86_64.tar.gz -C "$root/home/player"
cp -rL /etc/ssl/certs "$root/etc/ssl/certs"
cli=/home/player/quindle/quindle-cli
[[ -f $root/home/player/quindle/README.txt ]]
if ldd "$root$cli" 2>&1 | grep -v "not a dynamic executable"; then
  echo "quindle-cli needs libraries outside the archive" >&2
  exit 1
fi

# A cloud save newer than anything here, served as Save.zip.
mkdir -p "$work/cloud/SaveGame_1"
echo '{"LifetimeEarnings": 1200}' >"$work/cloud/SaveGame_1/Money.json"
(cd "$work/cloud" && zip -qr "$work/Save.zip" .)
python3 "$source_dir/tests/support/storage_stub.py" "$work/Save.zip" 2030-01-01T00:00:00Z \
  "$work/port" &
server=$!
for _ in $(seq 200); do [[ -s $work/port ]] && break; sleep 0.05; done

deck() {
  env -i HOME=/home/player PATH=/home/player/quindle "${enter[@]}" "$root" "$cli" "$@"
}
expect() {
  local want="$1" got
  shift
  got="$(deck "$@" 2>&1)" || { echo "quindle-cli $*: $got" >&2; exit 1; }
  [[ $got == *"$want"* ]] || { echo "quindle-cli $*: \"$got\", wanted \"$want\"" >&2; exit 1; }
}
expect "" config set save_path /home/player/Saves
expect "" config set mods_path /home/player/Mods
expect "" config set supabase_url "http://127.0.0.1:$(cat "$work/port")"
expect "" config set supabase_key deck-test-key
expect "" config set bucket_name saves
expect "/home/player/Saves" status
expect "Save fetched from Supabase." pull
[[ $(cat "$root/home/player/Saves/SaveGame_1/Money.json") == '{"LifetimeEarnings": 1200}' ]]
echo '{"LifetimeEarnings": 1500}' >"$root/home/player/Saves/SaveGame_1/Money.json"
mkdir -p "$root/home/player/Mods/Mods" && echo dll >"$root/home/player/Mods/Mods/Example.dll"
expect "Save uploaded to Supabase. Mods uploaded to Supabase." push
echo "the Deck build ran status, pull and push in an empty root"

#!/usr/bin/env bash
# The .deb as scripts/package makes it from a build folder: lintian finds no error and no warning
# the package does not override with its reason, apt can meet its Depends here, dpkg installs it
# into a throwaway root whose desktop entry is valid, whose programs answer --version (the window
# without a display) and have manual pages, and dpkg removes it again without a trace.
# Usage: deb_test.sh <build folder>
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
version="$(sed -n 's/^project(quindle VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

QUINDLE_DIST="$work/dist" QUINDLE_BUILD="$build" "$source_dir/scripts/package" --no-build deb \
  >/dev/null
deb="$work/dist/quindle_${version}_amd64.deb"
lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || fail "lintian: $(cat "$work/lintian")"
# No link names curl, which is loaded only when first needed.
dpkg-deb -f "$deb" Depends | grep -q 'libcurl4' || fail "the Depends do not name libcurl4"
apt-get install -s -qq "$deb" 2>&1 | grep -q "^Inst quindle" || fail "apt cannot meet the Depends"

# dpkg's own database in the throwaway root; the libraries are this machine's.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg=(dpkg --root="$root" --force-not-root --force-depends --log=/dev/null)
# The Depends were checked above; this root holds none of them.
"${dpkg[@]}" -i "$deb" >/dev/null 2>&1
[[ $("$root/usr/bin/quindle-cli" --version) == "quindle-cli $version" ]] || fail "quindle-cli --version"
shown="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/quindle" --version)" || fail "quindle --version"
[[ $shown == "quindle $version" ]] || fail "quindle --version printed: $shown"
for page in quindle quindle-cli; do
  [[ -f $root/usr/share/man/man1/$page.1.gz ]] || fail "no manual page of $page"
done
# Hints may stay: the entry is in both Game and Utility on purpose, which a menu may list twice.
validated="$(desktop-file-validate "$root/usr/share/applications/quindle.desktop" 2>&1)" ||
  fail "desktop entry: $validated"
if grep -E ': (error|warning):' <<<"$validated"; then fail "desktop entry: $validated"; fi
for size in 32x32 128x128 256x256 512x512; do
  [[ -f $root/usr/share/icons/hicolor/$size/apps/quindle.png ]] || fail "no $size icon"
done
"${dpkg[@]}" -r quindle >/dev/null
left="$(find "$root" -path "$root/var" -prune -o -type f -print)"
[[ -z $left ]] || fail "left after removal: $left"
echo "quindle_${version}_amd64.deb installs, runs and goes"

# shellcheck shell=bash disable=SC2154
# Functions the dependency scripts share (sourced, not run): fetching the source of a Debian package.
# The sourcing script sets $sources, the folder the sources are unpacked into.

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# apt-get source needs a deb-src line for bookworm.
ensure_source_entries() {
  if grep -rqsE '^(deb-src|Types:.*deb-src).*' /etc/apt/sources.list /etc/apt/sources.list.d/ &&
    apt-get source --print-uris bzip2/bookworm >/dev/null 2>&1; then
    return
  fi
  echo "Adding a deb-src entry for bookworm" >&2
  "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/quindle-bookworm-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  "${sudo_cmd[@]}" apt-get update -qq >&2
}

# Unpacks Debian's source of a package into $sources and prints its folder.
fetch() {
  local package="$1"
  local existing
  existing="$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$package-[0-9]*" | head -n1)"
  if [[ -z "$existing" ]]; then
    ensure_source_entries
    (cd "$sources" && apt-get source -qq "$package/bookworm" >/dev/null 2>&1)
    existing="$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$package-[0-9]*" | head -n1)"
  fi
  echo "$existing"
}

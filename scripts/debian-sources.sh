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

# The version of Debian's source of each package that fetch unpacks: its .dsc file's name.
source_versions() {
  local packages=("${@/%//bookworm}") listed
  # One call where the source entries are there already: each reads the whole package index.
  if ! listed="$(apt-get source --print-uris -qq "${packages[@]}" 2>/dev/null)"; then
    ensure_source_entries
    listed="$(apt-get source --print-uris -qq "${packages[@]}")" || return 1
  fi
  awk '/\.dsc/ { print $2 }' <<<"$listed"
}

# The folder a dependency script builds into when its caller names none (prints it): one in the
# user's cache, named by a hash of all that decides what is built (the script, these functions,
# the compiler, the Debian source versions, the versions of installed packages it builds against,
# other files it reads), so every clone on this machine reuses one build and any change to those
# builds a new one. The build folder's own path ($1) becomes a link to it, unless it is a folder of
# its own already (libraries copied there by hand), which is then used as it is.
#   shared_deps_folder <link> <name> <compiler> <source packages> <installed packages> [<file>...]
shared_deps_folder() {
  local link="$1" name="$2" compiler="$3" source_packages="$4" installed="$5"
  shift 5
  if [[ -d "$link" && ! -L "$link" ]]; then
    echo "$link"
    return
  fi
  local recipe
  # shellcheck disable=SC2086
  recipe="$(
    cat "$0" "${BASH_SOURCE[0]}" "$@" && "$compiler" -dumpmachine && "$compiler" -dumpfullversion &&
      source_versions $source_packages && { [[ -z "$installed" ]] || dpkg-query -W $installed; }
  )" || return 1
  local folder
  folder="${XDG_CACHE_HOME:-$HOME/.cache}/quindle/$name-$(sha256sum <<<"$recipe" | cut -c1-16)"
  mkdir -p "$folder" "$(dirname "$link")" && ln -sfn "$folder" "$link" && echo "$folder"
}

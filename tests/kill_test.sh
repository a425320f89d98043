#!/usr/bin/env bash
# Kills `quindle-cli invoke do_sync_pull` at random moments while it replaces a save folder of a few
# thousand files (or do_sync_push while it replaces the cloud copy, keeping that copy as a restore
# point first), and checks after each kill that the next command finds the folder byte-for-byte
# either the old or the new tree, with no staging or trash folders or archive files left behind.
#   tests/kill_test.sh BUILD_DIR [KILLS-PER-MODE] [MODE...]
# Modes: cloud (one-step swap where the file system offers it), cloud-renames (the two-rename
# sequence, through the test build quindle-cli-seams), supabase and supabase-renames (the same
# against a stand-in storage service on 127.0.0.1 that serves the newer tree as Save.zip),
# cloud-upload (the newer local tree uploaded over the old cloud copy) and restore (a restore
# point of the old tree put back over the fetched one), cloud-part and cloud-part-renames (a mods
# fetch where one folder changed, which replaces that folder alone). A mode is a setup_<mode>
# function that prepares the old tree and the newer one and names the folder `checked`, and a
# reset_<mode> function that puts the old tree back. Each reset forgets the last sync, so that every
# run finds the same work to do.
set -euo pipefail
build=$(cd "${1:?usage: kill_test.sh BUILD_DIR [KILLS] [MODE...]}" && pwd)
kills=${2:-5}
shift $(($# >= 2 ? 2 : 1))
modes=("$@")
((${#modes[@]})) || modes=(cloud cloud-renames supabase supabase-renames cloud-upload restore
  cloud-part cloud-part-renames)
source_dir=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quindle-kill-XXXXXX")
pid= storage_pid=
# Written with if, not &&: under set -e a failing kill of a process already gone would end the
# trap before the work folder is removed, and turn the script's status into a failure.
cleanup() {
  if [[ -n $pid ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [[ -n $storage_pid ]]; then kill "$storage_pid" 2>/dev/null || true; fi
  wait || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$HOME"
save=$work/game/Saves mods=$work/game/Mods cloud=$work/Drive/Quindle
cli=$build/quindle-cli

# A save folder of about 3000 files in slot folders; the second argument varies the content.
make_save() {
  python3 - "$1" "$2" <<'PY'
import os, sys
root, flavour = sys.argv[1], sys.argv[2]
for slot in range(1, 4):
    for folder in range(25):
        path = os.path.join(root, f"SaveGame_{slot}", "Objects", f"Group{folder}")
        os.makedirs(path, exist_ok=True)
        for item in range(40 if flavour == "old" else 38):
            with open(os.path.join(path, f"{flavour}{item % 3}_{item}.json"), "w") as out:
                out.write(f'{{"flavour": "{flavour}", "item": {item}}}' * (1 + item % 50))
PY
  find "$1" -exec touch -h -d "$3" {} +
}

# One line per entry (type, path, link target, size) and the content digest of every file.
digest() {
  (
    cd "$1"
    find . -printf '%y %p %l %s\n' | LC_ALL=C sort
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha1sum
  ) | sha1sum | cut -d' ' -f1
}

leftovers() {
  find "$(dirname "$save")" "$cloud" -maxdepth 1 \( -name '.quindle-staging-*' -o \
    -name '.quindle-trash-*' \) | wc -l
}

setup_cloud() {
  "$cli" invoke set_config \
    "{\"config\":{\"save_path\":\"$save\",\"mods_path\":\"$mods\",\"cloud_path\":\"$cloud\"}}" \
    >/dev/null
  make_save "$work/old" old "2024-01-01 10:00:00"
  rm -rf "$cloud" && make_save "$cloud/Save" new "2024-01-02 10:00:00"
  pull=("$cli" invoke do_sync_pull)
  checked=$save
  after=(env XDG_CONFIG_HOME="$work/idle-config" "$cli" invoke do_sync_pull '{"target":"save"}')
}
reset_cloud() {
  rm -f "$XDG_DATA_HOME/Quindle/sync_state.json"
  rm -rf "$save" && mkdir -p "$(dirname "$save")" && cp -a "$work/old" "$save"
}

# The upload keeps the old cloud copy as a restore point, then replaces it. The command after a kill
# treats the same folders and finds nothing newer to fetch, so it only tidies.
setup_cloud-upload() {
  setup_cloud
  rm -rf "$work/new" && make_save "$work/new" new "2024-01-02 10:00:00"
  pull=("$cli" invoke do_sync_push '{"target":"save"}')
  checked=$cloud/Save
  after=("$cli" invoke do_sync_pull '{"target":"save"}')
}
reset_cloud-upload() {
  rm -f "$XDG_DATA_HOME/Quindle/sync_state.json"
  rm -rf "$save" "$cloud/Save" && mkdir -p "$(dirname "$save")" "$cloud"
  cp -a "$work/new" "$save" && cp -a "$work/old" "$cloud/Save"
}

# Restoring the point a fetch kept of the old tree over the fetched one. Each reset drops the points
# the restores kept, so the one restored is never the oldest pushed out.
setup_restore() {
  setup_cloud
  rm -rf "$work/new" && make_save "$work/new" new "2024-01-02 10:00:00"
  rm -rf "$XDG_DATA_HOME/Quindle/restore"
  reset_cloud && "$cli" invoke do_sync_pull '{"target":"save"}' >/dev/null
  point=$("$cli" invoke list_restore_points | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["id"])')
  pull=("$cli" invoke restore_point "{\"id\":\"$point\"}")
  replaced=$work/new
}
reset_restore() {
  find "$XDG_DATA_HOME/Quindle/restore" -mindepth 1 -maxdepth 1 ! -name "$point" \
    ! -name "$point.*" -exec rm -rf {} +
  rm -rf "$save" && cp -a "$work/new" "$save"
}

setup_cloud-renames() {
  setup_cloud
  pull=(env QUINDLE_SEAM_NO_EXCHANGE=1 "$build/quindle-cli-seams" invoke do_sync_pull)
}
reset_cloud-renames() { reset_cloud; }

setup_supabase() {
  make_save "$work/old" old "2024-01-01 10:00:00"
  rm -rf "$work/new" "$work/Save.zip" && make_save "$work/new" new "2024-01-02 10:00:00"
  (cd "$work/new" && zip -qr "$work/Save.zip" .)
  mkdir -p "$cloud" "$work/tmp"
  # The progress guard's staging folders, which a kill may leave, stay inside the work folder.
  export TMPDIR=$work/tmp
  if [[ -z $storage_pid ]]; then
    python3 "$source_dir/tests/support/storage_stub.py" "$work/Save.zip" 2024-01-02T10:00:00Z \
      "$work/port" &
    storage_pid=$!
    for _ in $(seq 200); do [[ -s $work/port ]] && break; sleep 0.05; done
  fi
  "$cli" invoke set_config "{\"config\":{\"save_path\":\"$save\",\"mods_path\":\"$mods\",\
\"supabase_url\":\"http://127.0.0.1:$(cat "$work/port")\",\"supabase_key\":\"kill-test-key\",\
\"bucket_name\":\"saves\"}}" >/dev/null
  pull=("$cli" invoke do_sync_pull)
}
reset_supabase() { reset_cloud; }

setup_supabase-renames() {
  setup_supabase
  pull=(env QUINDLE_SEAM_NO_EXCHANGE=1 "$build/quindle-cli-seams" invoke do_sync_pull)
}
reset_supabase-renames() { reset_cloud; }

# Mods that differ from the cloud's in one folder only. A first fetch leaves the restore point that
# lets the fetches after it replace that folder alone.
setup_cloud-part() {
  setup_cloud
  rm -rf "$work/old-mods" "$cloud/Mods"
  make_save "$work/old-mods" old "2024-01-01 10:00:00"
  cp -a "$work/old-mods" "$cloud/Mods"
  local group=$cloud/Mods/SaveGame_2/Objects/Group3
  for file in "$group"/*; do printf 'newer %s\n' "$file" >>"$file"; done
  find "$group" -exec touch -d "2024-01-02 10:00:00" {} +
  pull=("$cli" invoke do_sync_pull '{"target":"mods"}')
  checked=$mods
  replaced=$work/old-mods
  after=(env XDG_CONFIG_HOME="$work/idle-config" "$cli" invoke do_sync_pull '{"target":"mods"}')
  reset_cloud-part && "${pull[@]}" >/dev/null
}
reset_cloud-part() {
  rm -f "$XDG_DATA_HOME/Quindle/sync_state.json"
  rm -rf "$mods" && mkdir -p "$(dirname "$mods")" && cp -a "$work/old-mods" "$mods"
}

setup_cloud-part-renames() {
  setup_cloud-part
  pull=(env QUINDLE_SEAM_NO_EXCHANGE=1 "$build/quindle-cli-seams" invoke do_sync_pull
    '{"target":"mods"}')
}
reset_cloud-part-renames() { reset_cloud-part; }

# Settings for the command after a kill: the same folders and an empty cloud folder.
mkdir -p "$work/EmptyDrive"
XDG_CONFIG_HOME=$work/idle-config "$cli" invoke set_config \
  "{\"config\":{\"save_path\":\"$save\",\"mods_path\":\"$mods\",\"cloud_path\":\"$work/EmptyDrive\"}}" \
  >/dev/null

now() { date +%s.%N; }

status=0
for mode in "${modes[@]}"; do
  replaced=$work/old
  "setup_$mode"
  old_digest=$(digest "$replaced")
  # Undisturbed fetches give the new tree and how long a fetch takes (the shorter of two; the
  # first may wait for the freshly made trees to reach the disk).
  duration=1000
  for warm in 1 2; do
    "reset_$mode"
    start=$(now)
    "${pull[@]}" >/dev/null
    duration=$(awk -v s="$start" -v e="$(now)" -v d="$duration" 'BEGIN { print (e - s < d) ? e - s : d }')
  done
  new_digest=$(digest "$checked")
  old_seen=0 new_seen=0 finished=0
  for ((kill = 1; kill <= kills; kill++)); do
    "reset_$mode"
    delay=$(awk -v d="$duration" -v r="$RANDOM" 'BEGIN { printf "%.3f", d * 1.2 * r / 32767 }')
    "${pull[@]}" >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null || true
    ended=0
    wait "$pid" 2>/dev/null || ended=$?
    if ((ended != 137)); then
      # Fetches on a busy disk vary a lot: aim earlier after one that was too quick for the kill.
      finished=$((finished + 1))
      duration=$(awk -v d="$duration" 'BEGIN { print d * 0.6 }')
    fi
    # The next command that treats the folder, which recovers it but changes nothing in it.
    "${after[@]}" >/dev/null
    if [[ ! -d "$checked" ]]; then
      echo "$mode kill $kill after ${delay}s: the folder is missing"
      status=1
    else
      found=$(digest "$checked")
      if [[ $found == "$old_digest" ]]; then
        old_seen=$((old_seen + 1))
      elif [[ $found == "$new_digest" ]]; then
        new_seen=$((new_seen + 1))
      else
        echo "$mode kill $kill after ${delay}s: the folder is neither the old nor the new tree"
        status=1
      fi
    fi
    if (($(leftovers) != 0)); then
      echo "$mode kill $kill after ${delay}s: staging or trash folders left behind"
      status=1
    fi
    if (($(find "$XDG_DATA_HOME/Quindle/transfers" -mindepth 1 2>/dev/null | wc -l) != 0)); then
      echo "$mode kill $kill after ${delay}s: a fetched archive's file left behind"
      status=1
    fi
    if ! "$cli" invoke list_restore_points >/dev/null; then
      echo "$mode kill $kill after ${delay}s: the restore points cannot be listed"
      status=1
    fi
  done
  printf '%-16s %3d kills (delays up to %.2fs): old tree %d, new tree %d, ended before the kill %d\n' \
    "$mode" "$kills" "$duration" "$old_seen" "$new_seen" "$finished"
  if [[ $mode == supabase* ]] &&
    (($(find "$work/tmp" -maxdepth 1 -name 'quindle_*check_*' | wc -l) != 0)); then
    echo "$mode: the progress guard left folders in the temporary folder"
    status=1
  fi
done
exit $status

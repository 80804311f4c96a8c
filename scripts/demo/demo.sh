#!/usr/bin/env bash
# The demo scripts/run starts without arguments: a local test server holding
# a small drive (seed.json beside this script) and a demo account, a client
# signed in to it with a data folder and a sync folder of its own in a fresh
# temporary folder, syncing that folder in mirror mode: the window program
# (`quenzil --data-dir`) where there is a display, else the client without a
# window (`quenzil-synctool app`). Nothing outside the temporary folder is
# read or written: the user's own data folder, sync folder and
# launch-at-login entry stay untouched, and the window runs beside the
# user's own client.
#
# Usage: scripts/demo/demo.sh [--json] [BUILD_DIR]   (default: build)
# The windowless client's events show as lines for people ("You uploaded
# soup.txt in Team"); --json prints them as the client's JSON lines.
# QUENZIL_DEMO_PORT=N serves the demo drive on port N of 127.0.0.1 (else any
# free port). QUENZIL_DEMO_SECONDS=N ends the client N seconds after it set up (else it
# runs until Ctrl-C); QUENZIL_DEMO_WINDOW=1 or 0 asks for the window program
# or the windowless client whatever the display; TMPDIR picks where the
# temporary folder goes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
json=0
build_arg=
for arg in "$@"; do
  case "$arg" in
    --json) json=1 ;;
    -*) echo "usage: $0 [--json] [BUILD_DIR]" >&2; exit 2 ;;
    *) build_arg=$arg ;;
  esac
done
build_dir=$(cd "${build_arg:-$here/../../build}" && pwd)
tool=$build_dir/bin/quenzil-synctool
server=$build_dir/bin/quenzil-test-server
for program in "$tool" "$server"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build first (scripts/build)" >&2
    exit 1
  fi
done
seconds=${QUENZIL_DEMO_SECONDS:-}
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "demo: QUENZIL_DEMO_SECONDS must be a whole number of seconds" >&2
  exit 2
fi
window=${QUENZIL_DEMO_WINDOW:-}
if [ -z "$window" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then window=1; else window=0; fi
fi
if [ "$window" != 0 ] && [ "$window" != 1 ]; then
  echo "demo: QUENZIL_DEMO_WINDOW must be 0 or 1" >&2
  exit 2
fi
port=${QUENZIL_DEMO_PORT:-0}
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -gt 65535 ]; then
  echo "demo: QUENZIL_DEMO_PORT must be a port number" >&2
  exit 2
fi
program=$build_dir/bin/quenzil
if [ "$window" = 1 ] && [ ! -x "$program" ]; then
  echo "demo: $program is missing; build first (scripts/build)" >&2
  exit 1
fi

demo=$(mktemp -d -t quenzil-demo.XXXXXX)
data=$demo/data            # the client's data folder (auth.json, settings.json, the database, logs)
folder=$demo/Quenzil       # the sync folder
server_side=$demo/server-side  # a second client's data folder, for changes made "on the server"
username=demo
# Fresh per run: the server listens on loopback only, but nothing needs a
# fixed secret.
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')

server_pid=
app_pid=
timer_pid=
stop_child() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  [ -z "$app_pid$server_pid" ] || echo "demo: stopping the client and the server" >&2
  trap - INT TERM
  [ -z "$timer_pid" ] || kill "$timer_pid" 2>/dev/null || true
  stop_child "$app_pid"
  app_pid=
  stop_child "$server_pid"
  server_pid=
}
trap cleanup EXIT
# Children started in the background ignore Ctrl-C: the trap stops them.
trap 'exit 130' INT
trap 'exit 143' TERM

"$server" --port "$port" --seed "$here/seed.json" --username "$username" --password "$password" --token "$token" \
  >"$demo/server.out" 2>"$demo/server.log" &
server_pid=$!
# The server prints its one URL (sign-in and sync alike); wait up to 20 s for it.
for _ in $(seq 200); do
  [ "$(wc -l <"$demo/server.out")" -ge 1 ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ "$(wc -l <"$demo/server.out")" -lt 1 ]; then
  echo "demo: the test server did not start:" >&2
  cat "$demo/server.log" >&2
  exit 1
fi
server_url=$(sed -n 1p "$demo/server.out")

if ! "$tool" login --server "$server_url" --username "$username" --password "$password" \
  --data-dir "$data" >"$demo/login.json" 2>"$demo/login.log"; then
  echo "demo: signing in failed:" >&2
  cat "$demo/login.log" >&2
  exit 1
fi

cat >"$data/settings.json" <<'EOF'
{"launchAtLogin": false, "downloadBpsLimit": 0, "uploadBpsLimit": 0, "notifyUploads": false,
 "notifyConflicts": false, "notifyLockEvents": false, "notifyErrors": false, "syncMode": "mirror"}
EOF

# What the setup screen does: the spaces, then the sync folder (which starts
# the session). The path goes into a JSON string.
json_folder=${folder//\\/\\\\}
json_folder=${json_folder//\"/\\\"}
cat >"$demo/setup.script" <<EOF
set_selected_spaces {"spaceIds": ["space-team", "space-personal"]}
set_sync_folder {"path": "$json_folder"}
EOF

# Two helpers for the other side: a second client that puts a file on the
# server, and one that lists what the server holds.
connection=(--data-dir "$server_side" --url "$server_url" --token "$token")
{
  echo '#!/usr/bin/env bash'
  echo '# Puts FILE on the demo server as Team/Notes/NAME (default: the file'"'"'s own name),'
  echo '# replacing the file of that name there if there is one.'
  echo 'set -euo pipefail'
  echo '[ "$#" -ge 1 ] || { echo "usage: $0 FILE [NAME]" >&2; exit 2; }'
  printf 'tool=%q\n' "$tool"
  printf 'connection=(%s)\n' "$(printf '%q ' "${connection[@]}")"
  echo '"$tool" enqueue-upload "${connection[@]}" --file "$1" --parent team-notes --name "${2:-$(basename "$1")}" --replace >/dev/null'
  echo '"$tool" sync "${connection[@]}" >/dev/null'
  echo 'echo "on the server: Team/Notes/${2:-$(basename "$1")}"'
} >"$demo/add-to-server"
{
  echo '#!/usr/bin/env bash'
  echo '# Prints what the demo server holds, every folder and file with its size:'
  echo '# both spaces, or only SPACE_ID (space-team or space-personal).'
  echo 'set -euo pipefail'
  printf 'tool=%q\n' "$tool"
  printf 'connection=(%s)\n' "$(printf '%q ' "${connection[@]}")"
  echo '"$tool" pull "${connection[@]}" >/dev/null 2>&1'
  echo 'for space in ${1:-space-team space-personal}; do'
  echo '  "$tool" tree "${connection[@]}" --space "$space" --all --outline'
  echo 'done'
} >"$demo/server-tree"
chmod +x "$demo/add-to-server" "$demo/server-tree"

if [ "$window" = 1 ]; then
  shown_as="the window program (its window and tray icon on your display)"
  watch_line="The client's log is $data/logs/quenzil.log."
else
  shown_as="the client without a window"
  if [ "$json" = 1 ]; then
    watch_line="The client prints each event as a JSON line below."
  else
    watch_line="The client prints a line below for each thing that happens."
  fi
fi
cat <<EOF
Quenzil demo: a local test server with a small drive, and $shown_as
syncing it in mirror mode, with a data folder of its own beside your own
client's.

  sync folder   $folder
  data folder   $data   (log: $data/logs/quenzil.log)
  server        $server_url  (user "$username", password "$password")

Things to try, in another terminal:
  - edit a file:        echo more >> $folder/Team/README.txt
    and watch it reach the server (README.txt's size changes):
                        $demo/server-tree
  - add a new file:     echo soup > $folder/Personal/Recipes/soup.txt
    and find it there:  $demo/server-tree space-personal
  - put a file on the server (or replace one): $demo/add-to-server /etc/hostname
    and see it arrive:  ls $folder/Team/Notes
EOF
if [ "$window" = 1 ]; then
  cat <<EOF
  - in the window: sign out (Preferences, Account) and set it up again
    through the wizard with the server, user and password above.
EOF
fi
cat <<EOF
$watch_line Ctrl-C stops the client
and the server; the temporary folder $demo stays for a look afterwards.

EOF

if [ "$window" = 1 ]; then
  # What the setup screen does, done once by the windowless client (which
  # then quits); the window program picks the account up and syncs.
  echo quit >>"$demo/setup.script"
  if ! "$tool" app --data-dir "$data" --script "$demo/setup.script" >"$demo/setup.out" 2>"$demo/app.log"; then
    echo "demo: setting the client up failed; its log:" >&2
    tail -n 20 "$demo/app.log" >&2
    exit 1
  fi
  "$program" --data-dir "$data" >"$demo/window.out" 2>"$demo/window.err" &
  app_pid=$!
  if [ -n "$seconds" ]; then
    (sleep "$seconds" && kill -TERM "$app_pid" 2>/dev/null) &
    timer_pid=$!
  fi
else
  if [ "$json" = 1 ]; then
    "$tool" app --data-dir "$data" --script "$demo/setup.script" ${seconds:+--seconds "$seconds"} \
      2>"$demo/app.log" &
  else
    "$tool" app --data-dir "$data" --script "$demo/setup.script" ${seconds:+--seconds "$seconds"} \
      2>"$demo/app.log" > >("$tool" readable-events) &
  fi
  app_pid=$!
fi
status=0
wait "$app_pid" || status=$?
app_pid=
if [ "$status" -ne 0 ]; then
  echo "demo: the client ended with code $status; its log:" >&2
  if [ "$window" = 1 ]; then
    tail -n 20 "$demo/window.err" "$data/logs/quenzil.log" >&2
  else
    tail -n 20 "$demo/app.log" >&2
  fi
fi
exit "$status"

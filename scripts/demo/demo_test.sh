#!/usr/bin/env bash
# Runs the demo against the programs of BUILD_DIR: the demo drive reaches
# the sync folder, a file saved there reaches the server, and a SIGTERM ends
# the client and the server. The client is the one without a window, or with
# "window" the window program (run it on an X server: xvfb-run). Every wait
# is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:?usage: demo_test.sh BUILD_DIR [window]}
window=0
[ "${2:-}" = window ] && window=1
tmp=$(mktemp -d)
demo_pid=
finish() {
  if [ -n "$demo_pid" ]; then kill -TERM "$demo_pid" 2>/dev/null || true; wait "$demo_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap finish EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- demo output" >&2; cat "$tmp/out" "$tmp/err" >&2 || true
  exit 1
}
# Polls a condition every 0.1 s, at most 240 s (the bound of a test's wait:
# a busy machine may be many times slower than a quiet one).
wait_for() {
  for _ in $(seq 2400); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

TMPDIR=$tmp QUENZIL_DEMO_SECONDS=600 QUENZIL_DEMO_WINDOW=$window "$here/demo.sh" "$build_dir" >"$tmp/out" 2>"$tmp/err" &
demo_pid=$!

has_demo_dir() { compgen -G "$tmp/quenzil-demo.*/Quenzil" >/dev/null; }
wait_for has_demo_dir || fail "no demo folder under $tmp"
demo=$(compgen -G "$tmp/quenzil-demo.*")
roadmap_arrived() { grep -qx -- "- first release" "$demo/Quenzil/Team/Plans/roadmap.txt" 2>/dev/null; }
wait_for roadmap_arrived || fail "the demo drive never reached the sync folder"

# The drive has arrived; a file saved now reaches the server (one saved
# before the watcher starts is found by the client's first look at the
# folder all the same).
echo "saved in the demo folder" >"$demo/Quenzil/Team/Notes/from-test.txt"
on_server() { "$demo/server-tree" space-team 2>/dev/null | grep -qx '/Team/Notes/from-test.txt  (25 bytes)'; }
wait_for on_server || fail "the new file never reached the server"
# The windowless client's events read as sentences.
told() { grep -q '^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]  You uploaded from-test.txt' "$tmp/out"; }
if [ "$window" = 0 ]; then wait_for told || fail "no readable line for the upload"; fi
# A file put on the server with the name of one there replaces it.
echo "a newer hostname" >"$tmp/hostname"
"$demo/add-to-server" "$tmp/hostname" from-test.txt >/dev/null || fail "add-to-server failed"
replaced() { grep -qx "a newer hostname" "$demo/Quenzil/Team/Notes/from-test.txt" 2>/dev/null; }
wait_for replaced || fail "the replaced file never reached the sync folder"
[ -z "$(compgen -G "$demo/Quenzil/Team/Notes/from-test*conflict*")" ] || fail "replacing made a conflicted copy"

port=$(sed -n '1s|.*:||p' "$demo/server.out")
kill -TERM "$demo_pid"
status=0
wait "$demo_pid" || status=$?
demo_pid=
[ "$status" -eq 143 ] || fail "the demo ended with $status after SIGTERM, not 143"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "the test server still listens on $port"; fi
if pgrep -f -- "--data-dir $demo/data" >/dev/null; then fail "the client still runs"; fi
# A sanitizer's report (the test runs the sanitizer tree's programs) fails
# the test even where the client's end came after every check above.
client_err=$demo/app.log
[ "$window" = 1 ] && client_err=$demo/window.err
if grep -qE 'runtime error:|^==[0-9]+==ERROR: ' "$client_err"; then
  fail "the client's error output holds a sanitizer's report: $(grep -m1 -E 'runtime error:|^==[0-9]+==ERROR: ' "$client_err")"
fi
echo "PASS"

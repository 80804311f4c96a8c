#!/usr/bin/env bash
# Sets the on-demand mount beside another FUSE client that fetches on
# demand over loopback: `rclone mount --vfs-cache-mode full` of `rclone
# serve webdav` of a 256 MiB file, read cold the way ondemand_mount_read_bench
# reads ours (open and a first 64 KiB read, then 1 MiB at a time). Prints our
# throughput and first byte (from the benchmark) and rclone's, measured in
# this one run, with the ratios. Goals: ours at least rclone's throughput and
# a first byte no slower. Beside ours, the benchmark's baseline: the same
# bytes read with bare ReadRange calls, the most the mount can pass on.
#
# Each side is measured ROUNDS times (default 3), the two taking turns, and
# the best of each counts, to damp the noise of a shared machine: ours is
# the benchmark's own best of its rounds, rclone's a fresh file read cold.
#
# Usage: [ROUNDS=n] bench/ondemand_mount_vs_rclone.sh [BUILD_DIR]   (default: build)
# Needs root or fusermount3, /dev/fuse, python3 and the built benchmark.
# Debian's rclone is installed for this run only when missing, and removed
# again at the end. Not run by CI.
set -euo pipefail

build_dir=${1:-build}
bench_bin="$build_dir/bin/ondemand_mount_read_bench"
[[ -x "$bench_bin" ]] || bench_bin="$build_dir/bench/ondemand_mount_read_bench"
if [[ ! -x "$bench_bin" ]]; then
  echo "build ondemand_mount_read_bench in $build_dir first" >&2
  exit 1
fi

work=$(mktemp -d)
installed_rclone=0
serve_pid=""
mount_pid=""
cleanup() {
  if mountpoint -q "$work/mnt" 2>/dev/null; then fusermount3 -u -z "$work/mnt" 2>/dev/null || umount -l "$work/mnt"; fi
  [[ -n "$mount_pid" ]] && kill "$mount_pid" 2>/dev/null || true
  [[ -n "$serve_pid" ]] && kill "$serve_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
  if [[ $installed_rclone == 1 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq rclone >/dev/null
  fi
}
trap cleanup EXIT

if ! command -v rclone >/dev/null; then
  echo "rclone is missing: installing Debian's for this run" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq rclone >/dev/null
  installed_rclone=1
fi

rounds=${ROUNDS:-3}

# rclone: files of the same size served over WebDAV on loopback, mounted
# with a fresh full cache, each read cold once.
mkdir -p "$work/served" "$work/mnt" "$work/cache"
for round in $(seq "$rounds"); do
  head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/served/file-$round.bin"
done
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
rclone serve webdav "$work/served" --addr "127.0.0.1:$port" --log-level ERROR &
serve_pid=$!
for _ in $(seq 600); do
  if python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; then break; fi
  sleep 0.1
done
rclone mount :webdav: "$work/mnt" --webdav-url "http://127.0.0.1:$port" --vfs-cache-mode full \
  --cache-dir "$work/cache" --log-level ERROR &
mount_pid=$!
for _ in $(seq 600); do
  if mountpoint -q "$work/mnt" && [[ -e "$work/mnt/file-1.bin" ]]; then break; fi
  sleep 0.1
done
mountpoint -q "$work/mnt" || { echo "rclone mount did not come up" >&2; exit 1; }

# One cold read of a file, as the benchmark reads ours: "MiB/s first-byte-ms".
read_cold() {
  python3 - "$1" <<'EOF'
import os, sys, time
start = time.monotonic()
fd = os.open(sys.argv[1], os.O_RDONLY)
first = os.read(fd, 64 * 1024)
first_byte = time.monotonic() - start
total = len(first)
while True:
    piece = os.read(fd, 1 << 20)
    if not piece:
        break
    total += len(piece)
whole = time.monotonic() - start
os.close(fd)
assert total == 256 * 1024 * 1024, total
print(total / (1 << 20) / whole, first_byte * 1000)
EOF
}

# The best of two figures: the larger throughput, the smaller first byte.
best() { python3 -c "import sys; print(max($1, $3), min($2, $4))"; }

our_mib=0; our_first=1e9; bare_mib=0; bare_first=1e9; rclone_mib=0; rclone_first=1e9
for round in $(seq "$rounds"); do
  echo "== round $round of $rounds (load average $(cut -d' ' -f1 /proc/loadavg))"
  ours=$("$bench_bin" --benchmark_filter=BM_ReadCloudOnlyFileThroughTheMount --benchmark_format=json)
  read -r mib first plain_mib plain_first < <(python3 -c '
import json, sys
run = json.load(sys.stdin)["benchmarks"][0]
print(run["mount_MiB_per_s"], run["first_byte_ms"], run["read_range_MiB_per_s"], run["plain_first_byte_ms"])' <<<"$ours")
  echo "   the on-demand mount:                $mib MiB/s, first byte $first ms"
  echo "   (bare ReadRange calls:              $plain_mib MiB/s, first byte $plain_first ms)"
  read -r our_mib our_first < <(best "$our_mib" "$our_first" "$mib" "$first")
  read -r bare_mib bare_first < <(best "$bare_mib" "$bare_first" "$plain_mib" "$plain_first")
  read -r mib first < <(read_cold "$work/mnt/file-$round.bin")
  echo "   rclone mount --vfs-cache-mode full: $mib MiB/s, first byte $first ms"
  read -r rclone_mib rclone_first < <(best "$rclone_mib" "$rclone_first" "$mib" "$first")
done

echo "== the best of $rounds rounds each"
python3 - "$our_mib" "$our_first" "$rclone_mib" "$rclone_first" "$bare_mib" "$bare_first" <<'EOF'
import sys
ours_mib, ours_first, rclone_mib, rclone_first, bare_mib, bare_first = map(float, sys.argv[1:])
print(f"ours:   {ours_mib:8.1f} MiB/s   first byte {ours_first:8.2f} ms")
print(f"(bare:  {bare_mib:8.1f} MiB/s   first byte {bare_first:8.2f} ms: ReadRange calls without the mount)")
print(f"rclone: {rclone_mib:8.1f} MiB/s   first byte {rclone_first:8.2f} ms")
print(f"throughput ours/rclone: {ours_mib / rclone_mib:.2f} (goal >= 1)")
print(f"first byte ours/rclone: {ours_first / rclone_first:.2f} (goal <= 1)")
EOF

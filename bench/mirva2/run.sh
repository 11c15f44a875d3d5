#!/usr/bin/env bash
# Mirva2's core against 32 simulated dataloggers (one v610sim process each,
# data port 1 with 6 channels at 200 samples per second, advertising a
# NetServ port), all started with Start All and running headless for a few
# minutes, each station archiving into the 512 empty data files of 64 KiB
# that "Allocate Disk" makes of 32 MB, with a flush every minute. Prints
# Mirva2's CPU per data second, the simulators' CPU beside it and their ratio.
# Goal: under 2 % of one core for all 32 stations.
#   bench/mirva2/run.sh [STATIONS] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
stations=${1:-32}
seconds=${2:-180}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_mirva2 v610sim allocate_mirva2_archive -j4 >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"
prog="$work/prog"
mkdir -p "$prog"
stations_ini="$prog/stations.ini"
: >"$stations_ini"
# Data port 1: channels 1 to 6 at frequency bit 6 (200 samples per second).
echo "dp0 20 004000400040004000400040" >"$work/persona"
for i in $(seq 1 "$stations"); do
  name=$(printf 'S%02d_1' "$i")
  "$build/bin/v610sim" --base-port 0 --servers dp1=65535,0 \
    --persona "$work/persona" >"$work/sim$i.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 50); do grep -q '^BASE ' "$work/sim$i.out" && break; sleep 0.1; done
  base=$(sed -n 's/^BASE //p' "$work/sim$i.out")
  addr=$(sed -n 's/^ADDRESS //p' "$work/sim$i.out")
  mkdir -p "$prog/$name"
  printf '[%s]\ndir=%s\nsource=Mirva\n' "$name" "$name" >>"$stations_ini"
  mkdir -p "$prog/$name/DATA" "$prog/$name/IDX"
  # The smallest archive "Allocate Disk" makes (32 MB), as it makes it.
  filemax=$("$build/bin/allocate_mirva2_archive" "$prog/$name/DATA" "$prog/$name/IDX" 32 |
    sed -n 's/^FILEMAX //p')
  printf '[comlink]\nv610sn=0000061000001234\nv610eth=%s\nbaseport=%s\nfilemax=%s\ntotaldisk=32\nflush=1\n' \
    "$addr" "$base" "$filemax" >"$prog/$name/station.ini"
done
{
  echo "[Mirva2_Stations]"
  for i in $(seq 1 "$stations"); do printf 'name_%d=S%02d_1\n' "$((i - 1))" "$i"; done
} >>"$stations_ini"
/usr/bin/python3 "$root/tests/e2e/save_auth_code.py" "$prog" Logical1 0000061000001234 1001
echo "$stations simulated dataloggers, 6 channels x 200 sps each; $seconds s of data"
"$build/bench/bench_mirva2" "$prog" "$seconds" "${pids[@]}"

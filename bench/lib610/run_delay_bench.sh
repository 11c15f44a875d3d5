#!/bin/sh
# Builds and runs the delivery-delay benchmark of the library on the real
# clock: one station against a simulated datalogger, with 10% of the packets
# lost in every direction (control replies, data packets, what the station
# sends), and the same station without loss as the like-for-like reference,
# both run at once so that they share the machine's load. Two data rates: the
# simulator's default channels, and six channels at 1,000 sps.
# Figures: the median, 90th percentile and largest delay of every data second
# (from the datalogger completing it to the station taking it in order) and
# of every 512-byte record (from its last sample to its hand-over).
# Verdict, on the ratio of the records' median delay with loss to that
# without: met at 3 or below (without loss a record waits about 0.5 s, so
# the median with loss stays under 2 s).
# Usage: run_delay_bench.sh [SECONDS]   (default 120; BUILD_DIR: the build tree, default build)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=${1:-120}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_lib610_delay -j4 >/dev/null
bin="$build/bin/bench_lib610_delay"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
loss="ctl:drop=10;data:drop=10;in:drop=10;seed=9"
fast="dp0 20 008000800080008000800080"
"$bin" "$seconds" "" >"$out/default0" &
"$bin" "$seconds" "$loss" >"$out/default10" &
"$bin" "$seconds" "" "$fast" >"$out/fast0" &
"$bin" "$seconds" "$loss" "$fast" >"$out/fast10" &
wait
status=0
for rate in default fast; do
  case $rate in
  default) echo "== default channels (3 at 100 sps, 1 at 1,000 sps)" ;;
  fast) echo "== six channels at 1,000 sps" ;;
  esac
  echo "-- 0% loss (reference)"
  cat "$out/${rate}0"
  echo "-- 10% loss"
  cat "$out/${rate}10"
  ref=$(awk '$1 == "records" {print $4}' "$out/${rate}0")
  lossy=$(awk '$1 == "records" {print $4}' "$out/${rate}10")
  verdict=$(awk -v a="$lossy" -v b="$ref" 'BEGIN {
    if (b <= 0) { print "no reference"; exit }
    r = a / b; printf "ratio %.2f (records median %.2f s / %.2f s): %s\n", r, a, b, (r <= 3 ? "met" : "not met") }')
  echo "$verdict"
  case $verdict in *"not met"* | "no reference") status=1 ;; esac
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status

#!/bin/sh
# Builds and runs the ConfigServer benchmark: 10,000 stations from csrvsim to
# the filled grid of the ConfigServer window, against curl fetching the same
# reply; prints both times and the ratio (goal: within 2x).
# Usage: run.sh [benchmark options]   (BUILD_DIR: the build tree, default build)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_configserver -j4 >/dev/null
out=$(mktemp)
# Five runs of each; the medians are compared, with the load the machine had.
"$build/bin/bench_configserver" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
/usr/bin/python3 - "$out" <<'PY'
import json, os, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        runs[b["name"].split("/")[0]] = b["real_time"]
grid, curl = runs["BM_WindowFilledGrid"], runs["BM_CurlSameReply"]
load = " ".join(f"{v:.2f}" for v in os.getloadavg())
print(f"filled grid {grid:.1f} ms, curl {curl:.1f} ms, ratio {grid / curl:.2f} (goal 2.00), "
      f"load average {load} on {os.cpu_count()} CPUs")
PY
rm -f "$out"

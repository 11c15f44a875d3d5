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
"$build/bin/bench_configserver" --benchmark_out="$out" --benchmark_out_format=json "$@"
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
grid, curl = runs["BM_WindowFilledGrid"], runs["BM_CurlSameReply"]
print(f"filled grid {grid:.1f} ms, curl {curl:.1f} ms, ratio {grid / curl:.2f} (goal 2.00)")
PY
rm -f "$out"

#!/bin/sh
# Builds and runs the fetch benchmark: a plot of 3 channels x 24 h x 100 sps
# fetched by Tessival's transfer client from Mirva2's web server on loopback,
# against curl fetching the same records from the same server, in one run;
# prints both times and the ratio (goal: within 1.5x) with the machine's load
# average.
# Usage: run.sh [benchmark options]   (BUILD_DIR: the build tree, default build)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_tessival_fetch -j4 >/dev/null
out=$(mktemp)
"$build/bin/bench_tessival_fetch" --benchmark_out="$out" --benchmark_out_format=json "$@"
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
tess, curl = runs["BM_TessivalPlotFetch"], runs["BM_CurlSameRecords"]
load = open("/proc/loadavg").read().split()[:3]
# The machine may be shared: the load beside the figures.
print(f"Tessival plot fetch {tess:.1f} ms, curl {curl:.1f} ms, ratio {tess / curl:.2f} (goal 1.50); "
      f"load average {' '.join(load)}")
PY
rm -f "$out"

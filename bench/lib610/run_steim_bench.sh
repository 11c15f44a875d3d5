#!/bin/sh
# Runs the Steim 2 benchmark and prints samples per second of the library and
# of libmseed, and their ratio, for compression and decompression.
# Usage: run_steim_bench.sh [BUILD_DIR]   (default: the repository's build-data)
BUILD=${1:-$(dirname "$0")/../../build-data}
BIN="$BUILD/bin/bench_lib610_steim"
[ -x "$BIN" ] || { echo "build the target bench_lib610_steim first ($BIN)"; exit 1; }
"$BIN" --benchmark_format=json --benchmark_min_time=1 2>/dev/null | /usr/bin/python3 -c '
import json, sys
rates = {b["name"]: b["items_per_second"] for b in json.load(sys.stdin)["benchmarks"]}
for what in ("Compress", "Decompress"):
    ours, theirs = rates["BM_%s_Library" % what], rates["BM_%s_Libmseed" % what]
    print("%-10s library %12.0f samples/s   libmseed %12.0f samples/s   ratio %.2f" % (what, ours, theirs, ours / theirs))
'

#!/bin/sh
# Runs the archive writer benchmark and, in the same run and directory,
# dd with conv=fdatasync; prints both write rates, their ratio, and the
# writer's CPU at the real rate (32 stations x 6 channels x 200 sps).
# Usage: run.sh [BUILD_DIR] [DIRECTORY]   (defaults: the repository's build, /var/tmp)
BUILD=${1:-$(dirname "$0")/../../build}
DIR=${2:-/var/tmp}
BIN="$BUILD/bin/bench_mirva2_archive"
[ -x "$BIN" ] || { echo "build the target bench_mirva2_archive first ($BIN)"; exit 1; }
DD_MB=256
dd_rate=$(dd if=/dev/zero of="$DIR/mirva2-dd.bin" bs=1M count=$DD_MB conv=fdatasync 2>&1 |
          /usr/bin/python3 -c '
import re, sys
m = re.search(r"(\d+) bytes .* copied, ([\d.]+) s", sys.stdin.read())
print(int(m.group(1)) / float(m.group(2)))')
rm -f "$DIR/mirva2-dd.bin"
MIRVA2_BENCH_DIR="$DIR" "$BIN" --benchmark_format=json 2>/dev/null | DD_RATE="$dd_rate" /usr/bin/python3 -c '
import json, os, sys
runs = {b["name"].split("/")[0]: b for b in json.load(sys.stdin)["benchmarks"]}
writer = runs["BM_FlushThroughput"]["bytes_per_second"]
dd = float(os.environ["DD_RATE"])
print("writer %8.1f MB/s   dd conv=fdatasync %8.1f MB/s   ratio %.2f" % (writer / 1e6, dd / 1e6, writer / dd))
cpu = runs["BM_CpuAtRealRate"]
print("writer CPU at 32 x 6 x 200 sps: %.3f %% of a core (%d records per 10-minute flush interval)" %
      (cpu["core_percent"], cpu["records_per_interval"]))
'

#!/bin/sh
# Runs the archive writer benchmark against dd with conv=fdatasync on the
# same directory, in the same run: ROUNDS rounds (default 3), each dd writing
# MB megabytes (default 512) to a new file and syncing it once, then the
# writer writing the same number of bytes through 32 station threads into a
# fresh allocation, flushing as a running station does, every byte synced
# before its index entries and all of it indexed when the time stops.
# Prints each round's figures, the load average beside them, the median
# ratio, and the writer's CPU at the real rate (32 stations x 6 channels x
# 200 sps).
# Usage: run.sh [BUILD_DIR] [DIRECTORY] [MB] [ROUNDS]
#        (defaults: the repository's build, /var/tmp, 512, 3)
BUILD=${1:-$(dirname "$0")/../../build}
DIR=${2:-/var/tmp}
MB=${3:-512}
ROUNDS=${4:-3}
BIN="$BUILD/bin/bench_mirva2_archive"
[ -x "$BIN" ] || { echo "build the target bench_mirva2_archive first ($BIN)"; exit 1; }
PY=/usr/bin/python3
ratios=""
round=1
while [ "$round" -le "$ROUNDS" ]; do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    dd_rate=$(dd if=/dev/zero of="$DIR/mirva2-dd.bin" bs=1M count="$MB" conv=fdatasync 2>&1 |
              $PY -c '
import re, sys
m = re.search(r"(\d+) bytes .* copied, ([\d.]+) s", sys.stdin.read())
print(int(m.group(1)) / float(m.group(2)))')
    rm -f "$DIR/mirva2-dd.bin"
    writer_rate=$(MIRVA2_BENCH_DIR="$DIR" MIRVA2_BENCH_MB="$MB" "$BIN" \
                  --benchmark_filter=BM_FlushThroughput --benchmark_format=json 2>/dev/null |
                  $PY -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
print(b.get("bytes_per_second", 0) if not b.get("error_occurred") else 0)')
    ratio=$($PY -c "print('%.2f' % ($writer_rate / $dd_rate))")
    ratios="$ratios $ratio"
    $PY -c "print('round $round: writer %7.1f MB/s   dd conv=fdatasync %7.1f MB/s   ratio $ratio   ($MB MB each; load average $load)' % ($writer_rate / 1e6, $dd_rate / 1e6))"
    round=$((round + 1))
done
$PY -c "import statistics; print('median ratio writer / dd: %.2f' % statistics.median([float(r) for r in '$ratios'.split()]))"
MIRVA2_BENCH_DIR="$DIR" "$BIN" --benchmark_filter=BM_CpuAtRealRate --benchmark_format=json 2>/dev/null |
    $PY -c '
import json, sys
cpu = json.load(sys.stdin)["benchmarks"][0]
print("writer CPU at 32 x 6 x 200 sps: %.3f %% of a core (%d records per 10-minute flush interval)" %
      (cpu["core_percent"], cpu["records_per_interval"]))
'

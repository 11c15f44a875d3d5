#!/bin/sh
# Runs the archive writer benchmark against dd with conv=fdatasync on the
# same directory, in the same run: ROUNDS rounds (default 3), each of
#   dd      MB megabytes (default 512) written to a new file, synced once;
#   writer  the same number of bytes through 32 station threads into a fresh
#           allocation, flushed as a running station flushes (whenever its
#           pool of 200 buffers is used up), every byte synced before its
#           index entries are written, all of it flushed when the time stops;
#   syncs   the writes and syncs of those flushes alone, without the writer.
# Prints each round's figures with the load average, the median ratios, and
# the writer's CPU at the real rate (32 stations x 6 channels x 200 sps).
# Usage: run.sh [BUILD_DIR] [DIRECTORY] [MB] [ROUNDS]
#        (defaults: the repository's build, /var/tmp, 512, 3)
BUILD=${1:-$(dirname "$0")/../../build}
DIR=${2:-/var/tmp}
MB=${3:-512}
ROUNDS=${4:-3}
BIN="$BUILD/bin/bench_mirva2_archive"
[ -x "$BIN" ] || { echo "build the target bench_mirva2_archive first ($BIN)"; exit 1; }
PY=/usr/bin/python3
bench_rate() {
    MIRVA2_BENCH_DIR="$DIR" MIRVA2_BENCH_MB="$MB" "$BIN" --benchmark_filter="$1" \
        --benchmark_format=json 2>/dev/null | $PY -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
print(0 if b.get("error_occurred") else b["bytes_per_second"])'
}
results=""
round=1
while [ "$round" -le "$ROUNDS" ]; do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    dd_rate=$(dd if=/dev/zero of="$DIR/mirva2-dd.bin" bs=1M count="$MB" conv=fdatasync 2>&1 |
              $PY -c '
import re, sys
m = re.search(r"(\d+) bytes .* copied, ([\d.]+) s", sys.stdin.read())
print(int(m.group(1)) / float(m.group(2)))')
    rm -f "$DIR/mirva2-dd.bin"
    writer_rate=$(bench_rate BM_FlushThroughput)
    sync_rate=$(bench_rate BM_SyncPattern)
    results="$results $writer_rate,$dd_rate,$sync_rate"
    $PY -c "
w, d, s = $writer_rate, $dd_rate, $sync_rate
print('round $round: writer %7.1f MB/s   dd conv=fdatasync %7.1f MB/s   ratio %.2f   syncs alone %7.1f MB/s (%.2f of dd)   load average $load'
      % (w / 1e6, d / 1e6, w / d, s / 1e6, s / d))"
    round=$((round + 1))
done
$PY -c "
import statistics
r = [tuple(map(float, x.split(','))) for x in '$results'.split()]
print('$MB MB per figure; median ratio writer / dd: %.2f   syncs alone / dd: %.2f   writer / syncs alone: %.2f'
      % (statistics.median(w / d for w, d, s in r), statistics.median(s / d for w, d, s in r),
         statistics.median(w / s for w, d, s in r)))"
MIRVA2_BENCH_DIR="$DIR" "$BIN" --benchmark_filter=BM_CpuAtRealRate --benchmark_format=json 2>/dev/null |
    $PY -c '
import json, sys
cpu = json.load(sys.stdin)["benchmarks"][0]
print("writer CPU at 32 x 6 x 200 sps: %.3f %% of a core (%d records per 10-minute flush interval)" %
      (cpu["core_percent"], cpu["records_per_interval"]))
'

#!/bin/sh
# Builds the flash610 download benchmark and prints the time from ready to
# the boot command for a 2 MiB module through v610boot at 38,400 bit/s, the
# link's capacity for the same bytes, and their ratio (goal: within 10 %).
# It takes about ten minutes; FLASH610_BENCH_BYTES=N tries a smaller module.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_flash610 v610boot -j4 >/dev/null
"$build/bench/bench_flash610" --benchmark_format=json 2>/dev/null | /usr/bin/python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit("benchmark failed: " + b.get("error_message", "?"))
print("module %d bytes, resends %d" % (b["bytes"], b["resends"]))
print("ready to boot command  %8.1f s" % b["measured_s"])
print("link capacity          %8.1f s  (every byte both ways in turn at 3,840 bytes/s)" % b["capacity_s"])
print("ratio                  %8.3f   (goal: at most 1.10)" % b["ratio"])
'

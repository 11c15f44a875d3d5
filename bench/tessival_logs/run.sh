#!/bin/sh
# Builds the log-lines benchmark and prints, in one run, lines per second of
# the viewers' line formats over 1,000,000 libmseed records, records per
# second of libmseed's msr_unpack of the same records, their ratio, the load
# average and the verdict on the ratio (goal: at most 2x libmseed's time).
# Usage: run.sh   (BUILD_DIR: the build tree, default build)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_tessival_logs -j4 >/dev/null
exec "$build/bench/bench_tessival_logs" "$@"

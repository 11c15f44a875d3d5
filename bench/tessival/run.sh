#!/bin/sh
# Builds the Tessival decoding benchmark and prints, in one run, samples per
# second of Tessival's decoder and of libmseed, their ratios beside the goals,
# and the per-record cost of the event-loop and memory-watch gates.
# Usage: run.sh [benchmark options]   (BUILD_DIR: the build tree, default build)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_tessival_decode -j4 >/dev/null
exec "$build/bench/bench_tessival_decode" "$@"

#!/bin/sh
# Builds and runs the Steim 2 benchmark: samples per second of the library's
# packer and readers and of libmseed, their ratios and the goals, in one run.
# Usage: run_steim_bench.sh [benchmark options]   (BUILD_DIR: the build tree, default build)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_lib610_steim -j4 >/dev/null
exec "$build/bin/bench_lib610_steim" "$@"

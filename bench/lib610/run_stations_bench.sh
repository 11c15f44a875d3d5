#!/bin/sh
# Builds and runs the CPU benchmark of the library on the real clock: 32
# stations against simulated dataloggers (six channels at 200 sps each), the
# station threads' share of one core beside the simulators' and the goal of
# 2%; and the data subscription server serving 50 clients with 20 reports
# each, its CPU per report.
# Usage: run_stations_bench.sh [benchmark options]   (BUILD_DIR: the build tree, default build)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_lib610_stations -j4 >/dev/null
exec "$build/bin/bench_lib610_stations" "$@"

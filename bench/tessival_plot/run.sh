#!/bin/sh
# Builds the plot benchmark and prints the time to open a plot of three
# 24-hour 100 sps channels from a station library on disk, the time to
# decode the same records alone, their ratio (goal: at most 1.5), and the
# time of a zoom's redraw against the decoding.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-tess}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_tessival_plot -j4 >/dev/null
exec "$build/bench/bench_tessival_plot" "$@"

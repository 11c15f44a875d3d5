#!/bin/sh
# Builds the plot benchmark and prints the time to open a plot of three
# 24-hour 100 sps channels from a station library on disk, the time to
# decode the same records alone, their ratio (goal: at most 1.5), and the
# time of a zoom's redraw against the decoding; then the longest stall of
# the window thread while 3 days x 3 channels at 200 sps are read and while
# a day's spectrum is calculated (goal under 100 ms), with the load average.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-tess}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_tessival_plot -j4 >/dev/null
"$build/bench/bench_tessival_plot" "$@"
if cmake --build "$build" --target bench_tessival_plot_stall -j4 >/dev/null 2>&1; then
  "$build/bench/bench_tessival_plot_stall"
fi

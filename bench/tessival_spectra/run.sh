#!/bin/sh
# Builds the spectra benchmark and prints, in one run, the transform's time
# against FFTW's at each length, the estimation of a day against scipy, and
# Calculate over three traces of a day (the first of a process and again in the
# open window) against the transforms alone, each with
# its ratio beside the goal.
# Usage: run.sh [benchmark options]   (BUILD_DIR: the build tree, default build)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_tessival_spectra -j4 >/dev/null
exec "$build/bench/bench_tessival_spectra" "$@"

#!/bin/sh
# Builds the Tessival decoding benchmark and prints samples per second for
# Tessival's decoder and for libmseed, their ratio, and the per-record cost
# of the event-loop and memory-watch gates.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-tess}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_tessival_decode -j4 >/dev/null
exec "$build/bench/bench_tessival_decode" "$@"

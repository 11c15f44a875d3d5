#!/usr/bin/env bash
# Tessival's plots as a person would use them: a station library of day
# folders written by libmseed (LIBRARY_TOOL), the program under Xvfb with the
# accessibility bus on, driven by tessival_<RUN>_driver.py, which keeps the
# screenshot tessival_<RUN>.png. RUN is "plot" (New Plot of a few hours),
# "long_plot" (three days of three channels at 200 sps) or "spectrum" (a
# plot's spectrum window), "asl" (a plot's ASL output, whose files are
# checked here) or "camera" (a camera picture, its library tool also writing
# the picture expected on the screen); SECONDS bounds the run.
# Usage: run_tessival_plot_e2e.sh BIN_DIR LIBRARY_TOOL SOURCE_DIR ARTEFACT_DIR [RUN SECONDS]
set -euo pipefail
BIN="$1"; LIBTOOL="$2"; SRC="$3"; OUT="$4"; RUN="${5:-plot}"; SECONDS_MAX="${6:-170}"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

"$SRC/tests/e2e/xsession.sh" check || exit $?

PROG="$WORK/prog"
LIB="$PROG/E2ESTA"
mkdir -p "$LIB/DATA" "$LIB/LOGS" "$LIB/ASL"
EXPECTED="$OUT/tessival_${RUN}_expected.pgm"
if [ "$RUN" = camera ]; then
  "$LIBTOOL" "$LIB/DATA" "$EXPECTED"
else
  "$LIBTOOL" "$LIB/DATA"
fi
cat >"$PROG/stations.ini" <<INI
[E2ESTA_1]
desc=End-to-end station library
dir=$LIB/
source=V610
INI
cat >"$LIB/station.ini" <<INI
[directories]
data=$LIB/DATA
msg=$LIB/LOGS
asldir=$LIB/ASL
INI

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
SHOT="$OUT/tessival_$RUN.png"
"$SRC/tests/e2e/xsession.sh" play "$SECONDS_MAX" "$OUT/tessival_$RUN.out" "$BIN/tessival" -WD="$PROG" e2esta_1 -- \
  "$SRC/tests/e2e/tessival_${RUN}_driver.py" "$SHOT" "$EXPECTED"

[ -s "$SHOT" ] || { echo "no screenshot"; exit 1; }
if [ "$RUN" = asl ]; then
  # One data file per trace, each with its header line of the stream.
  for stream in 00-HHZ 00-LHZ; do
    f=$(ls "$LIB/ASL/"*_e2e."$stream" 2>/dev/null | head -1)
    [ -n "$f" ] || { echo "no ASL file of $stream"; ls -l "$LIB/ASL"; exit 1; }
    head -1 "$f" | grep -q " $stream " || { echo "no header in $f"; head -2 "$f"; exit 1; }
    [ "$(wc -l <"$f")" -gt 1 ] || { echo "no samples in $f"; exit 1; }
    echo "ASL file: $(basename "$f"): $(head -1 "$f" | tr -d '\r')"
  done
fi
echo "screenshot: $SHOT"
echo "1 passed, 0 failed"

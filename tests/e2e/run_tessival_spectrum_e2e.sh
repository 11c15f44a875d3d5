#!/usr/bin/env bash
# One run of the real Tessival's spectrum window as a person would use it: a
# station library of day folders written by libmseed, a plot of it, the plot's
# Spectrum entry, Calculate and the plot page, the program under Xvfb with the
# accessibility bus on, driven by tessival_spectrum_driver.py.
# Usage: run_tessival_spectrum_e2e.sh BIN_DIR LIBRARY_TOOL SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; LIBTOOL="$2"; SRC="$3"; OUT="$4"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

"$SRC/tests/e2e/xsession.sh" check || exit $?

PROG="$WORK/prog"
LIB="$PROG/E2ESTA"
mkdir -p "$LIB/DATA" "$LIB/LOGS" "$LIB/ASL"
"$LIBTOOL" "$LIB/DATA"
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
"$SRC/tests/e2e/xsession.sh" play 170 "$OUT/tessival_spectrum.out" "$BIN/tessival" -WD="$PROG" e2esta_1 -- \
  "$SRC/tests/e2e/tessival_spectrum_driver.py" "$OUT/tessival_spectrum.png"

[ -s "$OUT/tessival_spectrum.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/tessival_spectrum.png"
echo "1 passed, 0 failed"

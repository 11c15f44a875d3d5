#!/usr/bin/env bash
# One run of the real Tessival as a person would use it: a library whose
# search path holds miniSEED files written by libmseed, the program under Xvfb
# with the accessibility bus on, driven by tessival_driver.py.
# Usage: run_tessival_e2e.sh BIN_DIR FIXTURE_TOOL SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; FIXTURE="$2"; SRC="$3"; OUT="$4"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

"$SRC/tests/e2e/xsession.sh" check || exit $?

PROG="$WORK/prog"
LIB="$PROG/E2ELIB"
DATA="$WORK/miniseed"
mkdir -p "$LIB/DATASETS" "$LIB/FOURK" "$LIB/ASL" "$DATA"
"$FIXTURE" "$DATA" 3 E2E1
cat >"$PROG/stations.ini" <<INI
[DEMO]
dir=DEMO
source=v610
[E2ELIB]
desc=End-to-end library
dir=$LIB/
source=dialup
INI
cat >"$LIB/station.ini" <<INI
[comlink]
v610sn=0000061000001234
[directories]
datasets=$LIB/DATASETS
fourk=$LIB/FOURK
asldir=$LIB/ASL
[source_paths]
path_0=$DATA
INI

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/tessival.out" "$BIN/tessival" -WD="$PROG" e2elib -- \
  "$SRC/tests/e2e/tessival_driver.py" "$OUT/tessival_datasets.png"

# The DataSet exists, indexes the three files, and the library remembers it.
ls "$LIB/DATASETS"
[ -s "$LIB/DATASETS/E2E100.MSD_1" ] || { echo "no DataSet written"; exit 1; }
grep -q '^file_0=E2E100.MSD_1' "$LIB/station.ini" || { echo "DataSet not kept in station.ini"; exit 1; }
grep -q 'v610sn=0000061000001234' "$LIB/station.ini" || { echo "other keys lost"; exit 1; }
[ -s "$OUT/tessival_datasets.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/tessival_datasets.png"
echo "1 passed, 0 failed"

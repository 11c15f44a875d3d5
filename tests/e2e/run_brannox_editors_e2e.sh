#!/usr/bin/env bash
# Brannox edits a record as a person would: the simulated datalogger on a
# loopback address storing what it is sent, Brannox on a copy of the demo
# station under Xvfb with the accessibility bus on, driven by
# brannox_editors_driver.py through Configuration -> Global Setup...; the
# record the simulator stored must carry the typed user tag.
# Usage: run_brannox_editors_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

ADDR=127.0.0.62
TAG=424242
mkdir -p "$WORK/records"
printf 'global 16 012C\nglobal 30 0E10\n' >"$WORK/persona"
# A data-port time-out and GPS cold start within the dialog's ranges, so that
# only the typed field changes.
start_sim "$ADDR" --log "$OUT/editors_requests.log" --record-dump "$WORK/records" --persona "$WORK/persona"

demo_station "$ADDR" <<INI
v610log=1
INI

"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_editors.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/tests/e2e/brannox_editors_driver.py" 1234 $TAG \
  "$OUT/brannox_global_programming.png" "$OUT/brannox_global_programming_sent.png"

# Exactly one 26 reached the datalogger, and the record it stored holds the tag.
n26="$(grep -v '^#' "$OUT/editors_requests.log" | awk -F'\t' 'NR>1 && $5 == 26' | wc -l)"
[ "$n26" = 1 ] || { echo "expected one 26, saw $n26"; exit 1; }
[ -s "$WORK/records/global.bin" ] || { echo "no global programming record stored"; exit 1; }
stored="$(od -An -tu1 -j32 -N4 "$WORK/records/global.bin" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')"
[ "$stored" = "$TAG" ] || { echo "stored user tag $stored, typed $TAG"; exit 1; }
for f in brannox_global_programming.png brannox_global_programming_sent.png; do
  [ -s "$OUT/$f" ] || { echo "no screenshot $f"; exit 1; }
done
echo "stored user tag: $stored"
echo "screenshots: $OUT/brannox_global_programming.png $OUT/brannox_global_programming_sent.png"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# Brannox sends operator commands as a person would: the simulated datalogger
# on a loopback address, Brannox on a copy of the demo station under Xvfb
# with the accessibility bus on, driven by brannox_opercmd_driver.py through
# every operator command dialog of the Commands menu and a calibration start;
# the simulator must have accepted exactly one calibration start on a whole
# minute.
# Usage: run_brannox_opercmd_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

ADDR=127.0.0.63
LOG="$OUT/opercmd_requests.log"
# Status inputs generated (global programming word 6, bits 8-9): the status
# outputs item shows in Expert Mode.
printf 'global 6 01\n' >"$WORK/persona"
start_sim "$ADDR" --log "$LOG" --persona "$WORK/persona"

demo_station "$ADDR" <<INI
v610log=1
INI

"$SRC/tests/e2e/xsession.sh" play 200 "$OUT/brannox_opercmd.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/tests/e2e/brannox_opercmd_driver.py" 1234 \
  "$OUT/brannox_calibration.png" "$OUT/brannox_calibration_sent.png"

# Cancelled dialogs send nothing: the one operator command is the start, and
# the simulator's event names its start time, a whole minute.
ops="$(grep -v '^#' "$LOG" | awk -F'\t' 'NR>1 && ($5==25 || $5==32 || $5==33 || $5==34 || $5==35 || $5==43 || $5==48 || $5==55 || $5==89)' | wc -l)"
[ "$ops" = 1 ] || { echo "expected one operator command, saw $ops"; exit 1; }
start="$(sed -n 's/^#.*calibration at \([0-9][0-9]*\).*/\1/p' "$LOG")"
[ "$(printf '%s\n' "$start" | grep -c .)" = 1 ] || { echo "expected one calibration event: '$start'"; exit 1; }
[ $((start % 60)) = 0 ] || { echo "calibration at $start is not a whole minute"; exit 1; }
for f in brannox_calibration.png brannox_calibration_sent.png; do
  [ -s "$OUT/$f" ] || { echo "no screenshot $f"; exit 1; }
done
echo "calibration at $start (second $((start % 60)) of its minute)"
echo "screenshots: $OUT/brannox_calibration.png $OUT/brannox_calibration_sent.png"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# Brannox's status windows as a person uses them: the simulated datalogger
# with known general-status values, Brannox on a copy of the demo station
# under Xvfb with the accessibility bus on; brannox_status_driver.py
# registers, opens Status -> General Status and Status -> PLL and compares
# their texts with the simulator's values.
# Usage: run_brannox_status_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

# General status: 89,985 s in service before this boot, 7 re-syncs, inputs
# ACOK, input 2, power-on and trigger on, AMB voltage control 291.
cat >"$WORK/persona" <<PERSONA
status0 16 00015F81
status0 28 00000007
status0 46 0095
status0 6 0123
PERSONA

ADDR=127.0.0.63
LOG="$OUT/status_requests.log"
start_sim "$ADDR" --persona "$WORK/persona" --log "$LOG"

INTERVAL=5
demo_station "$ADDR" <<INI
v610log=1
[main]
statint=$INTERVAL
[genstat]
top=300
left=620
[pll]
top=300
left=1020
INI

"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_status.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/tests/e2e/brannox_status_driver.py" 1234 $INTERVAL "$LOG" "$OUT/brannox_status.png"

# The polls the driver waited for, in order: without, with and again without
# the PLL block; every reply held all the blocks asked for.
polls="$(sed -n 's/^# [0-9.]* status asked \([0-9A-F]*\) sent \([0-9A-F]*\)$/\1 \2/p' "$LOG")"
echo "$polls" | awk '$1 != $2 {bad=1} END {exit bad}' || { echo "a status reply left blocks out"; exit 1; }
echo "$polls" | awk '{print $1}' | uniq | tr '\n' ' ' | grep -q '00000109 00000129 00000109' ||
  { echo "the polls did not follow the PLL window: $(echo $polls)"; exit 1; }
[ -s "$OUT/brannox_status.png" ] || { echo "no screenshot"; exit 1; }
grep -A3 -i '^\[genstat\]' "$PROG/DEMO/station.ini" | grep -qi 'showing=1' ||
  { echo "the General Status window's place was not saved as showing"; exit 1; }
echo "screenshot: $OUT/brannox_status.png"
echo "1 passed, 0 failed"

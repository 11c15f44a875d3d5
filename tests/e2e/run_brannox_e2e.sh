#!/usr/bin/env bash
# One run of the real program as a person would use it: the simulated
# datalogger on a loopback address, Brannox on a copy of the demo station
# under Xvfb with the accessibility bus on, driven by brannox_driver.py.
# Usage: run_brannox_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

ADDR=127.0.0.61
start_sim "$ADDR" --log "$OUT/requests.log"

demo_station "$ADDR" <<INI
v610log=1
INI

"$SRC/tests/e2e/xsession.sh" play 120 "$OUT/brannox.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/tests/e2e/brannox_driver.py" 1234 "$OUT/brannox_main.png"

# The simulator saw the registration, the start-up reads and the de-registration.
codes="$(grep -v '^#' "$OUT/requests.log" | awk -F'\t' 'NR>1 {print $5}' | tr '\n' ' ')"
echo "requests: $codes"
for c in 16 17 22 28 30 27 47 24 40 31 18; do
  echo " $codes " | grep -q " $c " || { echo "request $c missing"; exit 1; }
done
[ -s "$OUT/brannox_main.png" ] || { echo "no screenshot"; exit 1; }
grep -q 'v610sn=0000061000001234' "$PROG/DEMO/station.ini"
grep -qi '^\[main\]' "$PROG/DEMO/station.ini" || { echo "places not saved"; exit 1; }
echo "screenshot: $OUT/brannox_main.png"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# The operator's CNP message window as a person uses it: the simulated
# datalogger with its aux A/D board, Brannox on a copy of the demo station
# under Xvfb with the accessibility bus on; brannox_cnp_driver.py registers
# on the Special Functions port, opens "Controller Network..." by its menu
# text, sends the window's first message and reads the response.
# Usage: run_brannox_cnp_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

ADDR=127.0.0.64
LOG="$OUT/cnp_requests.log"
start_sim "$ADDR" --log "$LOG"

demo_station "$ADDR" </dev/null

"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_cnp.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/tests/e2e/brannox_cnp_driver.py" 5678 "$LOG" "$OUT/brannox_cnp.png"

[ -s "$OUT/brannox_cnp.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/brannox_cnp.png"
echo "1 passed, 0 failed"

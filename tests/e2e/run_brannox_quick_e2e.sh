#!/usr/bin/env bash
# Brannox's QuickView as a person uses it: the simulated datalogger with
# channels 1 to 3 at gain 1, Brannox on a copy of the demo station under Xvfb
# with the accessibility bus on; brannox_quick_driver.py registers, opens
# Status -> QuickView and reads "Seconds of data" as the exchange runs.
# Usage: run_brannox_quick_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

# The gain map of the global programming: channels 1-3 gain 1, 4-6 off.
cat >"$WORK/persona" <<PERSONA
global 8 0015
PERSONA

ADDR=127.0.0.64
LOG="$OUT/quick_requests.log"
start_sim "$ADDR" --persona "$WORK/persona" --log "$LOG"

demo_station "$ADDR" <<INI
v610log=1
[quick]
top=200
left=600
INI

"$SRC/tests/e2e/xsession.sh" play 120 "$OUT/brannox_quick.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/tests/e2e/brannox_quick_driver.py" 1234 "$OUT/brannox_quick.png"

# The live view ran: requests of 95 answered with 202, and none after the
# window was closed but the one already out.
asked="$(awk -F'\t' 'NR > 1 && $0 !~ /^#/ && $5 == 95' "$LOG" | wc -l)"
answered="$(awk -F'\t' 'NR > 1 && $0 !~ /^#/ && $5 == 95 && $9 ~ /^202/' "$LOG" | wc -l)"
[ "$asked" -ge 3 ] || { echo "only $asked QuickView requests"; exit 1; }
[ $((asked - answered)) -le 1 ] || { echo "$asked QuickView requests, $answered answered"; exit 1; }
[ -s "$OUT/brannox_quick.png" ] || { echo "no screenshot"; exit 1; }
grep -A8 -i '^\[quick\]' "$PROG/DEMO/station.ini" | grep -qi 'showing=0' ||
  { echo "the QuickView window's place was not saved as hidden"; exit 1; }
echo "screenshot: $OUT/brannox_quick.png"
echo "1 passed, 0 failed"

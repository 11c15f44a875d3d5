#!/usr/bin/env bash
# Brannox's engineering tools as a person uses them, on a copy of the demo
# station under Xvfb with the accessibility bus on (brannox_remdbg_driver.py):
# with -RDT on a simulated V615, Configuration -> Restricted -> "Remote Debug
# Terminal...", a typed line, Enter and the console's echo in the terminal;
# with -X -EET on a simulated V610, "EEPROM Test" writes its pattern over
# Token 2 and verifies it.
# Usage: run_brannox_remdbg_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

ADDR=127.0.0.64
LOG="$OUT/remdbg_requests.log"
start_sim "$ADDR" --model V615 --log "$LOG"

demo_station "$ADDR" <<INI
v610log=1
INI

LINE="ver e2e"
"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_remdbg.out" "$BIN/brannox" -WD="$PROG" -RDT -- \
  "$SRC/tests/e2e/brannox_remdbg_driver.py" rdt 1234 "$LINE" "$OUT/brannox_remdbg.png"

# The console took the typed line with its CR (8 characters) and echoed it.
grep -q "debug console 0 took 8 sent 8" "$LOG" ||
  { echo "the console never took the typed line"; grep "debug console" "$LOG" | head; exit 1; }
[ -s "$OUT/brannox_remdbg.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/brannox_remdbg.png"

ADDR2=127.0.0.65
LOG2="$OUT/eetest_requests.log"
# The second run has a V610 of its own; the first simulator has done its part.
kill "$SIM_PID" 2>/dev/null || true
start_sim "$ADDR2" --log "$LOG2"
sed -i "s/^v610eth=.*/v610eth=$ADDR2/; s/^baseport=.*/baseport=$BASE/" "$PROG/DEMO/station.ini"
"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_eetest.out" "$BIN/brannox" -WD="$PROG" -X -EET -- \
  "$SRC/tests/e2e/brannox_remdbg_driver.py" eet 1234 - "$OUT/brannox_eetest.png"
# The pattern went to the token memory of data port 2, 18 segments in order.
[ "$(grep -c '# [0-9.]* token write dp2 segment' "$LOG2")" = 18 ] ||
  { echo "not 18 segments written"; grep "token write" "$LOG2" | head; exit 1; }
grep -q "tokens dp2 committed: 7884 bytes" "$LOG2" || { echo "the pattern was not committed"; exit 1; }
[ -s "$OUT/brannox_eetest.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/brannox_eetest.png"
echo "2 passed, 0 failed"

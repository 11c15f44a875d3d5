#!/usr/bin/env bash
# Brannox's remote debug terminal as a person uses it: the simulated V615,
# Brannox started with -RDT on a copy of the demo station under Xvfb with the
# accessibility bus on; brannox_remdbg_driver.py registers, opens
# Configuration -> Restricted -> "Remote Debug Terminal...", types a line,
# presses Enter and waits for the console's echo in the terminal.
# Usage: run_brannox_remdbg_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$SRC/tests/e2e/xsession.sh" check || exit $?

ADDR=127.0.0.64
LOG="$OUT/remdbg_requests.log"
"$BIN/v610sim" --address "$ADDR" --base-port 0 --model V615 --log "$LOG" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 1 50); do grep -q '^BASE ' "$WORK/sim.out" && break; sleep 0.1; done
BASE="$(sed -n 's/^BASE //p' "$WORK/sim.out")"
[ -n "$BASE" ] || { echo "the simulator did not start"; cat "$WORK/sim.out"; exit 1; }

PROG="$WORK/prog"
cp -r "$SRC/tools/v610sim/demo" "$PROG"
cat >"$PROG/DEMO/station.ini" <<INI
[comlink]
v610sn=0000061000001234
v610eth=$ADDR
baseport=$BASE
v610phy=3
v610log=1
INI

LINE="ver e2e"
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_remdbg.out" "$BIN/brannox" -WD="$PROG" -RDT -- \
  "$SRC/tests/e2e/brannox_remdbg_driver.py" 1234 "$LINE" "$OUT/brannox_remdbg.png"

# The console took the typed line with its CR (8 characters) and echoed it.
grep -q "debug console 0 took 8 sent 8" "$LOG" ||
  { echo "the console never took the typed line"; grep "debug console" "$LOG" | head; exit 1; }
[ -s "$OUT/brannox_remdbg.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/brannox_remdbg.png"
echo "1 passed, 0 failed"

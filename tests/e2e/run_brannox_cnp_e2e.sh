#!/usr/bin/env bash
# The operator's CNP message window as a person uses it: the simulated
# datalogger with its aux A/D board, Brannox on a copy of the demo station
# under Xvfb with the accessibility bus on; brannox_cnp_driver.py registers
# on the Special Functions port, opens "Controller Network..." by its menu
# text, sends the window's first message and reads the response.
# Usage: run_brannox_cnp_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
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
LOG="$OUT/cnp_requests.log"
"$BIN/v610sim" --address "$ADDR" --base-port 0 --log "$LOG" >"$WORK/sim.out" 2>&1 &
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
INI

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_cnp.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/tests/e2e/brannox_cnp_driver.py" 5678 "$LOG" "$OUT/brannox_cnp.png"

[ -s "$OUT/brannox_cnp.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/brannox_cnp.png"
echo "1 passed, 0 failed"

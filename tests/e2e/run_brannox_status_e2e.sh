#!/usr/bin/env bash
# Brannox's status windows as a person uses them: the simulated datalogger
# with known general-status values, Brannox on a copy of the demo station
# under Xvfb with the accessibility bus on; brannox_status_driver.py
# registers, opens Status -> General Status and Status -> PLL and compares
# their texts with the simulator's values.
# Usage: run_brannox_status_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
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
"$BIN/v610sim" --address "$ADDR" --base-port 0 --persona "$WORK/persona" --log "$LOG" \
  >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 1 50); do grep -q '^BASE ' "$WORK/sim.out" && break; sleep 0.1; done
BASE="$(sed -n 's/^BASE //p' "$WORK/sim.out")"
[ -n "$BASE" ] || { echo "the simulator did not start"; cat "$WORK/sim.out"; exit 1; }

INTERVAL=5
PROG="$WORK/prog"
cp -r "$SRC/tools/v610sim/demo" "$PROG"
cat >"$PROG/DEMO/station.ini" <<INI
[comlink]
v610sn=0000061000001234
v610eth=$ADDR
baseport=$BASE
v610phy=3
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

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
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

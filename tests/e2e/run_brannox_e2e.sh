#!/usr/bin/env bash
# One run of the real program as a person would use it: the simulated
# datalogger on a loopback address, Brannox on a copy of the demo station
# under Xvfb with the accessibility bus on, driven by brannox_driver.py.
# Usage: run_brannox_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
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

ADDR=127.0.0.61
"$BIN/v610sim" --address "$ADDR" --base-port 0 --log "$OUT/requests.log" >"$WORK/sim.out" 2>&1 &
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

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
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

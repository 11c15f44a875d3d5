#!/usr/bin/env bash
# Brannox's QuickView as a person uses it: the simulated datalogger with
# channels 1 to 3 at gain 1, Brannox on a copy of the demo station under Xvfb
# with the accessibility bus on; brannox_quick_driver.py registers, opens
# Status -> QuickView and reads "Seconds of data" as the exchange runs.
# Usage: run_brannox_quick_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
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

# The gain map of the global programming: channels 1-3 gain 1, 4-6 off.
cat >"$WORK/persona" <<PERSONA
global 8 0015
PERSONA

ADDR=127.0.0.64
LOG="$OUT/quick_requests.log"
"$BIN/v610sim" --address "$ADDR" --base-port 0 --persona "$WORK/persona" --log "$LOG" \
  >"$WORK/sim.out" 2>&1 &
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
[quick]
top=200
left=600
INI

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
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

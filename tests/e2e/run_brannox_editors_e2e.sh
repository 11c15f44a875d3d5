#!/usr/bin/env bash
# Brannox edits a record as a person would: the simulated datalogger on a
# loopback address storing what it is sent, Brannox on a copy of the demo
# station under Xvfb with the accessibility bus on, driven by
# brannox_editors_driver.py through Configuration -> Global Setup...; the
# record the simulator stored must carry the typed user tag.
# Usage: run_brannox_editors_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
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

ADDR=127.0.0.62
TAG=424242
mkdir -p "$WORK/records"
printf 'global 16 012C\nglobal 30 0E10\n' >"$WORK/persona"
# A data-port time-out and GPS cold start within the dialog's ranges, so that
# only the typed field changes.
"$BIN/v610sim" --address "$ADDR" --base-port 0 --log "$OUT/editors_requests.log" \
  --record-dump "$WORK/records" --persona "$WORK/persona" \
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
INI

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_editors.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/tests/e2e/brannox_editors_driver.py" 1234 $TAG \
  "$OUT/brannox_global_programming.png" "$OUT/brannox_global_programming_sent.png"

# Exactly one 26 reached the datalogger, and the record it stored holds the tag.
n26="$(grep -v '^#' "$OUT/editors_requests.log" | awk -F'\t' 'NR>1 && $5 == 26' | wc -l)"
[ "$n26" = 1 ] || { echo "expected one 26, saw $n26"; exit 1; }
[ -s "$WORK/records/global.bin" ] || { echo "no global programming record stored"; exit 1; }
stored="$(od -An -tu1 -j32 -N4 "$WORK/records/global.bin" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')"
[ "$stored" = "$TAG" ] || { echo "stored user tag $stored, typed $TAG"; exit 1; }
for f in brannox_global_programming.png brannox_global_programming_sent.png; do
  [ -s "$OUT/$f" ] || { echo "no screenshot $f"; exit 1; }
done
echo "stored user tag: $stored"
echo "screenshots: $OUT/brannox_global_programming.png $OUT/brannox_global_programming_sent.png"
echo "1 passed, 0 failed"

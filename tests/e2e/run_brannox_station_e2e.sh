#!/usr/bin/env bash
# Brannox edits the sensor control lines and the mass recentering as a person
# would: the simulated datalogger on a loopback address storing what it is
# sent, Brannox in expert mode on a copy of the demo station under Xvfb with
# the accessibility bus on, driven by brannox_station_driver.py ("Gur-Lo" on
# sensor A, Apply, OK on the warning, Automatic Recenter..., Apply); the
# records the simulator stored must show it.
# Usage: run_brannox_station_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

ADDR=127.0.0.74
mkdir -p "$WORK/records"
start_sim "$ADDR" --log "$OUT/station_requests.log" --record-dump "$WORK/records"

demo_station "$ADDR" <<INI
v610log=1
INI

"$SRC/tests/e2e/xsession.sh" play 180 "$OUT/brannox_station.out" "$BIN/brannox" -WD="$PROG" -X -- \
  "$SRC/tests/e2e/brannox_station_driver.py" 1234 \
  "$OUT/brannox_sensor_control.png" "$OUT/brannox_recenter.png" "$OUT/brannox_station_sent.png"

# 32-bit and 16-bit big-endian words of a stored record.
word32() { od -An -tu1 -j"$2" -N4 "$WORK/records/$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}'; }
word16() { od -An -tu1 -j"$2" -N2 "$WORK/records/$1" | awk '{print $1*256 + $2}'; }
for r in sensor.bin global.bin recenter.bin; do
  [ -s "$WORK/records/$r" ] || { echo "no $r stored"; exit 1; }
done
# Gur-Lo on sensor A: Centering, Lock, Unlock, Calibrate, all active at 0 V.
lines="$(for at in 0 4 8 12 16; do word32 sensor.bin $at; done | tr '\n' ' ')"
[ "$lines" = "2 7 8 1 0 " ] || { echo "sensor lines stored: $lines"; exit 1; }
# The four active-low lines rest at 5 V: sensor map 0x000F.
map="$(word16 global.bin 26)"
[ "$map" = 15 ] || { echo "sensor map stored: $map"; exit 1; }
# Recentering sensor A drives line 1 to its active 0 V, the others rest;
# sensor B leaves all four at rest.
m1="$(word16 recenter.bin 12)"; m2="$(word16 recenter.bin 28)"
[ "$m1" = 14 ] && [ "$m2" = 15 ] || { echo "recentering maps stored: $m1 $m2"; exit 1; }
codes="$(grep -v '^#' "$OUT/station_requests.log" | awk -F'\t' 'NR>1 && ($5 == 46 || $5 == 26 || $5 == 88 || $5 == 87) {print $5}' | tr '\n' ' ')"
[ "$codes" = "46 26 88 87 " ] || { echo "record commands: $codes"; exit 1; }
for f in brannox_sensor_control.png brannox_recenter.png brannox_station_sent.png; do
  [ -s "$OUT/$f" ] || { echo "no screenshot $f"; exit 1; }
done
echo "sensor lines: $lines; sensor map: $map; recentering maps: $m1 $m2"
echo "screenshots: $OUT/brannox_sensor_control.png $OUT/brannox_recenter.png $OUT/brannox_station_sent.png"
echo "1 passed, 0 failed"

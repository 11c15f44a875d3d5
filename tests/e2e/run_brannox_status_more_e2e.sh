#!/usr/bin/env bash
# Brannox's GPS, satellite, analog, ARP, thread, routing, GPS identification,
# CNP device and digitizer calibration windows (and, with "smu", the SMU window of a factory-mode run on a
# datalogger with feature flags 0x0254 and auxiliary board 32) as a person
# opens them: the simulated datalogger with known blocks, Brannox on a copy
# of the demo station under Xvfb with the accessibility bus on;
# brannox_status_more_driver.py registers and opens every item by its menu
# text.
# Usage: run_brannox_status_more_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR plain|smu
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"; MODE="$4"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

# GPS: latitude 4916.4500N, longitude 12307.2000W, a date that is no date,
# off for 42 minutes. Satellites: number 5 at SNR 22, 7 at the zenith. Misc.
# analog: boom 1 at -64, sensor A not fitted. Thread 1 "Idle". GPS
# identification "Receiver". SMU: -1.5 A at 12.6 V, loads Digi, LDSB and
# Aux1 off. Digitizer calibration: offset -3 on channel 1.
cat >"$WORK/persona" <<PERSONA
status1 0 002A0000
status1 18 0A33312F30322F32303130
status1 48 0A343931362E343530304E
status1 62 0B31323330372E3230303057
status6 0 00020014
status6 4 0005001E005A0016
status6 12 0007005A00000019
status3 0 FFC00044
status3 24 029A
threadnames 0 0449646C65
status4 4 00000001
status4 12 00000000800001000000000000000000
gpsid 0 085265636569766572
status2 8 3138
status2 12 FA24
status2 19 07
digcal 0 FFFFFFFD
PERSONA
ARGS=()
if [ "$MODE" = smu ]; then
  printf 'fixed 26 0254\nfixed 20 0020\n' >>"$WORK/persona"
  ARGS=(-M)
fi

ADDR=127.0.0.64
[ "$MODE" = smu ] && ADDR=127.0.0.65
LOG="$OUT/status_more_${MODE}_requests.log"
start_sim "$ADDR" --persona "$WORK/persona" --log "$LOG"

INTERVAL=5
demo_station "$ADDR" <<INI
[main]
statint=$INTERVAL
[gps]
format=1
INI

SHOT="$OUT/brannox_status_${MODE}.png"
"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_status_${MODE}.out" \
  "$BIN/brannox" -WD="$PROG" "${ARGS[@]}" -- \
  "$SRC/tests/e2e/brannox_status_more_driver.py" 1234 $INTERVAL "$BASE" "$SHOT" "$MODE"

# The simulator answered the routing table requests with reply 170.
awk -F'\t' '$5 == 37 && $9 == 170 {found=1} END {exit !found}' "$LOG" ||
  { echo "no routing table reply in the simulator's log"; exit 1; }
[ -s "$SHOT" ] || { echo "no screenshot"; exit 1; }
grep -A3 -i '^\[gps\]' "$PROG/DEMO/station.ini" | grep -qi 'format=1' ||
  { echo "the GPS format was not kept"; exit 1; }
echo "screenshot: $SHOT"
echo "1 passed, 0 failed"

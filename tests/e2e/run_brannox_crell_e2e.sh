#!/usr/bin/env bash
# Brannox's storage-device, processor and auxiliary windows as a person uses
# them: the simulated datalogger with the run's persona, Brannox on a copy of
# the demo station under Xvfb with the accessibility bus on;
# brannox_crell_driver.py registers and drives the run:
#   crell  "Crell Control..." and "Turn On Crell" (a Crell on serial 1, V610)
#   procs  Aux A/D, Serial Sensor, EnvProc and ACP Status (-M, flags 0x0254,
#          aux board 32)
#   comm   "Recording and Comm." and "Clear Back-Offs" (V615)
# Usage: run_brannox_crell_e2e.sh RUN BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
RUN="$1"; BIN="$2"; SRC="$3"; OUT="$4"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

MODEL=V610
ARGS=()
case "$RUN" in
crell)
  # A Crell on serial 1: its advanced record's crell_ctrl bits, its entry's bit 13.
  printf '%s\n' "adv0 152 0010" "status16 8 2000" >"$WORK/persona" ;;
procs)
  # Four aux A/D samples; a MET3 on serial 1; an environmental processor on
  # serial 1; an ACP with one weather transmitter.
  printf '%s\n' "fixed 26 0254" "fixed 20 0020" \
    "status18 0 0018000000200000000000010000000200000003FFFFFFFC" \
    "status19 0 00240001" "status19 4 0020000300000000000200000002000100018BCD" \
    "status20 60 0203" "status20 64 0002" \
    "status22 0 0102" "status22 21 01" "status22 24 1006000000000000" "status22 70 001C" \
    >"$WORK/persona"
  ARGS=(-M) ;;
comm)
  MODEL=V615
  printf '%s\n' "status16 20 4000" "status16 28 000300" >"$WORK/persona" ;;
*)
  echo "unknown run $RUN"; exit 2 ;;
esac

ADDR=127.0.0.67
LOG="$OUT/crell_${RUN}_requests.log"
start_sim "$ADDR" --model "$MODEL" --persona "$WORK/persona" --log "$LOG"

INTERVAL=5
demo_station "$ADDR" <<INI
v610log=1
[main]
statint=$INTERVAL
INI

SHOT="$OUT/brannox_crell_$RUN.png"
"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_crell_$RUN.out" "$BIN/brannox" \
  -WD="$PROG" "${ARGS[@]}" -- \
  "$SRC/tests/e2e/brannox_crell_driver.py" "$RUN" 1234 $INTERVAL "$LOG" "$SHOT"

[ -s "$SHOT" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $SHOT"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# A Crell66 set up on serial 1 as a person would: the simulated datalogger
# (V610, firmware 400, serial 1 at 19.2K) on a loopback address storing what
# it is sent, Brannox on a copy of the demo station under Xvfb with the
# accessibility bus on, driven by brannox_crell66_driver.py through
# Configuration -> Interfaces..., "Serial 1 Advanced", Crell66, "Unlock",
# "Crell", OK, OK on the speed box and the Interfaces dialog's OK. The
# records the simulator stored must hold the storage device and serial 1 at
# 230.4K, enabled.
# Usage: run_brannox_crell66_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

ADDR=127.0.0.63
mkdir -p "$WORK/records"
# Firmware 400 (0x0190), serial 1 at 19.2K (speed index 5), enabled.
printf 'fixed 28 0190\nphys 32 00050001\n' >"$WORK/persona"
start_sim "$ADDR" --log "$OUT/crell66_requests.log" --record-dump "$WORK/records" --persona "$WORK/persona"

demo_station "$ADDR" <<INI
v610log=1
INI

"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_crell66.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/tests/e2e/brannox_crell66_driver.py" 1234 "$OUT/brannox_crell66_interfaces.png"

hex() { od -An -tx1 -j"$2" -N"$3" "$WORK/records/$1" | tr -d ' \n'; }
[ -s "$WORK/records/adv0.bin" ] || { echo "no advanced record of serial 1 stored"; exit 1; }
[ -s "$WORK/records/phys.bin" ] || { echo "no physical interfaces stored"; exit 1; }
flags="$(hex adv0.bin 152 2)"; word="$(hex adv0.bin 160 4)"; speed="$(hex phys.bin 32 4)"
[ "$flags" = 2bb0 ] || { echo "adv0 flags $flags, expected 2bb0"; exit 1; }
[ "$word" = 0a01000e ] || { echo "adv0 network word $word, expected 0a01000e"; exit 1; }
[ "$speed" = 00090001 ] || { echo "serial 1 speed and flags $speed, expected 00090001"; exit 1; }
# The storage device's option string went before the record, the speed
# before its save.
order="$(grep -v '^#' "$OUT/crell66_requests.log" | awk -F'\t' 'NR>1 {
    if ($5 == 105) last105 = NR; if ($5 == 80 && !first80) first80 = NR
    if ($5 == 21 && !first21) first21 = NR; if ($5 == 25) last25 = NR }
  END { print (last105 && last105 < first80 && first80 < first21 && first21 < last25) ? "ok" : "bad" }')"
[ "$order" = ok ] || { echo "105 sub 5, 80, 21 and 25 not in that order"; exit 1; }
[ -s "$OUT/brannox_crell66_interfaces.png" ] || { echo "no screenshot"; exit 1; }
echo "adv0 flags $flags, network word $word; serial 1 speed/flags $speed"
echo "screenshot: $OUT/brannox_crell66_interfaces.png"
echo "1 passed, 0 failed"

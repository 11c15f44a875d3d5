#!/usr/bin/env bash
# Brannox schedules a window as a person would: the simulated datalogger on a
# loopback address with three schedules of its own, Brannox in expert mode on
# a copy of the demo station under Xvfb with the accessibility bus on, driven
# by brannox_schedules_driver.py through Configuration -> Scheduling...,
# Add, Apply; the schedules the simulator stored must hold the three windows
# it served and the added one, a minute long.
# Usage: run_brannox_schedules_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
source "$SRC/tests/e2e/brannox_run.sh"
e2e_begin

ADDR=127.0.0.63
mkdir -p "$WORK/records"
start_sim "$ADDR" --log "$OUT/schedules_requests.log" --record-dump "$WORK/records" --persona "$SRC/tests/fixtures/personas/schedules.txt"

demo_station "$ADDR" <<INI
v610log=1
INI

"$SRC/tests/e2e/xsession.sh" play 150 "$OUT/brannox_schedules.out" "$BIN/brannox" -WD="$PROG" -X -- \
  "$SRC/tests/e2e/brannox_schedules_driver.py" 1234 \
  "$OUT/brannox_scheduling.png" "$OUT/brannox_scheduling_sent.png"

# One 85 read the schedules and one 84 wrote them back.
count_code() { grep -v '^#' "$OUT/schedules_requests.log" | awk -F'\t' -v c="$1" 'NR>1 && $5 == c' | wc -l; }
[ "$(count_code 85)" = 1 ] || { echo "expected one 85, saw $(count_code 85)"; exit 1; }
[ "$(count_code 84)" = 1 ] || { echo "expected one 84, saw $(count_code 84)"; exit 1; }
REC="$WORK/records/sched.bin"
[ -s "$REC" ] || { echo "no schedules record stored"; exit 1; }
word() { od -An -tu1 -j"$1" -N"$2" "$REC" | awk '{v=0; for (i=1;i<=NF;i++) v=v*256+$i; print v}'; }
count="$(word 2 2)"
[ "$count" = 4 ] || { echo "stored count $count, expected 4"; exit 1; }
# The served windows are kept in their order; the new one is a minute long.
served="$(sed -n 's/^sched 4 //p' "$SRC/tests/fixtures/personas/schedules.txt")"
stored="$(od -An -tx1 -j4 -N24 "$REC" | tr -d ' \n' | tr 'a-f' 'A-F')"
[ "$stored" = "$served" ] || { echo "served windows changed: $stored"; exit 1; }
length=$(( $(word 32 4) - $(word 28 4) ))
[ "$length" = 60 ] || { echo "the added window is $length s long"; exit 1; }
for f in brannox_scheduling.png brannox_scheduling_sent.png; do
  [ -s "$OUT/$f" ] || { echo "no screenshot $f"; exit 1; }
done
echo "stored windows: $count, the added one $length s"
echo "screenshots: $OUT/brannox_scheduling.png $OUT/brannox_scheduling_sent.png"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# A ready Mirva2 program directory for the simulated datalogger: station
# DEMO_1 (data port 1) in the station list, its station.ini with the
# datalogger's serial number, address and base port, its authorization code
# (the simulator's 1001) saved as an operator would have saved it, and a
# small archive allocated as the disk allocation leaves it: 512 empty data
# files of 64 KiB (32 MB) in DEMO_1/DATA.
# Usage: make_mirva2_demo.sh PROGRAM_DIR ADDRESS BASE_PORT
set -euo pipefail
PROG="$1"; ADDR="$2"; BASE="$3"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$PROG/DEMO_1"
printf '[DEMO_1]\r\ndesc=Simulated datalogger, data port 1\r\ndir=DEMO_1\r\nsource=Mirva\r\n[Mirva2_Stations]\r\nname_0=DEMO_1\r\n' \
  >"$PROG/stations.ini"
printf '[comlink]\r\nv610sn=0000061000001234\r\nv610eth=%s\r\nbaseport=%s\r\nv610phy=3\r\nfilemax=65536\r\ntotaldisk=32\r\n' \
  "$ADDR" "$BASE" >"$PROG/DEMO_1/station.ini"
rm -rf "$PROG/DEMO_1/DATA" "$PROG/DEMO_1/IDX"
mkdir -p "$PROG/DEMO_1/DATA" "$PROG/DEMO_1/IDX"
for n in $(seq 1 512); do
  f="$PROG/DEMO_1/DATA/$(printf 'EF%06d' "$n")"
  fallocate -l 65536 "$f" 2>/dev/null || truncate -s 65536 "$f"
done
rm -f "$PROG/auth.ini"
/usr/bin/python3 "$HERE/save_auth_code.py" "$PROG" Logical1 0000061000001234 1001

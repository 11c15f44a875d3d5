#!/usr/bin/env bash
# The real Mirva2 as a person would use it: the simulated datalogger on a
# loopback address advertising a NetServ and a web server port, Mirva2 on an
# empty program directory, under Xvfb with the accessibility bus on, driven
# by mirva2_driver.py. First run: station DEMO_1 made in the station manager
# with its archive allocated, added, its code typed and saved, Start,
# records over NetServ, the web server answering, the
# Clock, Configuration and Misc. Status pages opened by their tabs and read,
# Stop All, Close. Second run on the same directory: "WebServer only:" and
# Start, the file list and a retrieval fetched with curl, the message and
# timing log listings and the configuration records fetched too, Stop, Close.
# Then the archive and the download are read back by libmseed
# (check_mirva2_archive) and compared with the simulator's truth file, and
# the station's own logs in the archive with what the web server listed.
# Usage: run_mirva2_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR [ARCHIVE_CHECKER]
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"; CHECK="${4:-}"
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
{ read -r NETSERV; read -r WEB; } < <(/usr/bin/python3 "$SRC/tests/e2e/free_port.py" 2)
"$BIN/v610sim" --address "$ADDR" --base-port 0 --servers "dp1=$NETSERV,$WEB" \
  --log "$OUT/mirva2_requests.log" --truth "$WORK/truth.txt" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 1 50); do grep -q '^BASE ' "$WORK/sim.out" && break; sleep 0.1; done
BASE="$(sed -n 's/^BASE //p' "$WORK/sim.out")"
[ -n "$BASE" ] || { echo "the simulator did not start"; cat "$WORK/sim.out"; exit 1; }

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
# An empty program directory: the first run makes the station as a person
# would (station manager, its archive allocated, Add Station, the code saved).
PROG="$WORK/prog"
mkdir -p "$PROG"

# One program run in its own session: mirva2 SECONDS DRIVER_ARGS...
mirva2() {
  "$SRC/tests/e2e/xsession.sh" play "$1" --append "$OUT/mirva2.out" "$BIN/mirva2" -WD="$PROG" -- \
    "$SRC/tests/e2e/mirva2_driver.py" "${@:2}"
}
: >"$OUT/mirva2.out"
rm -f "$OUT/mirva2_allocated.txt"
export MIRVA2_E2E_DATA_DIR="$PROG/DEMO_1/DATA"
mirva2 300 create-run "$ADDR" "$BASE" 0000061000001234 1001 \
  "$OUT/mirva2_requests.log" "$NETSERV" "$WEB" "$OUT/mirva2_overview.png" "$OUT"
mirva2 120 web "$WEB" "$OUT"

# The station as the station manager made it, its archive allocated.
grep -q "^source=Mirva" "$PROG/stations.ini" || { echo "DEMO_1 not in the station list"; exit 1; }
grep -qi "^totaldisk=32" "$PROG/DEMO_1/station.ini" || { echo "archive size not written"; exit 1; }
grep -qi "^filemax=65536" "$PROG/DEMO_1/station.ini" || { echo "data file size not written"; exit 1; }
grep -q "^0000061000001234=" "$PROG/auth.ini" || { echo "authorization code not saved"; exit 1; }
for shot in manager v610_dialog parameters; do
  [ -s "$OUT/mirva2_$shot.png" ] || { echo "no screenshot of $shot"; exit 1; }
done
# The simulator saw the registration, the data port opened and the de-registration.
codes="$(grep -v '^#' "$OUT/mirva2_requests.log" | awk -F'\t' 'NR>1 {print $5}' | tr '\n' ' ')"
for c in 16 17 52 11 18; do
  echo " $codes " | grep -q " $c " || { echo "request $c missing"; exit 1; }
done
[ -s "$OUT/mirva2_overview.png" ] || { echo "no screenshot"; exit 1; }
grep -q "^name_0=DEMO_1" "$PROG/stations.ini" || { echo "station list not written back"; exit 1; }
grep -qi "^netserv=$NETSERV" "$PROG/DEMO_1/station.ini" || { echo "NetServ port not written"; exit 1; }
# The archive: the records flushed at Stop into data files, with their index.
ls "$PROG"/DEMO_1/DATA/DT* >/dev/null 2>&1 || { echo "no data file archived"; exit 1; }
ls "$PROG"/DEMO_1/IDX/DI* >/dev/null 2>&1 || { echo "no index file archived"; exit 1; }
echo "archive: $(ls "$PROG"/DEMO_1/DATA/DT* | wc -l) data files of DEMO_1 written"
# Every data file is one of the empty files the Disk Allocation made, renamed
# (same inode), and no file came or went beside them.
ALLOC="$OUT/mirva2_allocated.txt"
[ "$(grep -c ' EF[0-9]*$' "$ALLOC" 2>/dev/null)" = 512 ] || { echo "the allocation did not leave 512 empty files"; exit 1; }
for f in "$PROG"/DEMO_1/DATA/DT*; do
  grep -q "^$(stat -c %i "$f") EF" "$ALLOC" || { echo "$(basename "$f") is not an allocated file"; exit 1; }
done
[ "$(ls "$PROG/DEMO_1/DATA" | wc -l)" = "$(wc -l <"$ALLOC")" ] || { echo "files came or went beside the allocated ones"; exit 1; }
# The station's message log, timing log and configuration records are
# archived as its data is.
for stream in __.LOG __.ACE __.OCF; do
  ls "$PROG"/DEMO_1/DATA/DT*"$stream" >/dev/null 2>&1 || { echo "no data file of $stream"; exit 1; }
  ls "$PROG"/DEMO_1/IDX/DI*"$stream" >/dev/null 2>&1 || { echo "no index file of $stream"; exit 1; }
  echo "archive: $(basename -a "$PROG"/DEMO_1/DATA/DT*"$stream" | tr '\n' ' ')"
done
# The web server: on the advertised port, written back; its file list names
# every data file; the retrieval and the archive agree with the simulator.
grep -qi "^webserv=$WEB" "$PROG/DEMO_1/station.ini" || { echo "web server port not written"; exit 1; }
grep -qi "<html" "$OUT/mirva2_files_running.htm" || { echo "no file list while running"; exit 1; }
for f in "$PROG"/DEMO_1/DATA/DT*; do
  grep -q "$(basename "$f")" "$OUT/mirva2_files.htm" || { echo "$(basename "$f") not listed"; exit 1; }
done
if [ -n "$CHECK" ]; then
  "$CHECK" "$PROG/DEMO_1/DATA" "$PROG/DEMO_1/IDX" 65536 "$WORK/truth.txt" \
    --messages="$OUT/mirva2_messages.xml" --timing="$OUT/mirva2_timing.xml" \
    --config="$OUT/mirva2_config.mseed" "$OUT/mirva2_download.mseed" \
    | tee "$OUT/mirva2_archive_check.txt"
fi
cp "$PROG"/DEMO_1/DATA/DT* "$OUT/" 2>/dev/null || true
echo "screenshot: $OUT/mirva2_overview.png"
echo "data: station DEMO_1's records were served as 512-byte miniSEED on TCP 127.0.0.1:$NETSERV (NetServ)"
echo "      and archived as 4096-byte miniSEED in the station's DATA directory (copies in $OUT)"
echo "web:  station DEMO_1's archive was served on http://127.0.0.1:$WEB/FILES.HTM"
echo "      (retrieval: $OUT/mirva2_download.mseed)"
echo "1 passed, 0 failed"

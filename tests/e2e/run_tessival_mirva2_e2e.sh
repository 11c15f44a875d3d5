#!/usr/bin/env bash
# The suite's main job end to end: the simulated datalogger, the real Mirva2
# acquiring from it into its archive (Start All, records, Stop All), then
# Mirva2 again serving that archive with its web server ("WebServer only:"),
# and Tessival's device view reading the day map, the stream map and an hour
# of every waveform stream from it (tess_device_fetch); each trace's samples
# must equal libmseed's decoding of the archived records of that hour. Then
# the real Tessival, on the same display and accessibility bus, adds the
# device station by Mirva2's web address, opens its day map, picks the first
# hour of 00-HHZ and plots it (screenshot tessival_mirva2_plot.png).
# Usage: run_tessival_mirva2_e2e.sh BIN_DIR FETCH SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; FETCH="$2"; SRC="$3"; OUT="$4"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$SRC/tests/e2e/xsession.sh" check || exit $?

ADDR=127.0.0.64
{ read -r NETSERV; read -r WEB; } < <(/usr/bin/python3 "$SRC/tests/e2e/free_port.py" 2)
"$BIN/v610sim" --address "$ADDR" --base-port 0 --servers "dp1=$NETSERV,$WEB" \
  --log "$WORK/requests.log" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 1 50); do grep -q '^BASE ' "$WORK/sim.out" && break; sleep 0.1; done
BASE="$(sed -n 's/^BASE //p' "$WORK/sim.out")"
[ -n "$BASE" ] || { echo "the simulator did not start"; cat "$WORK/sim.out"; exit 1; }

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
# Mirva2's program directory starts empty: its first run makes DEMO_1 in
# the station manager, adds it and saves its code, then acquires.
PROG="$WORK/prog"
mkdir -p "$PROG"

# Tessival's library: no DataSets, so a device station is its source.
TPROG="$WORK/tessival"
TLIB="$TPROG/E2EDEV"
mkdir -p "$TLIB/DATASETS" "$TLIB/FOURK" "$TLIB/ASL"
cat >"$TPROG/stations.ini" <<INI
[E2EDEV]
desc=End-to-end device library
dir=$TLIB/
source=dialup
INI
cat >"$TLIB/station.ini" <<INI
[directories]
datasets=$TLIB/DATASETS
fourk=$TLIB/FOURK
asldir=$TLIB/ASL
INI
# Tessival plotting the device station, in the session Mirva2 runs in:
# tessival.sh SCREENSHOT WEB_PORT
cat >"$WORK/tessival.sh" <<TESS
#!/usr/bin/env bash
exec "$SRC/tests/e2e/xsession.sh" drive "$OUT/tessival_mirva2_plot.out" "$BIN/tessival" -WD="$TPROG" e2edev -- \\
  "$SRC/tests/e2e/tessival_device_driver.py" "\$1" "\$2" newest 00-HHZ
TESS
chmod +x "$WORK/tessival.sh"

# One Mirva2 run in its own session: mirva2 SECONDS DRIVER ARGS...
mirva2() {
  "$SRC/tests/e2e/xsession.sh" play "$1" --append "$OUT/tessival_mirva2.out" "$BIN/mirva2" -WD="$PROG" -- "${@:2}"
}
: >"$OUT/tessival_mirva2.out"
mirva2 300 "$SRC/tests/e2e/mirva2_driver.py" create-run "$ADDR" "$BASE" 0000061000001234 1001 \
  "$WORK/requests.log" "$NETSERV" "$WEB" "$OUT/tessival_mirva2_acquiring.png" "$WORK"
ls "$PROG"/DEMO_1/DATA/DT* >/dev/null 2>&1 || { echo "no data file archived"; exit 1; }
mirva2 240 "$SRC/tests/e2e/tessival_mirva2_driver.py" "$WEB" "$FETCH" "$PROG/DEMO_1/DATA" \
  "$OUT/tessival_mirva2_fetch.txt" "$WORK/tessival.sh" "$OUT/tessival_mirva2_plot.png"
cat "$OUT/tessival_mirva2_fetch.txt"
[ -s "$OUT/tessival_mirva2_plot.png" ] || { echo "no screenshot of Tessival's plot"; exit 1; }
echo "screenshot: $OUT/tessival_mirva2_plot.png"
mkdir -p "$OUT/tessival_mirva2_archive"
cp "$PROG"/DEMO_1/DATA/DT* "$OUT/tessival_mirva2_archive/" 2>/dev/null || true
echo "Mirva2's web server was http://127.0.0.1:$WEB (orvanta.xml); the archive it served: $OUT/tessival_mirva2_archive"
echo "1 passed, 0 failed"

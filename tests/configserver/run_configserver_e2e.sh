#!/usr/bin/env bash
# Brannox as a person would use it with a configuration server: csrvsim on
# loopback with the fixture's stations, Brannox under Xvfb with the
# accessibility bus on, driven by configserver_driver.py from the station
# manager through the ConfigServer window to a created station.
# Usage: run_configserver_e2e.sh BIN_DIR CSRVSIM TEST_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; CSRVSIM="$2"; SRC="$3"; OUT="$4"
XSESSION="$SRC/../e2e/xsession.sh"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$XSESSION" check || exit $?

rm -f "$OUT/configserver_requests.log"
"$CSRVSIM" --fixture "$SRC/fixtures/stations.txt" --log "$OUT/configserver_requests.log" \
  >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 1 50); do grep -q '^listening ' "$WORK/sim.out" && break; sleep 0.1; done
URL="$(sed -n 's/^listening //p' "$WORK/sim.out")"
[ -n "$URL" ] || { echo "the simulated server did not start"; cat "$WORK/sim.out"; exit 1; }

PROG="$WORK/prog"
mkdir -p "$PROG/OLD"
printf '[OLD]\r\ndesc=Existing\r\ndir=OLD/\r\nsource=v610\r\n' >"$PROG/stations.ini"
printf '[comlink]\r\nv610sn=1\r\n' >"$PROG/OLD/station.ini"
printf '[active]\r\naddress=%s\r\nuser=\r\npass=\r\n' "$URL" >"$PROG/cfgservs.ini"
chmod 600 "$PROG/cfgservs.ini"

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
# The driver leaves Brannox running at the end; the session ends it.
"$XSESSION" play 150 --end "$OUT/brannox_configserver.out" "$BIN/brannox" -WD="$PROG" -- \
  "$SRC/configserver_driver.py" "$OUT/brannox_configserver.png"

grep -q '^GET /overview/list/all HTTP/1.0' "$OUT/configserver_requests.log" || { echo "no list request"; exit 1; }
grep -q '^GET /config/get/station/ABCDE HTTP/1.0' "$OUT/configserver_requests.log" || { echo "no details request"; exit 1; }
grep -q '^\[ABCDE\]' "$PROG/stations.ini" || { echo "station ABCDE not in stations.ini"; cat "$PROG/stations.ini"; exit 1; }
grep -q '^v610phy=3' "$PROG/ABCDE/station.ini" || { echo "v610phy not written"; exit 1; }
grep -q '^baseport=5630' "$PROG/ABCDE/station.ini" || { echo "base port not written"; exit 1; }
[ -s "$OUT/brannox_configserver.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/brannox_configserver.png"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# Brannox as a person would use it with a configuration server: csrvsim on
# loopback with the fixture's stations, Brannox under Xvfb with the
# accessibility bus on, driven by configserver_driver.py from the station
# manager through the ConfigServer window to a created station.
# Usage: run_configserver_e2e.sh BIN_DIR CSRVSIM TEST_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; CSRVSIM="$2"; SRC="$3"; OUT="$4"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

for tool in xvfb-run dbus-run-session import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core missing"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi missing"; exit 77; }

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
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORM
cat >"$WORK/inner.sh" <<INNER
#!/usr/bin/env bash
/usr/libexec/at-spi-bus-launcher --launch-immediately &
BUS=\$!
sleep 1
"$BIN/brannox" -WD="$PROG" >"$OUT/brannox_configserver.out" 2>&1 &
PROG_PID=\$!
/usr/bin/python3 "$SRC/configserver_driver.py" "$OUT/brannox_configserver.png"
RC=\$?
kill \$PROG_PID 2>/dev/null
kill \$BUS 2>/dev/null
exit \$RC
INNER
chmod +x "$WORK/inner.sh"
timeout 150 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$WORK/inner.sh"

grep -q '^GET /overview/list/all HTTP/1.0' "$OUT/configserver_requests.log" || { echo "no list request"; exit 1; }
grep -q '^GET /config/get/station/ABCDE HTTP/1.0' "$OUT/configserver_requests.log" || { echo "no details request"; exit 1; }
grep -q '^\[ABCDE\]' "$PROG/stations.ini" || { echo "station ABCDE not in stations.ini"; cat "$PROG/stations.ini"; exit 1; }
grep -q '^v610phy=3' "$PROG/ABCDE/station.ini" || { echo "v610phy not written"; exit 1; }
grep -q '^baseport=5630' "$PROG/ABCDE/station.ini" || { echo "base port not written"; exit 1; }
[ -s "$OUT/brannox_configserver.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/brannox_configserver.png"
echo "1 passed, 0 failed"

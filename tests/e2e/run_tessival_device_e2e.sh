#!/usr/bin/env bash
# One run of the real Tessival in device mode as a person would use it: a
# storage device (Mirva2's web server serving an archive written by the
# archive writer, tess_device_server) on a free loopback port, the program
# under Xvfb with the accessibility bus on, driven by
# tessival_device_driver.py: add the device station by the server's address,
# open its day map, pick an hour, plot it.
# Usage: run_tessival_device_e2e.sh BIN_DIR DEVICE_SERVER SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SERVER="$2"; SRC="$3"; OUT="$4"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

for tool in xvfb-run dbus-run-session import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core missing"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi missing"; exit 77; }

# The server serves until its standard input closes.
mkfifo "$WORK/server.in"
"$SERVER" <"$WORK/server.in" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
exec 3>"$WORK/server.in"
for _ in $(seq 1 300); do grep -q '^PORT ' "$WORK/server.out" 2>/dev/null && break; sleep 0.1; done
PORT="$(sed -n 's/^PORT //p' "$WORK/server.out")"
[ -n "$PORT" ] || { echo "the device server did not start"; cat "$WORK/server.out"; exit 1; }
echo "device web server: http://127.0.0.1:$PORT"

PROG="$WORK/prog"
LIB="$PROG/E2EDEV"
mkdir -p "$LIB/DATASETS" "$LIB/FOURK" "$LIB/ASL"
cat >"$PROG/stations.ini" <<INI
[E2EDEV]
desc=End-to-end device library
dir=$LIB/
source=dialup
INI
cat >"$LIB/station.ini" <<INI
[directories]
datasets=$LIB/DATASETS
fourk=$LIB/FOURK
asldir=$LIB/ASL
INI

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
mkdir -p "$WORK/nobrowser"
printf '#!/bin/sh\nexit 0\n' >"$WORK/nobrowser/xdg-open"
chmod +x "$WORK/nobrowser/xdg-open"
export PATH="$WORK/nobrowser:$PATH"
unset QT_QPA_PLATFORM
cat >"$WORK/inner.sh" <<INNER
#!/usr/bin/env bash
/usr/libexec/at-spi-bus-launcher --launch-immediately &
BUS=\$!
sleep 1
"$BIN/tessival" -WD="$PROG" e2edev >"$OUT/tessival_device.out" 2>&1 &
PROG_PID=\$!
/usr/bin/python3 "$SRC/tests/e2e/tessival_device_driver.py" "$OUT/tessival_device.png" "$PORT"
RC=\$?
for _ in \$(seq 1 100); do kill -0 \$PROG_PID 2>/dev/null || break; sleep 0.1; done
if kill -0 \$PROG_PID 2>/dev/null; then echo "the program did not exit"; kill \$PROG_PID; RC=6; fi
kill \$BUS 2>/dev/null
exit \$RC
INNER
chmod +x "$WORK/inner.sh"
timeout 170 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$WORK/inner.sh"

[ -s "$OUT/tessival_device.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/tessival_device.png"
echo "1 passed, 0 failed"

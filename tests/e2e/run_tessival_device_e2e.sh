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

"$SRC/tests/e2e/xsession.sh" check || exit $?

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
"$SRC/tests/e2e/xsession.sh" play 170 "$OUT/tessival_device.out" "$BIN/tessival" -WD="$PROG" e2edev -- \
  "$SRC/tests/e2e/tessival_device_driver.py" "$OUT/tessival_device.png" "$PORT"

[ -s "$OUT/tessival_device.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/tessival_device.png"
echo "1 passed, 0 failed"

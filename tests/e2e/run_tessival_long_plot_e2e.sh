#!/usr/bin/env bash
# The real Tessival plots three days of three channels at 200 samples per
# second as a person would ask for them: a station library of three day
# folders written by libmseed, the program under Xvfb with the accessibility
# bus on, driven by tessival_long_plot_driver.py; the screenshot is kept.
# Usage: run_tessival_plot_e2e.sh BIN_DIR LIBRARY_TOOL SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; LIBTOOL="$2"; SRC="$3"; OUT="$4"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

for tool in xvfb-run dbus-run-session import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core missing"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi missing"; exit 77; }

PROG="$WORK/prog"
LIB="$PROG/E2ESTA"
mkdir -p "$LIB/DATA" "$LIB/LOGS" "$LIB/ASL"
"$LIBTOOL" "$LIB/DATA"
cat >"$PROG/stations.ini" <<INI
[E2ESTA_1]
desc=End-to-end station library
dir=$LIB/
source=V610
INI
cat >"$LIB/station.ini" <<INI
[directories]
data=$LIB/DATA
msg=$LIB/LOGS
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
"$BIN/tessival" -WD="$PROG" e2esta_1 >"$OUT/tessival_long_plot.out" 2>&1 &
PROG_PID=\$!
/usr/bin/python3 "$SRC/tests/e2e/tessival_long_plot_driver.py" "$OUT/tessival_long_plot.png"
RC=\$?
for _ in \$(seq 1 100); do kill -0 \$PROG_PID 2>/dev/null || break; sleep 0.1; done
if kill -0 \$PROG_PID 2>/dev/null; then echo "the program did not exit"; kill \$PROG_PID; RC=6; fi
kill \$BUS 2>/dev/null
exit \$RC
INNER
chmod +x "$WORK/inner.sh"
timeout 280 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$WORK/inner.sh"

[ -s "$OUT/tessival_long_plot.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/tessival_long_plot.png"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# One run of the real Tessival as a person would use it: a library whose
# search path holds miniSEED files written by libmseed, the program under Xvfb
# with the accessibility bus on, driven by tessival_driver.py.
# Usage: run_tessival_e2e.sh BIN_DIR FIXTURE_TOOL SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; FIXTURE="$2"; SRC="$3"; OUT="$4"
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
LIB="$PROG/E2ELIB"
DATA="$WORK/miniseed"
mkdir -p "$LIB/DATASETS" "$LIB/FOURK" "$LIB/ASL" "$DATA"
"$FIXTURE" "$DATA" 3 E2E1
cat >"$PROG/stations.ini" <<INI
[DEMO]
dir=DEMO
source=v610
[E2ELIB]
desc=End-to-end library
dir=$LIB/
source=dialup
INI
cat >"$LIB/station.ini" <<INI
[comlink]
v610sn=0000061000001234
[directories]
datasets=$LIB/DATASETS
fourk=$LIB/FOURK
asldir=$LIB/ASL
[source_paths]
path_0=$DATA
INI

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# No browser opens the help page in this run.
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
"$BIN/tessival" -WD="$PROG" e2elib >"$OUT/tessival.out" 2>&1 &
PROG_PID=\$!
/usr/bin/python3 "$SRC/tests/e2e/tessival_driver.py" "$OUT/tessival_datasets.png"
RC=\$?
for _ in \$(seq 1 100); do kill -0 \$PROG_PID 2>/dev/null || break; sleep 0.1; done
if kill -0 \$PROG_PID 2>/dev/null; then echo "the program did not exit"; kill \$PROG_PID; RC=6; fi
kill \$BUS 2>/dev/null
exit \$RC
INNER
chmod +x "$WORK/inner.sh"
timeout 150 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$WORK/inner.sh"

# The DataSet exists, indexes the three files, and the library remembers it.
ls "$LIB/DATASETS"
[ -s "$LIB/DATASETS/E2E100.MSD_1" ] || { echo "no DataSet written"; exit 1; }
grep -q '^file_0=E2E100.MSD_1' "$LIB/station.ini" || { echo "DataSet not kept in station.ini"; exit 1; }
grep -q 'v610sn=0000061000001234' "$LIB/station.ini" || { echo "other keys lost"; exit 1; }
[ -s "$OUT/tessival_datasets.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/tessival_datasets.png"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# Tessival's plots as a person would use them: a station library of day
# folders written by libmseed (LIBRARY_TOOL), the program under Xvfb with the
# accessibility bus on, driven by tessival_<RUN>_driver.py, which keeps the
# screenshot tessival_<RUN>.png. RUN is "plot" (New Plot of a few hours),
# "long_plot" (three days of three channels at 200 sps), "spectrum" (a
# plot's spectrum window), "asl" (a plot's ASL output, whose files are
# checked here), "export" (hours exported to a miniSEED file, compared here
# with the library's records), "camera" (a camera picture, its library tool
# also writing the picture expected on the screen) or "logs" (the log viewers
# over the library's numbered log files, which the tool then writes too, and a
# plot printed with no system printer to the PDF file named in "Setup
# Printer..."; the run passes when the PDF's text holds the plot's OFFSET, MAX
# and MIN and nothing went to the default PDF file, and keeps
# tessival_logs.pdf and its page tessival_logs_page.png); SECONDS bounds the
# run.
# Usage: run_tessival_plot_e2e.sh BIN_DIR LIBRARY_TOOL SOURCE_DIR ARTEFACT_DIR [RUN SECONDS]
set -euo pipefail
BIN="$1"; LIBTOOL="$2"; SRC="$3"; OUT="$4"; RUN="${5:-plot}"; SECONDS_MAX="${6:-170}"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

"$SRC/tests/e2e/xsession.sh" check || exit $?

PROG="$WORK/prog"
LIB="$PROG/E2ESTA"
mkdir -p "$LIB/DATA" "$LIB/LOGS" "$LIB/ASL" "$LIB/FOURK"
EXPECTED="$OUT/tessival_${RUN}_expected.pgm"
DRIVER_ARGS=("$EXPECTED")
if [ "$RUN" = camera ]; then
  "$LIBTOOL" "$LIB/DATA" "$EXPECTED"
elif [ "$RUN" = logs ]; then
  for tool in pdftotext pdftoppm; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing (poppler-utils)"; exit 77; }
  done
  "$LIBTOOL" "$LIB/DATA" "$LIB/LOGS"
  # Whatever printers the machine has, the run sees none.
  export CUPS_SERVER="$WORK/no-cups.sock"
  PDF="$WORK/printed.pdf"
  DRIVER_ARGS=("$PDF")
  rm -f "$OUT/tessival_logs.pdf" "$OUT/tessival_logs_page.png"
else
  "$LIBTOOL" "$LIB/DATA"
fi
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
SHOT="$OUT/tessival_$RUN.png"
rm -f "$SHOT"
"$SRC/tests/e2e/xsession.sh" play "$SECONDS_MAX" "$OUT/tessival_$RUN.out" "$BIN/tessival" -WD="$PROG" e2esta_1 -- \
  "$SRC/tests/e2e/tessival_${RUN}_driver.py" "$SHOT" "${DRIVER_ARGS[@]}"

if [ "$RUN" = logs ]; then
  [ -s "$PDF" ] || { echo "no PDF written"; exit 1; }
  cp "$PDF" "$OUT/tessival_logs.pdf"
  pdftoppm -png -r 60 -singlefile "$PDF" "$OUT/tessival_logs_page"
  TEXT="$(pdftotext -layout "$PDF" -)"
  for word in OFFSET= MAX= MIN=; do
    grep -q -- "$word" <<<"$TEXT" || { echo "the PDF lacks $word"; exit 1; }
  done
  grep -m1 -- "OFFSET=" <<<"$TEXT"
  [ ! -e "$PROG/tessival.pdf" ] || { echo "the plot went to the default PDF file"; exit 1; }
  [ -s "$OUT/tessival_logs_page.png" ] || { echo "no page image"; exit 1; }
  echo "page: $OUT/tessival_logs_page.png"
fi
[ -s "$SHOT" ] || { echo "no screenshot"; exit 1; }
if [ "$RUN" = export ]; then
  # The records read, in order: the grid's active cell (the first row's
  # first hour, 00-HHZ's hour 00) counts as picked, so HHZ's hour 00 whole,
  # then LHZ's hours 00 and 01 whole; the reader may go on into the next
  # hour's records to end a trace, and those are written too.
  python3 - "$LIB/FOURK/e2e.msd" "$LIB/DATA/D240307" <<'PY'
import sys
out, day = sys.argv[1], sys.argv[2]
def hour(h, suffix):
    return open("%s/C37%d00%s" % (day, h, suffix), "rb").read()
got = open(out, "rb").read()
hhz, lhz = hour(0, "00.HHZ"), hour(0, "00.LHZ") + hour(1, "00.LHZ")
library = hhz + hour(1, "00.HHZ") + lhz + hour(2, "00.LHZ")
known = {library[k:k + 512] for k in range(0, len(library), 512)}
records = [got[k:k + 512] for k in range(0, len(got), 512)]
ok = (got.startswith(hhz) and got.find(lhz) > 0 and got.find(lhz) >= len(hhz)
      and len(got) % 512 == 0 and all(r in known for r in records))
print("export: %d records, HHZ hour 00 first, LHZ hours 00-01 %s" %
      (len(records), "after it" if got.find(lhz) >= len(hhz) else "missing"))
sys.exit(0 if ok else 1)
PY
fi
if [ "$RUN" = asl ]; then
  # One data file per trace, each with its header line of the stream.
  for stream in 00-HHZ 00-LHZ; do
    f=$(ls "$LIB/ASL/"*_e2e."$stream" 2>/dev/null | head -1)
    [ -n "$f" ] || { echo "no ASL file of $stream"; ls -l "$LIB/ASL"; exit 1; }
    head -1 "$f" | grep -q " $stream " || { echo "no header in $f"; head -2 "$f"; exit 1; }
    [ "$(wc -l <"$f")" -gt 1 ] || { echo "no samples in $f"; exit 1; }
    echo "ASL file: $(basename "$f"): $(head -1 "$f" | tr -d '\r')"
  done
fi
echo "screenshot: $SHOT"
echo "1 passed, 0 failed"

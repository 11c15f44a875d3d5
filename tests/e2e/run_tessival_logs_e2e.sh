#!/usr/bin/env bash
# Tessival's log viewers and printing as a person would use them: a station
# library whose day folder and numbered log files libmseed wrote
# (LIBRARY_TOOL), the program under Xvfb with the accessibility bus on and no
# system printer, driven by tessival_logs_driver.py. The run passes when the
# driver does (each viewer's lines, Highlight & Find's Find First, a plot
# printed to the PDF file named in "Setup Printer..."), the PDF's text holds
# the plot's OFFSET, MAX and MIN and nothing went to the default PDF file.
# Kept in ARTEFACT_DIR: the screenshot tessival_logs.png, the PDF
# tessival_logs.pdf and its page as tessival_logs_page.png.
# Usage: run_tessival_logs_e2e.sh BIN_DIR LIBRARY_TOOL SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; LIBTOOL="$2"; SRC="$3"; OUT="$4"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

"$SRC/tests/e2e/xsession.sh" check || exit $?
for tool in pdftotext pdftoppm; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing (poppler-utils)"; exit 77; }
done

PROG="$WORK/prog"
LIB="$PROG/E2ESTA"
mkdir -p "$LIB/DATA" "$LIB/LOGS" "$LIB/ASL"
"$LIBTOOL" "$LIB/DATA" "$LIB/LOGS"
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
# Whatever printers the machine has, the run sees none.
export CUPS_SERVER="$WORK/no-cups.sock"
PDF="$WORK/printed.pdf"
SHOT="$OUT/tessival_logs.png"
rm -f "$SHOT" "$OUT/tessival_logs.pdf" "$OUT/tessival_logs_page.png"
"$SRC/tests/e2e/xsession.sh" play 240 "$OUT/tessival_logs.out" "$BIN/tessival" -WD="$PROG" e2esta_1 -- \
  "$SRC/tests/e2e/tessival_logs_driver.py" "$SHOT" "$PDF"

[ -s "$PDF" ] || { echo "no PDF written"; exit 1; }
cp "$PDF" "$OUT/tessival_logs.pdf"
pdftoppm -png -r 60 -singlefile "$PDF" "$OUT/tessival_logs_page"
TEXT="$(pdftotext -layout "$PDF" -)"
for word in OFFSET= MAX= MIN=; do
  grep -q -- "$word" <<<"$TEXT" || { echo "the PDF lacks $word"; exit 1; }
done
grep -m1 -- "OFFSET=" <<<"$TEXT"
[ ! -e "$PROG/tessival.pdf" ] || { echo "the plot went to the default PDF file"; exit 1; }
[ -s "$SHOT" ] || { echo "no screenshot"; exit 1; }
[ -s "$OUT/tessival_logs_page.png" ] || { echo "no page image"; exit 1; }
echo "screenshots: $SHOT $OUT/tessival_logs_page.png"
echo "1 passed, 0 failed"

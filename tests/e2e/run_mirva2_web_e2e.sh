#!/usr/bin/env bash
# Mirva2's web listings of a live station: the simulated datalogger with the
# token image pages.bin (a threshold detector on the vertical 100-sps queue)
# plays a clock quality change and a sine calibration at set moments; Mirva2
# acquires from it (Start All under Xvfb, mirva2_web_driver.py), then curl
# from 127.0.0.1 flushes the archive through FLUSH.HTM and fetches the
# message, timing, detection and calibration listings and the logs as XML.
# Checked: every XML answer parses; MESS lists the station's messages; TIMI
# the "Valid Timemark" of the first clock report and one at or after the
# simulator's logged clock quality change, while the station runs; DETE the
# detector's picks; CALI a sine calibration;
# and every page a browser reaches from "/" answers 200 with complete HTML,
# SAT.PNG a valid PNG. The persona gives the datalogger three satellites:
# STATUS.HTM lists the two strong enough to use, in the persona's order, and
# SAT.PNG (decoded here by python's zlib) draws their discs and not the third.
# Usage: run_mirva2_web_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3/mirva2_web"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$SRC/tests/e2e/xsession.sh" check || exit $?
command -v curl >/dev/null || { echo "SKIP: curl missing"; exit 77; }

mkdir -p "$WORK/tokens"
/usr/bin/python3 "$SRC/tests/fixtures/tokens/make_tokens.py" --out "$WORK/tokens" >/dev/null
ADDR=127.0.0.66
WEB="$(/usr/bin/python3 "$SRC/tests/e2e/free_port.py")"
CLOCK_AT=60; CAL_AT=90
# Satellite status: count, then number, elevation, azimuth and SNR of each;
# the analog status's positive supply (1250: 12.50 V, the Misc. Status page).
cat >"$WORK/persona" <<'PERSONA'
status6 0 0003
status6 4 0005005A0000002D000C002D005A001E0014000A00C80018
status3 12 04E2
PERSONA
"$BIN/v610sim" --address "$ADDR" --base-port 0 --tokens "dp1=$WORK/tokens/pages.bin" \
  --persona "$WORK/persona" \
  --at "$CLOCK_AT:clock=0x40" --at "$CAL_AT:cal=0,-1,60,1,0,10,RESISTIVE" \
  --log "$OUT/requests.log" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 1 50); do grep -q '^BASE ' "$WORK/sim.out" && break; sleep 0.1; done
BASE="$(sed -n 's/^BASE //p' "$WORK/sim.out")"
[ -n "$BASE" ] || { echo "the simulator did not start"; cat "$WORK/sim.out"; exit 1; }

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
PROG="$WORK/prog"
: >"$OUT/mirva2.out"
"$SRC/tests/e2e/make_listed_station.sh" "$BIN" "$SRC" "$PROG" "$ADDR" "$BASE" "$OUT/mirva2.out" "$WORK"
# pages.bin advertises no web port: the station's own one serves.
/usr/bin/python3 - "$PROG/DEMO_1/station.ini" "$WEB" <<'PY'
import sys
path, port = sys.argv[1:3]
text = open(path, newline="").read()
lines = [l for l in text.split("\r\n") if not l.lower().startswith(("webportall=", "webport="))]
at = next(i for i, l in enumerate(lines) if l.strip().lower() == "[comlink]") + 1
lines[at:at] = ["webportall=1", "webport=" + port]
open(path, "w", newline="").write("\r\n".join(lines))
PY
"$SRC/tests/e2e/xsession.sh" play 420 --append "$OUT/mirva2.out" "$BIN/mirva2" -WD="$PROG" -- \
  "$SRC/tests/e2e/mirva2_web_driver.py" "$OUT/requests.log" "$WEB" "$OUT"

(cd "$PROG/DEMO_1" && ls DATA IDX | grep -v '^EF') >"$OUT/archive_files.txt" || true

/usr/bin/python3 - "$OUT" "$SRC" <<'PY'
import os, re, sys
import xml.etree.ElementTree as ET
out = sys.argv[1]
sys.path.insert(0, os.path.join(sys.argv[2], "tests", "e2e"))
from mirva2_web_driver import timemarks_since
fail = []
def page(name):
    with open(os.path.join(out, name), encoding="latin-1") as f:
        return f.read()
def pre_lines(text):
    m = re.search(r"<PRE>\r?\n(.*?)</PRE>", text, re.S)
    return [] if m is None else [l for l in m.group(1).splitlines() if l.strip()]
for name in ("web_msg.xml", "web_tim.xml"):
    try:
        ET.fromstring(page(name).encode("latin-1"))
        print(name, "parses")
    except ET.ParseError as e:
        fail.append("%s does not parse: %s" % (name, e))
if "Data has been flushed to disk" not in page("web_flush.htm"):
    fail.append("FLUSH.HTM did not flush")
mess = pre_lines(page("web_mess.htm"))
print("MESS: %d lines" % len(mess))
if not mess:
    fail.append("MESS lists no message")
timi = [l for l in pre_lines(page("web_timi.htm")) if "Valid Timemark" in l]
print("TIMI: %d valid timemarks" % len(timi))
for l in timi:
    print("  " + l)
# The datalogger time of the clock quality change, as the simulator logged it:
# the clock's first report before it, and the mark the change made (its data
# second may carry a time up to a second before the change was logged).
clock = float(open(os.path.join(out, "clock_change.txt")).read())
timi_page = page("web_timi.htm")
since = timemarks_since(timi_page, clock)
if len(timemarks_since(timi_page, None)) <= len(since):
    fail.append("TIMI lists no Valid Timemark from before the clock change")
if not since:
    fail.append("TIMI lists no Valid Timemark from the clock change at %.3f on" % clock)
dete = page("web_dete.htm")
picks = pre_lines(dete)
print("DETE: %d lines" % len(picks))
for l in picks[:5]:
    print("  " + l)
# The signal's steps of 2^27 cross the detector's thresholds of +-20,000.
if not any(":TH1 " in l for l in picks):
    fail.append("DETE lists no pick of the detector TH1")
cali = [l for l in pre_lines(page("web_cali.htm")) if "Sine Cal" in l]
print("CALI: %d sine calibrations" % len(cali))
for l in cali:
    print("  " + l)
if not cali:
    fail.append("CALI lists no sine calibration")
# The pages as a browser follows them from "/" (web_crawl.py).
crawl = os.path.join(out, "crawl_failures.txt")
if not os.path.exists(crawl):
    fail.append("the pages were not followed from /")
else:
    for line in open(crawl):
        fail.append("page: " + line.strip())
    print("pages followed from /: %d kept in %s" % (len(os.listdir(os.path.join(out, "crawl"))), os.path.join(out, "crawl")))
# The satellites of the persona: the two with an SNR of 25 or more are used.
status = page("web_status.htm")
rows = re.findall(r"<TR><TH ALIGN=MIDDLE>(-?\d+)</TH><TH ALIGN=MIDDLE>(-?\d+)</TH>"
                  r"<TH ALIGN=MIDDLE>(-?\d+)</TH><TH ALIGN=MIDDLE>(-?\d+)</TH></TR>", status)
print("STATUS satellites:", rows)
if rows != [("5", "90", "0", "45"), ("12", "45", "90", "30")]:
    fail.append("STATUS.HTM lists %r, not satellites 5 and 12 of the persona" % (rows,))
import struct, zlib
png = open(os.path.join(out, "web_sat.png"), "rb").read()
pixels = None
if png[:8] == b"\x89PNG\r\n\x1a\n":
    at, idat = 8, b""
    while at + 8 <= len(png):
        n, kind = struct.unpack(">I4s", png[at:at + 8])
        if kind == b"IDAT":
            idat += png[at + 8:at + 8 + n]
        at += 12 + n
    try:
        raw = zlib.decompress(idat)
        if len(raw) == 176 * 23:
            pixels = raw
    except zlib.error:
        pass
if pixels is None:
    fail.append("SAT.PNG is not a 176 x 176 one-bit map")
else:
    def white(x, y):
        return (pixels[y * 23 + 1 + x // 8] >> (7 - x % 8)) & 1 == 1
    # Elevation 90 with SNR 45: a disc of radius 5 at the centre; elevation
    # 45, azimuth 90 with SNR 30: radius 2 at (133, 88); SNR 24 at elevation
    # 10, azimuth 200 is not drawn at (61, 163).
    for what, (x, y), want in (("centre disc", (88, 88), True), ("its edge", (93, 88), True),
                               ("outside it", (95, 88), False), ("east disc", (133, 88), True),
                               ("east disc edge", (135, 88), True), ("weak satellite", (61, 163), False),
                               ("horizon", (88, 1), True)):
        if white(x, y) != want:
            fail.append("SAT.PNG %s at (%d, %d) is %s" % (what, x, y, "white" if white(x, y) else "black"))
for f in fail:
    print("FAIL:", f)
sys.exit(1 if fail else 0)
PY
echo "1 passed, 0 failed"

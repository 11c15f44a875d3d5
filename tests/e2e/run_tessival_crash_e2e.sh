#!/usr/bin/env bash
# A crash of Mirva2 seen from Tessival: the simulated datalogger on
# 127.0.0.65, the real Mirva2 under Xvfb with its station DEMO_1: Start All,
# data acknowledged, kill -9, the program started again, Start All, data
# acknowledged again, Stop All and Close. Then Mirva2 with "WebServer only:"
# and the real Tessival in device mode on its web address plotting every hour
# of 00-HHZ and 10-FHZ of the newest day, "Show Record Times" on.
#
# The run passes when what Tessival reports shows no gap: its message list
# holds no gap finding ("Possible Gap detected", "Gap between events", a gap
# mark's "filltime") and each stream's record times run on without a break
# from before the kill to after it; and when check_mirva2_archive (libmseed) finds every
# stream of the archive consecutive, equal to the simulator's truth and
# covering the whole span the datalogger gave up, the kill inside it.
# Usage: run_tessival_crash_e2e.sh BIN_DIR TESSIVAL SOURCE_DIR ARTEFACT_DIR CHECKER
set -euo pipefail
BIN="$1"; TESS="$2"; SRC="$3"; OUT="$4"; CHECK="$5"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
SIM_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$SRC/tests/e2e/xsession.sh" check || exit $?

ADDR=127.0.0.65
{ read -r NETSERV; read -r WEB; } < <(/usr/bin/python3 "$SRC/tests/e2e/free_port.py" 2)
LOG="$OUT/crash_requests.log"
"$BIN/v610sim" --address "$ADDR" --base-port 0 --servers "dp1=$NETSERV,$WEB" \
  --log "$LOG" --data-log "$WORK/data.log" --truth "$WORK/truth.txt" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 1 50); do grep -q '^BASE ' "$WORK/sim.out" && break; sleep 0.1; done
BASE="$(sed -n 's/^BASE //p' "$WORK/sim.out")"
[ -n "$BASE" ] || { echo "the simulator did not start"; cat "$WORK/sim.out"; exit 1; }

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
PROG="$WORK/prog"
: >"$OUT/crash_mirva2.out"
"$SRC/tests/e2e/make_listed_station.sh" "$BIN" "$SRC" "$PROG" "$ADDR" "$BASE" "$OUT/crash_mirva2.out" "$WORK"

# Tessival's library: no DataSets, so a device station is its source; the
# record times and gap marks go to its message list.
TPROG="$WORK/tessival"
TLIB="$TPROG/E2EDEV"
mkdir -p "$TLIB/DATASETS" "$TLIB/FOURK" "$TLIB/ASL"
printf '[E2EDEV]\ndesc=End-to-end device library\ndir=%s/\nsource=dialup\n' "$TLIB" >"$TPROG/stations.ini"
printf '[directories]\ndatasets=%s/DATASETS\nfourk=%s/FOURK\nasldir=%s/ASL\n[retrieve]\nshowtime=T\n' \
  "$TLIB" "$TLIB" "$TLIB" >"$TLIB/station.ini"

# The crash, in one session: each start and the kill go to the events file.
EVENTS="$OUT/crash_events.txt"
: >"$EVENTS"; : >"$OUT/crash_driver.out"
cat >"$WORK/crash.sh" <<INNER
#!/usr/bin/env bash
set -u
start_program() {
  "$BIN/mirva2" -WD="$PROG" >>"$OUT/crash_mirva2.out" 2>&1 &
  PID=\$!
  echo "start \$(date +%s.%N)" >>"$EVENTS"
  /usr/bin/python3 "$SRC/tests/e2e/mirva2_driver.py" --start-all >>"$OUT/crash_driver.out" 2>&1 &&
    /usr/bin/python3 "$SRC/tests/e2e/wait_acknowledged.py" "$LOG" "\$(tail -1 "$EVENTS" | cut -d' ' -f2)" 10 90
}
start_program || { echo "no data acknowledged after Start All"; kill \$PID; exit 1; }
kill -9 \$PID
wait \$PID 2>/dev/null
echo "kill \$(date +%s.%N)" >>"$EVENTS"
start_program || { echo "no data acknowledged after the restart"; kill \$PID; exit 1; }
/usr/bin/python3 "$SRC/tests/e2e/mirva2_driver.py" --stop-all >>"$OUT/crash_driver.out" 2>&1
RC=\$?
for _ in \$(seq 1 100); do kill -0 \$PID 2>/dev/null || break; sleep 0.1; done
if kill -0 \$PID 2>/dev/null; then echo "the program did not exit"; kill \$PID; RC=6; fi
exit \$RC
INNER
chmod +x "$WORK/crash.sh"
"$SRC/tests/e2e/xsession.sh" run 300 "$WORK/crash.sh"
ls "$PROG"/DEMO_1/DATA/DT* >/dev/null 2>&1 || { echo "no data file archived"; exit 1; }

# Tessival plotting the station's hours, in the session Mirva2 serves them in:
# tessival.sh SCREENSHOT WEB_PORT
cat >"$WORK/tessival.sh" <<TESS
#!/usr/bin/env bash
exec "$SRC/tests/e2e/xsession.sh" drive "$OUT/crash_tessival.out" "$TESS" -WD="$TPROG" e2edev -- \\
  "$SRC/tests/e2e/tessival_crash_driver.py" "\$1" "\$2" 00-HHZ,10-FHZ "$OUT/crash_tessival_messages.txt"
TESS
chmod +x "$WORK/tessival.sh"
"$SRC/tests/e2e/xsession.sh" play 200 --append "$OUT/crash_mirva2.out" "$BIN/mirva2" -WD="$PROG" -- \
  "$SRC/tests/e2e/tessival_mirva2_driver.py" "$WEB" - "$PROG/DEMO_1/DATA" "$WORK/web" \
  "$WORK/tessival.sh" "$OUT/tessival_crash_plot.png"
[ -s "$OUT/tessival_crash_plot.png" ] || { echo "no screenshot of Tessival's plot"; exit 1; }
echo "screenshot: $OUT/tessival_crash_plot.png"

KILL="$(sed -n 's/^kill //p' "$EVENTS")"
# The span the datalogger gave up: from the first data record it sent to the
# end of the newest one acknowledged.
COVER="$(/usr/bin/python3 "$SRC/tests/e2e/acked_span.py" "$LOG" "$WORK/data.log" "$WORK/truth.txt")"
[ -n "$COVER" ] || { echo "no data given up"; exit 1; }
fail=0
# What Tessival reports: no gap, and record times that run on over the whole
# span given up, the kill inside it.
/usr/bin/python3 - "$OUT/crash_tessival_messages.txt" "$KILL" "$COVER" <<'PY' || fail=1
import calendar, re, sys, time
lines = open(sys.argv[1]).read().splitlines()
kill = float(sys.argv[2])
given = [946684800 + float(t) for t in sys.argv[3].split("=")[1].split(",")]
if not given[0] < kill < given[1]:
    print("the kill at %.1f is not inside the span given up, %.1f to %.1f" % (kill, given[0], given[1]))
    sys.exit(1)
gaps = [l for l in lines if "Possible Gap" in l or "Gap between events" in l or "filltime(ms)=" in l]
for l in gaps[:10]:
    print("Tessival reports a gap:", l)
stamp = r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{6})"
def seconds(m, k):
    whole = calendar.timegm(time.strptime(m.group(k), "%Y-%m-%d %H:%M:%S"))
    return whole + int(m.group(k + 1)) / 1e6
# Each stream's records follow the line that names the stream decompressed.
blocks, stream = {}, None
for l in lines:
    m = re.match(r"Decompressing (\S+)", l)
    if m:
        stream = m.group(1)
    m = re.search(r"Data block .* from " + stamp + " to " + stamp, l)
    if m and stream:
        blocks.setdefault(stream, set()).add((seconds(m, 1), seconds(m, 3)))
ok = not gaps
if sorted(blocks) != ["00-HHZ", "10-FHZ"]:
    print("Tessival listed record times of", sorted(blocks))
    ok = False
for stream, spans in sorted(blocks.items()):
    spans = sorted(spans)
    breaks = [(a[1], b[0]) for a, b in zip(spans, spans[1:]) if abs(b[0] - a[1]) > 0.002]
    for end, start in breaks[:10]:
        print("Tessival's records of %s break between %.6f and %.6f" % (stream, end, start))
    if breaks:
        ok = False
    elif spans[0][0] > given[0] + 0.002 or spans[-1][1] < given[1] - 0.002:
        print("Tessival's records of %s (%.1f to %.1f) do not cover the span given up (%.1f to %.1f)"
              % (stream, spans[0][0], spans[-1][1], given[0], given[1]))
        ok = False
    else:
        print("Tessival: %d records of %s from %s to %s, %.0f s before and %.0f s after the kill, no gap"
              % (len(spans), stream, time.strftime("%H:%M:%S", time.gmtime(spans[0][0])),
                 time.strftime("%H:%M:%S", time.gmtime(spans[-1][1])), kill - spans[0][0],
                 spans[-1][1] - kill))
sys.exit(0 if ok else 1)
PY

# The independent reader: libmseed over the archive against the truth.
if ! "$CHECK" "$PROG/DEMO_1/DATA" "$PROG/DEMO_1/IDX" 65536 "$WORK/truth.txt" "$COVER" \
    >"$OUT/crash_check.txt" 2>&1; then
  echo "the archive does not hold the truth exactly once across the kill:"
  grep FAULT "$OUT/crash_check.txt" | head -20
  fail=1
else
  echo "libmseed: every archived stream consecutive and equal to the truth over $COVER"
fi
if [ "$fail" != 0 ]; then
  rm -rf "$OUT/crash_program"
  cp -r "$PROG" "$OUT/crash_program"
  cp "$WORK/truth.txt" "$WORK/data.log" "$OUT/crash_program/"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"

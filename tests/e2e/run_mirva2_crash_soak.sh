#!/usr/bin/env bash
# Crash soak of the real Mirva2: N stations against N simulated dataloggers
# (each on its own loopback address with its own serial number), Start All,
# then kill -9 at random moments, each followed by a restart and Start All;
# at the end Stop All and Close. Afterwards:
#  - every station's archive is read back by libmseed (check_mirva2_archive)
#    against its simulator's truth: each stream's records consecutive and
#    equal to the truth, so no sample is missing, doubled or wrong;
#  - no simulator refused a registration (162 to 16 or 17, "Port in Use")
#    after a restart;
#  - for each restart the time until the station's datalogger saw the new
#    session's first data acknowledgement is printed: what it acknowledges
#    is on the disk (in the station's packet journal) by then.
# Usage: run_mirva2_crash_soak.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR CHECKER STATIONS KILLS SECONDS [SEED]
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"; CHECK="$4"; N="$5"; KILLS="$6"; SECONDS_TOTAL="$7"; SEED="${8:-1}"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
SIM_PIDS=()
cleanup() {
  for p in "${SIM_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core missing"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi missing"; exit 77; }

export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
PROG="$WORK/prog"
mkdir -p "$PROG"
: >"$PROG/stations.ini"
names=()
for i in $(seq 1 "$N"); do
  name="$(printf 'S%02d_1' "$i")"
  names+=("$name")
  addr="127.0.0.$((80 + i))"
  serial="$(printf '00000610%08X' $((0x1234 + i)))"
  "$BIN/v610sim" --address "$addr" --base-port 0 --serial "$serial" \
    --log "$OUT/soak_requests_$name.log" --data-log "$WORK/data_$name.log" --truth "$WORK/truth_$name.txt" >"$WORK/sim_$name.out" 2>&1 &
  SIM_PIDS+=($!)
  for _ in $(seq 1 50); do grep -q '^BASE ' "$WORK/sim_$name.out" && break; sleep 0.1; done
  base="$(sed -n 's/^BASE //p' "$WORK/sim_$name.out")"
  [ -n "$base" ] || { echo "simulator $i did not start"; cat "$WORK/sim_$name.out"; exit 1; }
  mkdir -p "$PROG/$name/DATA" "$PROG/$name/IDX"
  printf '[%s]\r\ndir=%s\r\nsource=Mirva\r\n' "$name" "$name" >>"$PROG/stations.ini"
  # Every second station flushes its archive each minute, so the journal
  # is also cut back during the run; the others keep the default interval.
  flush=10; [ $((i % 2)) = 0 ] && flush=1
  # The archive "Allocate Disk" makes of 32 MB (512 files of 64 KiB), and the
  # data file size it leaves in station.ini.
  "$BIN/allocate_mirva2_archive" "$PROG/$name/DATA" "$PROG/$name/IDX" 32 >"$WORK/alloc_$name.out"
  FILEMAX="$(sed -n 's/^FILEMAX //p' "$WORK/alloc_$name.out")"
  printf '[comlink]\r\nv610sn=%s\r\nv610eth=%s\r\nbaseport=%s\r\nv610phy=3\r\nfilemax=%s\r\ntotaldisk=32\r\nflush=%s\r\n' \
    "$serial" "$addr" "$base" "$FILEMAX" "$flush" >"$PROG/$name/station.ini"
  /usr/bin/python3 "$SRC/tests/e2e/save_auth_code.py" "$PROG" Logical1 "$serial" 1001 >/dev/null
done
{
  printf '[Mirva2_Stations]\r\n'
  for i in $(seq 1 "$N"); do printf 'name_%d=%s\r\n' $((i - 1)) "${names[$((i - 1))]}"; done
} >>"$PROG/stations.ini"

# The kill moments: KILLS random points in the first 80% of the run.
KILL_AT="$(/usr/bin/python3 -c "
import random; random.seed($SEED)
print(' '.join('%.1f' % t for t in sorted(random.uniform(0.1, 0.8) * $SECONDS_TOTAL for _ in range($KILLS))))")"
echo "soak: $N stations, kills at $KILL_AT s of $SECONDS_TOTAL s"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORM
cat >"$WORK/inner.sh" <<INNER
#!/usr/bin/env bash
/usr/libexec/at-spi-bus-launcher --launch-immediately &
BUS=\$!
sleep 1
t0=\$(date +%s.%N)
start_program() {
  "$BIN/mirva2" -WD="$PROG" >>"$OUT/soak_mirva2.out" 2>&1 &
  PID=\$!
  echo "start \$(date +%s.%N)" >>"$WORK/events"
  /usr/bin/python3 "$SRC/tests/e2e/mirva2_driver.py" --start-all >>"$OUT/soak_driver.out" 2>&1 || echo "start-all failed" >>"$WORK/events"
}
start_program
for k in $KILL_AT; do
  now=\$(date +%s.%N)
  sleep "\$(/usr/bin/python3 -c "print(max(0.0, \$t0 + \$k - \$now))")"
  kill -9 \$PID
  wait \$PID 2>/dev/null
  echo "kill \$(date +%s.%N)" >>"$WORK/events"
  start_program
done
now=\$(date +%s.%N)
sleep "\$(/usr/bin/python3 -c "print(max(0.0, \$t0 + $SECONDS_TOTAL - \$now))")"
/usr/bin/python3 "$SRC/tests/e2e/mirva2_driver.py" --stop-all >>"$OUT/soak_driver.out" 2>&1
RC=\$?
for _ in \$(seq 1 100); do kill -0 \$PID 2>/dev/null || break; sleep 0.1; done
if kill -0 \$PID 2>/dev/null; then echo "the program did not exit"; kill \$PID; RC=6; fi
kill \$BUS 2>/dev/null
exit \$RC
INNER
chmod +x "$WORK/inner.sh"
: >"$OUT/soak_mirva2.out"; : >"$OUT/soak_driver.out"; : >"$WORK/events"
timeout $((SECONDS_TOTAL + 240)) xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$WORK/inner.sh"
cp "$WORK/events" "$OUT/soak_events.txt"
if grep -q "start-all failed" "$WORK/events"; then echo "Start All could not be pressed"; exit 1; fi

fail=0
for name in "${names[@]}"; do
  log="$OUT/soak_requests_$name.log"
  /usr/bin/python3 - "$log" "$WORK/events" "$name" <<'PY' || fail=1
import sys
log, events, name = sys.argv[1:4]
epoch2000 = 946684800.0
starts = [float(l.split()[1]) - epoch2000 for l in open(events) if l.startswith("start ")]
rows = []
for line in open(log):
    if line.startswith("#"):
        continue
    f = line.rstrip("\n").split("\t")
    try:
        rows.append((float(f[0]), int(f[4]), f[8]))
    except (ValueError, IndexError):
        continue
refused = [r for r in rows if r[1] in (16, 17) and r[2].startswith("162")]
ok = True
if refused:
    print("%s: %d registration requests refused (162), first at %.1f" % (name, len(refused), refused[0][0]))
    ok = False
for i, s in enumerate(starts):
    end = starts[i + 1] if i + 1 < len(starts) else float("inf")
    acks = [r[0] for r in rows if r[1] == 10 and s <= r[0] < end]
    label = "start" if i == 0 else "restart %d" % i
    if acks:
        print("%s: %s: first data acknowledged (on the disk) %.1f s after the program started" % (name, label, acks[0] - s))
    else:
        print("%s: %s: no data acknowledged before the next kill" % (name, label))
        if i + 1 == len(starts):
            ok = False
sys.exit(0 if ok else 1)
PY
  # The span the datalogger gave up: from the first data record it sent to
  # the end of the newest one Mirva2 acknowledged.
  cover="$(/usr/bin/python3 "$SRC/tests/e2e/acked_span.py" "$log" "$WORK/data_$name.log" "$WORK/truth_$name.txt")"
  [ -n "$cover" ] || { echo "$name: no data given up"; fail=1; continue; }
  if ! "$CHECK" "$PROG/$name/DATA" "$PROG/$name/IDX" "$FILEMAX" "$WORK/truth_$name.txt" "$cover" \
      >"$OUT/soak_check_$name.txt" 2>&1; then
    echo "$name: the archive does not hold the truth exactly once:"
    grep FAULT "$OUT/soak_check_$name.txt" | head -20
    fail=1
  else
    echo "$name: archive holds every sample exactly once ($(grep -c . "$OUT/soak_check_$name.txt") lines checked)"
  fi
done
if [ "$fail" != 0 ]; then
  # What a failure is looked into with: the archives, journals and truths.
  rm -rf "$OUT/soak_program"
  cp -r "$PROG" "$OUT/soak_program"
  cp "$WORK"/truth_*.txt "$WORK"/data_*.log "$OUT/soak_program/" 2>/dev/null || true
fi
[ "$fail" = 0 ] && echo "crash soak passed" || echo "crash soak FAILED"
exit "$fail"

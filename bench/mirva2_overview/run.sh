#!/usr/bin/env bash
# The real Mirva2 under Xvfb with STATIONS stations acquiring from as many
# simulated dataloggers (each on its own loopback address with its own serial
# number), Start All pressed through the accessibility bus. Once every
# station's datalogger has had data acknowledged, Mirva2's CPU time (utime +
# stime from /proc/PID/stat) is measured over SECONDS with the Overview page
# shown, then over SECONDS with the Connection page shown, in the same
# process with the same stations running.
#
# The reference is the Connection page: everything else stays as it was
# (stations, archive, UI timer, a mapped window being drawn), so the
# difference is what the Overview page costs of its own. A minimised window
# would not do: Xvfb runs without a window manager, so nothing iconifies the
# window, and a hidden window would also hide the cost of drawing any page.
#
# Prints both figures as % of one core (and the busiest threads' shares),
# their ratio, the stations' acknowledgements in each window (all must have
# run on), the load average, and a verdict on the goal: under 2 % of one
# core with the Overview shown.
#   bench/mirva2_overview/run.sh [STATIONS] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
stations=${1:-8}
seconds=${2:-60}
cmake --build "$build" --target mirva2 v610sim allocate_mirva2_archive -j4 >/dev/null
"$root/tests/e2e/xsession.sh" check

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
prog="$work/prog"
mkdir -p "$prog"
: >"$prog/stations.ini"
names=()
for i in $(seq 1 "$stations"); do
  name=$(printf 'S%02d_1' "$i")
  names+=("$name")
  addr="127.0.0.$((120 + i))"
  serial=$(printf '00000610%08X' $((0x2234 + i)))
  "$build/bin/v610sim" --address "$addr" --base-port 0 --serial "$serial" \
    --log "$work/requests_$name.log" >"$work/sim_$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 50); do grep -q '^BASE ' "$work/sim_$name.out" && break; sleep 0.1; done
  base=$(sed -n 's/^BASE //p' "$work/sim_$name.out")
  [ -n "$base" ] || { echo "simulator $i did not start"; cat "$work/sim_$name.out"; exit 1; }
  mkdir -p "$prog/$name/DATA" "$prog/$name/IDX"
  printf '[%s]\r\ndir=%s\r\nsource=Mirva\r\n' "$name" "$name" >>"$prog/stations.ini"
  # The smallest archive "Allocate Disk" makes (32 MB), as it makes it.
  filemax=$("$build/bin/allocate_mirva2_archive" "$prog/$name/DATA" "$prog/$name/IDX" 32 |
    sed -n 's/^FILEMAX //p')
  printf '[comlink]\r\nv610sn=%s\r\nv610eth=%s\r\nbaseport=%s\r\nv610phy=3\r\nfilemax=%s\r\ntotaldisk=32\r\n' \
    "$serial" "$addr" "$base" "$filemax" >"$prog/$name/station.ini"
  /usr/bin/python3 "$root/tests/e2e/save_auth_code.py" "$prog" Logical1 "$serial" 1001 >/dev/null
done
{
  printf '[Mirva2_Stations]\r\n'
  for i in $(seq 1 "$stations"); do printf 'name_%d=%s\r\n' $((i - 1)) "${names[$((i - 1))]}"; done
} >>"$prog/stations.ini"

# Inside the session: Mirva2, Start All, the wait for every station's first
# acknowledgement (request 10 in its datalogger's log), then each page shown
# and measured in turn.
cat >"$work/inner.sh" <<INNER
#!/usr/bin/env bash
set -u
driver() { /usr/bin/python3 "$root/tests/e2e/mirva2_driver.py" "\$@" >>"$work/driver.out" 2>&1; }
ticks() { awk '{ sub(/^.*\\) /, ""); print \$12 + \$13 }' /proc/\$1/stat; }
# Each thread's ticks by its id and name (the window thread's id is the process id).
threads() {
  for t in /proc/\$1/task/*; do
    printf '%s:%s=%s ' "\${t##*/}" "\$(tr -c 'A-Za-z0-9_.\n-' _ <\$t/comm)" "\$(ticks \$1/task/\${t##*/})"
  done
}
acks() { awk -F'\t' '\$5 == "10"' "$work/requests_\$1.log" | wc -l; }
"$build/bin/mirva2" -WD="$prog" >"$work/mirva2.out" 2>&1 &
pid=\$!
driver --start-all || { echo "FAIL Start All could not be pressed"; kill \$pid; exit 1; }
for name in ${names[*]}; do
  for _ in \$(seq 1 1200); do [ "\$(acks \$name)" -gt 0 ] && break; sleep 0.1; done
  [ "\$(acks \$name)" -gt 0 ] || { echo "FAIL \$name: no data acknowledged"; kill \$pid; exit 1; }
done
for page in Overview Connection; do
  driver --page \$page "$work/\$page.png" || { echo "FAIL the \$page page"; kill \$pid; exit 1; }
  sleep 5  # the page's first drawing is not what it costs while shown
  before=""; for name in ${names[*]}; do before="\$before \$(acks \$name)"; done
  t0=\$(date +%s.%N); c0=\$(ticks \$pid); th0=\$(threads \$pid)
  sleep $seconds
  t1=\$(date +%s.%N); c1=\$(ticks \$pid); th1=\$(threads \$pid)
  after=""; for name in ${names[*]}; do after="\$after \$(acks \$name)"; done
  echo "\$page \$t0 \$t1 \$c0 \$c1 \$(cut -d' ' -f1-3 /proc/loadavg) ACKS\$before /\$after"
  echo "THREADS \$page \$pid \$th0 / \$th1"
done
driver --stop-all
for _ in \$(seq 1 100); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
kill \$pid 2>/dev/null
exit 0
INNER
chmod +x "$work/inner.sh"
echo "$stations stations against $stations simulated dataloggers; ${seconds} s per page"
"$root/tests/e2e/xsession.sh" run $((seconds * 2 + 300)) "$work/inner.sh" >"$work/figures" || true
if grep -q '^FAIL' "$work/figures" || [ "$(grep -cE '^(Overview|Connection) ' "$work/figures")" -lt 2 ]; then
  cat "$work/figures" "$work/driver.out"
  exit 1
fi
out="${ARTEFACT_DIR:-$build/bench-artefacts}"
mkdir -p "$out"
cp "$work/Overview.png" "$out/mirva2_overview_bench_overview.png"
cp "$work/Connection.png" "$out/mirva2_overview_bench_connection.png"
/usr/bin/python3 - "$work/figures" "$(getconf CLK_TCK)" <<'PY'
import sys
rows = {}
lines = open(sys.argv[1]).read().splitlines()
threads = {}
for line in lines:
    f = line.split()
    if len(f) > 3 and f[0] == "THREADS":
        halves = " ".join(f[3:]).split("/")
        # A thread that ended while it was read has no ticks.
        tick = [dict((k, float(v)) for k, v in (x.rsplit("=", 1) for x in h.split()) if v)
                for h in halves]
        # The CPU of each kind of thread (by name; the window thread by its id).
        share = {}
        for key, after in tick[1].items():
            tid, name = key.split(":", 1)
            name = "window thread" if tid == f[2] else name
            share[name] = share.get(name, 0.0) + after - tick[0].get(key, 0.0)
        threads[f[1]] = share
for line in lines:
    f = line.split()
    if len(f) < 8 or f[0] not in ("Overview", "Connection"):
        continue
    page, t0, t1, c0, c1 = f[0], *(float(x) for x in f[1:5])
    load = " ".join(f[5:8])
    acks = " ".join(f[9:]).split("/")
    before, after = [int(x) for x in acks[0].split()], [int(x) for x in acks[1].split()]
    moved = sum(1 for b, a in zip(before, after) if a > b)
    to_pct = lambda ticks: 100.0 * ticks / float(sys.argv[2]) / (t1 - t0)
    pct = to_pct(c1 - c0)
    rows[page] = pct
    busiest = sorted(threads.get(page, {}).items(), key=lambda kv: -kv[1])[:4]
    print("%-10s page shown: Mirva2 CPU %6.2f %% of one core over %.1f s; "
          "stations acknowledging: %d of %d; load average %s" % (page, pct, t1 - t0, moved, len(before), load))
    print("           by thread: " + ", ".join("%s %.2f %%" % (n, to_pct(t)) for n, t in busiest))
    if moved != len(before):
        print("  not every station ran on during the window: the figure is not like for like")
        sys.exit(1)
ov, ref = rows["Overview"], rows["Connection"]
ratio = ov / ref if ref > 0 else float("inf")
print("Overview / Connection: %.2f (the Overview's own cost: %+.2f %% of one core)" % (ratio, ov - ref))
print("goal: under 2 %% of one core with the Overview shown: %s (%.2f %%)" % ("met" if ov < 2.0 else "NOT met", ov))
PY
echo "screenshots: $out/mirva2_overview_bench_overview.png, $out/mirva2_overview_bench_connection.png"

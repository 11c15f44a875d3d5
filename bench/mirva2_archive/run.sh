#!/bin/sh
# Runs the archive writer benchmark against dd on the same directory, in the
# same run: ROUNDS rounds (default 3), each of
#   dd seq    MB megabytes (default 512) to a new file in 1 MiB blocks, synced
#             once at the end (conv=fdatasync): the directory's sequential
#             write bandwidth;
#   dd sync   the same bytes in blocks of one pool (POOL x 4,096 bytes), each
#             block synced before the next is written (oflag=dsync): one
#             writer that keeps the discipline of a station's flush, where the
#             pool's records are on the disk before anything else goes on.
#             This is the like-for-like reference for one station;
#   dd sync x32  32 such dd at once, each with 1/32 of the bytes in a file of
#             its own: the same discipline with the writer's 32 stations;
#   writer    the same number of bytes through 32 station threads into a fresh
#             allocation, flushed as a running station flushes (whenever its
#             pool of POOL buffers is used up), every byte synced before its
#             index entries are written, all of it flushed when the time stops;
#   syncs     the writes and syncs of those flushes alone, without the writer.
# Each figure comes with what reached the disk meanwhile: write requests, their
# mean size and the cache flushes of the disk holding DIRECTORY (every writer
# of that disk counts, not only this run).
# Prints each round's figures with the load average, the median ratios, and
# the writer's CPU at the real rate (32 stations x 6 channels x 200 sps).
# Usage: run.sh [BUILD_DIR] [DIRECTORY] [MB] [ROUNDS] [POOL]
#        (defaults: the repository's build, /var/tmp, 512, 3, 200)
BUILD=${1:-$(dirname "$0")/../../build}
DIR=${2:-/var/tmp}
MB=${3:-512}
ROUNDS=${4:-3}
POOL=${5:-200}
BIN="$BUILD/bin/bench_mirva2_archive"
[ -x "$BIN" ] || { echo "build the target bench_mirva2_archive first ($BIN)"; exit 1; }
exec /usr/bin/python3 - "$BIN" "$DIR" "$MB" "$ROUNDS" "$POOL" <<'PY'
import json, os, re, statistics, subprocess, sys, time

binary, directory, mb, rounds, pool = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
env = dict(os.environ, MIRVA2_BENCH_DIR=directory, MIRVA2_BENCH_MB=str(mb), MIRVA2_BENCH_POOL=str(pool))


def disk_stat_path():
    dev = os.stat(directory).st_dev
    path = "/sys/dev/block/%d:%d" % (os.major(dev), os.minor(dev))
    # A partition's own counters leave out the cache flushes: the disk's.
    return path + ("/../stat" if os.path.exists(path + "/partition") else "/stat")


def disk_counters():
    try:
        f = [int(x) for x in open(disk_stat_path()).read().split()]
    except OSError:
        return None
    return (f[4], f[6], f[15]) if len(f) >= 16 else None


def disk_text(requests, kb, flushes):
    return "%6d requests of %5.1f KB, %5d cache flushes" % (requests, kb, flushes)


def dd(block, count, flag):
    before = disk_counters()
    out = subprocess.run(["dd", "if=/dev/zero", "of=" + os.path.join(directory, "mirva2-dd.bin"),
                          "bs=%d" % block, "count=%d" % count, flag],
                         capture_output=True, text=True).stderr
    after = disk_counters()
    os.remove(os.path.join(directory, "mirva2-dd.bin"))
    m = re.search(r"(\d+) bytes .* copied, ([\d.]+) s", out)
    rate = int(m.group(1)) / float(m.group(2))
    disk = ""
    if before and after:
        requests = after[0] - before[0]
        disk = disk_text(requests, (after[1] - before[1]) * 512 / 1024 / max(requests, 1),
                         after[2] - before[2])
    return rate, disk


def dd_parallel(block, count, streams):
    before = disk_counters()
    names = [os.path.join(directory, "mirva2-dd-%d.bin" % i) for i in range(streams)]
    start = time.monotonic()
    runs = [subprocess.Popen(["dd", "if=/dev/zero", "of=" + n, "bs=%d" % block, "count=%d" % count,
                              "oflag=dsync"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for n in names]
    for p in runs:
        p.wait()
    seconds = time.monotonic() - start
    after = disk_counters()
    for n in names:
        os.remove(n)
    disk = ""
    if before and after:
        requests = after[0] - before[0]
        disk = disk_text(requests, (after[1] - before[1]) * 512 / 1024 / max(requests, 1),
                         after[2] - before[2])
    return block * count * streams / seconds, disk


def bench(name):
    out = subprocess.run([binary, "--benchmark_filter=" + name, "--benchmark_format=json"],
                         capture_output=True, text=True, env=env).stdout
    b = json.loads(out)["benchmarks"][0]
    if b.get("error_occurred"):
        return 0.0, "failed: " + b.get("error_message", "")
    disk = ""
    if "disk_write_requests" in b:
        disk = disk_text(int(b["disk_write_requests"]), b["disk_mean_request_kb"], int(b["disk_flushes"]))
    return b["bytes_per_second"], disk


pool_bytes = pool * 4096
rows = []
for r in range(1, rounds + 1):
    load = " ".join("%.2f" % v for v in os.getloadavg())
    seq, seq_disk = dd(1048576, mb, "conv=fdatasync")
    syn, syn_disk = dd(pool_bytes, mb * 1048576 // pool_bytes, "oflag=dsync")
    par, par_disk = dd_parallel(pool_bytes, mb * 1048576 // pool_bytes // 32, 32)
    writer, writer_disk = bench("BM_FlushThroughput")
    alone, alone_disk = bench("BM_SyncPattern")
    rows.append((writer, seq, syn, alone, par))
    print("round %d (load average %s)" % (r, load))
    print("  dd seq  (1 MiB blocks, conv=fdatasync)   %7.1f MB/s   %s" % (seq / 1e6, seq_disk))
    print("  dd sync (%4d KB blocks, oflag=dsync)    %7.1f MB/s   %s" % (pool_bytes // 1024, syn / 1e6, syn_disk))
    print("  dd sync x32 (32 files at once)           %7.1f MB/s   %s" % (par / 1e6, par_disk))
    print("  writer  (32 stations, pool %4d)         %7.1f MB/s   %s" % (pool, writer / 1e6, writer_disk))
    print("  syncs alone                              %7.1f MB/s   %s" % (alone / 1e6, alone_disk))
    print("  writer / dd seq %.2f   writer / dd sync %.2f   writer / dd sync x32 %.2f   writer / syncs alone %.2f" %
          (writer / seq, writer / syn, writer / par, writer / alone))


def median(f):
    return statistics.median(f(*row) for row in rows)


print("%d MB per figure, pool %d buffers (%d KB per station flush), median of %d rounds:" %
      (mb, pool, pool_bytes // 1024, rounds))
print("  writer / dd seq %.2f   writer / dd sync %.2f   writer / dd sync x32 %.2f" %
      (median(lambda w, s, y, a, p: w / s), median(lambda w, s, y, a, p: w / y), median(lambda w, s, y, a, p: w / p)))
print("  syncs alone / dd seq %.2f   writer / syncs alone %.2f" % (
       median(lambda w, s, y, a, p: a / s), median(lambda w, s, y, a, p: w / a)))
goal = median(lambda w, s, y, a, p: w / s)
print("  goal writer / dd seq >= 0.80: %s" % ("met" if goal >= 0.8 else "not met"))
sync_share = median(lambda w, s, y, a, p: y / s)
if sync_share < 0.8:
    print("  note: dd itself, syncing every %d KB, reaches %.2f of its once-synced figure. A station's"
          % (pool_bytes // 1024, sync_share))
    print("  flush syncs each of its 6 data files before their index entries, and each sync costs the")
    print("  disk a cache flush: dd seq is the disk's bandwidth, not a bound the writer can reach under")
    print("  that discipline; dd sync x32 is the like-for-like figure.")

out = subprocess.run([binary, "--benchmark_filter=BM_CpuAtRealRate", "--benchmark_format=json"],
                     capture_output=True, text=True, env=env).stdout
cpu = json.loads(out)["benchmarks"][0]
print("writer CPU at 32 x 6 x 200 sps: %.3f %% of a core (%d records per 10-minute flush interval)" %
      (cpu["core_percent"], cpu["records_per_interval"]))
PY

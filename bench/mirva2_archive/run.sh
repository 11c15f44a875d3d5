#!/bin/sh
# Runs the archive writer benchmark against fio on the same directory, in the
# same run: ROUNDS rounds (default 3), each of
#   writer  MB megabytes of 4,096-byte records through 32 station threads of
#           6 channels each into data files of 2 MiB (16 empty files per
#           station, recycled as the archive runs in circular mode), flushed
#           as a running station flushes (whenever its pool of POOL buffers is
#           used up: each of its 6 data files gets the pool's share, is synced
#           with fdatasync, then the index entries are appended), all of it
#           flushed and synced when the time stops;
#   fio     the same bytes to the same number of 2 MiB files with the same
#           syncs: one job per channel (32 x 6), each writing its channel's
#           files one after the other with an fdatasync after every block,
#           the blocks (whole records, two sizes mixed) sized so that the jobs
#           make as many syncs as the writer made in that round (a station's
#           flush syncs each data file once; a file that fills, and recycling,
#           flush a stream on its own). The files are laid out and written
#           once before the timed run, as the writer's empty files were data
#           files before, and both sets are dropped from the page cache before
#           the time starts (a circular archive's steady state: the oldest
#           files, the ones given back, left the cache long ago). A set left
#           in the cache is not like-for-like: with the writer's old files
#           cached as 2 MiB pages (each written in one call) and fio's as the
#           128 KiB blocks it lays them out in, the writer ran 0.53-0.76 of fio.
# Both also write each station's packet journal: Mirva2 appends every packet
# it takes to the station's journal and syncs it before an acknowledgement
# covers the packet (once a second at most), so what the datalogger is told is
# received is on disk. The writer's run appends the packets of every record
# (one of 512 bytes per eighth of it) and asks for that sync as the library
# does; the journal puts each entry (the packet, its head and check word)
# together in memory and writes whole entries about 64 KiB at a time (and
# what is left before each sync). fio has a job per station writing a new
# file in writes of the journal's size, with as many bytes (rounded up to
# whole writes) and syncs as the journals made in that round. (The journal
# is cut back only after a flush interval of minutes, which no run reaches.)
# Each figure comes with what reached the disk meanwhile: write requests, their
# mean size and the cache flushes of the disk holding DIRECTORY (every writer
# of that disk counts, not only this run).
# Prints each round's figures with the load average, then the median ratio
# writer / fio and the verdict on it (goal: at least 0.90), and the writer's
# CPU at the real rate (32 stations x 6 channels x 200 sps).
# Usage: run.sh [BUILD_DIR] [DIRECTORY] [MB] [ROUNDS] [POOL]
#        (defaults: the repository's build, /var/tmp, 2048, 3, 200)
BUILD=${1:-$(dirname "$0")/../../build}
DIR=${2:-/var/tmp}
MB=${3:-2048}
ROUNDS=${4:-3}
POOL=${5:-200}
BIN="$BUILD/bin/bench_mirva2_archive"
[ -x "$BIN" ] || { echo "build the target bench_mirva2_archive first ($BIN)"; exit 1; }
command -v fio >/dev/null || { echo "fio is missing: apt-get install fio"; exit 1; }
exec /usr/bin/python3 - "$BIN" "$DIR" "$MB" "$ROUNDS" "$POOL" <<'PY'
import json, os, shutil, statistics, subprocess, sys

binary, directory, mb, rounds, pool = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
env = dict(os.environ, MIRVA2_BENCH_DIR=directory, MIRVA2_BENCH_MB=str(mb), MIRVA2_BENCH_POOL=str(pool))
STATIONS, CHANNELS, RECORD, FILE_SIZE = 32, 6, 4096, 2 << 20
JOURNAL_ENTRY = 512 + 8  # a packet and its entry's head and check word
GOAL = 0.90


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


def disk_between(before, after):
    if not before or not after:
        return ""
    requests = after[0] - before[0]
    return disk_text(requests, (after[1] - before[1]) * 512 / 1024 / max(requests, 1), after[2] - before[2])


def writer():
    out = subprocess.run([binary, "--benchmark_filter=BM_FlushThroughput", "--benchmark_format=json"],
                         capture_output=True, text=True, env=env).stdout
    b = json.loads(out)["benchmarks"][0]
    if b.get("error_occurred"):
        sys.exit("the writer failed: " + b.get("error_message", ""))
    disk = ""
    if "disk_write_requests" in b:
        disk = disk_text(int(b["disk_write_requests"]), b["disk_mean_request_kb"], int(b["disk_flushes"]))
    return (b["bytes_per_second"], int(b["data_files"]), int(b["syncs"]), int(b["journal_syncs"]),
            round(b["journal_mb"] * 1048576), int(b["journal_write_bytes"]), disk)


# The writer's records: MB megabytes, an equal share per station, its
# channels taking them in turn; each channel's bytes go to 2 MiB files.
records = mb * 1048576 // RECORD // STATIONS
per_channel = [records // CHANNELS + (1 if c < records % CHANNELS else 0) for c in range(CHANNELS)]
fio_dir = os.path.join(directory, "mirva2-archive-fio")


def blocks_for(syncs):
    # Records per block so that the jobs make `syncs` syncs: two whole sizes mixed.
    share = sum(per_channel) * STATIONS / syncs
    small = max(int(share), 1)
    big_percent = min(round((share - small) * 100), 100)
    if big_percent in (0, 100):
        return "%d/100" % ((small + big_percent // 100) * RECORD)
    return "%d/%d:%d/%d" % (small * RECORD, 100 - big_percent, (small + 1) * RECORD, big_percent)


def fio_jobs(create_only, bssplit, journal_bytes, journal_syncs, journal_write):
    # A job per channel of each station, its files written one after the other.
    args = ["fio", "--output-format=json", "--directory=" + fio_dir, "--rw=write", "--ioengine=psync",
            "--fdatasync=1", "--overwrite=1", "--file_service_type=sequential", "--filesize=%d" % FILE_SIZE,
            "--bssplit=" + bssplit, "--group_reporting", "--create_serialize=0"]
    if create_only:
        args.append("--create_only=1")
    for s in range(STATIONS):
        for c in range(CHANNELS):
            size = per_channel[c] * RECORD
            files = -(-size // FILE_SIZE)
            args += ["--name=s%dc%d" % (s, c), "--nrfiles=%d" % files, "--io_size=%d" % size]
    # A job per station's journal: one new file, written as the journal writes
    # it (calls of the journal's write size, a sync after as many of them as
    # the journals made per sync), with the journals' bytes rounded up to
    # whole writes (not laid out before: a journal grows as it is written).
    writes = -(-journal_bytes // STATIONS // journal_write)
    every = max(writes * STATIONS // max(journal_syncs, 1), 1)
    for s in range(STATIONS):
        args += ["--name=s%dj" % s, "--nrfiles=1", "--filesize=%d" % (writes * journal_write),
                 "--io_size=%d" % (writes * journal_write), "--bssplit=%d/100" % journal_write,
                 "--fdatasync=%d" % every, "--overwrite=0", "--fallocate=none"]
    return args


def fio(bssplit, journal_bytes, journal_syncs, journal_write):
    shutil.rmtree(fio_dir, ignore_errors=True)
    os.makedirs(fio_dir)
    subprocess.run(fio_jobs(True, bssplit, journal_bytes, journal_syncs, journal_write), capture_output=True, check=True)
    os.sync()
    # Out of the page cache, as the writer's empty files are when its time starts.
    for name in os.listdir(fio_dir):
        fd = os.open(os.path.join(fio_dir, name), os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
    before = disk_counters()
    out = subprocess.run(fio_jobs(False, bssplit, journal_bytes, journal_syncs, journal_write), capture_output=True, text=True,
                         check=True).stdout
    after = disk_counters()
    shutil.rmtree(fio_dir, ignore_errors=True)
    job = json.loads(out[out.index("{"):])["jobs"][0]
    files = sum(-(-c * RECORD // FILE_SIZE) for c in per_channel) * STATIONS
    return job["write"]["bw_bytes"], files, job["sync"]["lat_ns"]["N"], disk_between(before, after)


ratios = []
for r in range(1, rounds + 1):
    load = " ".join("%.2f" % v for v in os.getloadavg())
    w, w_files, w_syncs, j_syncs, j_bytes, j_write, w_disk = writer()
    bssplit = blocks_for(w_syncs)
    f, f_files, f_syncs, f_disk = fio(bssplit, j_bytes, j_syncs, j_write)
    ratios.append(w / f)
    print("round %d (load average %s)" % (r, load))
    print("  writer (32 stations, pool %4d)   %7.1f MB/s  %5d files + 32 journals  %6d + %4d syncs  %s" %
          (pool, w / 1e6, w_files, w_syncs, j_syncs, w_disk))
    print("  fio    (32 x 6 + 32 jobs)         %7.1f MB/s  %5d files + 32 journals  %13d syncs  %s" %
          (f / 1e6, f_files, f_syncs, f_disk))
    print("         (fio blocks: %s bytes/percent; journals: %d MB in entries of %d bytes, written %d bytes a call)" %
          (bssplit, j_bytes // 1048576, JOURNAL_ENTRY, j_write))
    print("  writer / fio %.2f" % (w / f))

ratio = statistics.median(ratios)
print("%d MB of records (and their journal entries) per figure, pool %d buffers, load average now %s" %
      (mb, pool, " ".join("%.2f" % v for v in os.getloadavg())))
print("writer / fio, median of %d rounds: %.2f  goal >= %.2f: %s" %
      (rounds, ratio, GOAL, "met" if ratio >= GOAL else "not met"))

out = subprocess.run([binary, "--benchmark_filter=BM_CpuAtRealRate", "--benchmark_format=json"],
                     capture_output=True, text=True, env=env).stdout
cpu = json.loads(out)["benchmarks"][0]
print("writer CPU at 32 x 6 x 200 sps: %.3f %% of a core (%d records per 10-minute flush interval)" %
      (cpu["core_percent"], cpu["records_per_interval"]))
PY

#!/usr/bin/python3
"""The span of data a simulated datalogger gave up to its client: from the
first data record it sent to the end of the newest one acknowledged (request
10 naming the record's packet), in seconds since 2000 as the truth file has
them. Prints "--cover=T0,T1" for check_mirva2_archive, or an empty line when
nothing was sent or acknowledged.

Usage: acked_span.py REQUEST_LOG DATA_LOG TRUTH_FILE"""
import sys


def main():
    log, data, truth = sys.argv[1:4]
    record_of = {}
    first = None
    for line in open(data):
        f = line.split("\t")
        if not f[0][:1].isdigit():
            continue
        record_of[int(f[2])] = int(f[3])
        if first is None:
            first = int(f[3])
    acked = None
    for line in open(log):
        f = line.split("\t")
        if line.startswith("#") or len(f) < 7 or f[4] != "10":
            continue
        if int(f[6]) in record_of:
            acked = record_of[int(f[6])]
    time_of = {}
    for line in open(truth):
        f = line.split()
        if len(f) > 3 and f[0][:1].isdigit():
            time_of.setdefault(int(f[3]), float(f[0]))
    if first is None or acked is None or first not in time_of or acked not in time_of:
        print("")
    else:
        print("--cover=%.6f,%.6f" % (time_of[first], time_of[acked] + 1))


if __name__ == "__main__":
    main()

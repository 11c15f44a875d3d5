#!/usr/bin/python3
"""Waits in a simulated datalogger's request log until data acknowledgements
(request 10) logged at or after SINCE (Unix time) span SPAN seconds of the
datalogger's clock, so data given up by then is acknowledged; gives up after
TIMEOUT seconds. Prints how long after SINCE the first one came.

Usage: wait_acknowledged.py REQUEST_LOG SINCE SPAN TIMEOUT"""
import sys
import time

EPOCH_2000 = 946684800.0


def acks(path, since):
    times = []
    try:
        with open(path) as f:
            for line in f:
                fields = line.split("\t")
                if line.startswith("#") or len(fields) < 5 or fields[4] != "10":
                    continue
                try:
                    t = float(fields[0])
                except ValueError:
                    continue
                if t >= since:
                    times.append(t)
    except OSError:
        pass
    return times


def main():
    path, since, span, timeout = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    since -= EPOCH_2000
    end = time.time() + timeout
    while True:
        times = acks(path, since)
        if times and times[-1] - times[0] >= span:
            print("first data acknowledged %.1f s after the start, %d acknowledgements over %.1f s"
                  % (times[0] - since, len(times), times[-1] - times[0]), flush=True)
            return 0
        if time.time() > end:
            print("acknowledgements after the start: %d, not %.0f s of them in %.0f s"
                  % (len(times), span, timeout), flush=True)
            return 1
        time.sleep(0.3)


if __name__ == "__main__":
    sys.exit(main())

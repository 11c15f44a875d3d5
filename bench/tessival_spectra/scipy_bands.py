#!/usr/bin/python3
"""The reference of the spectra benchmark: scipy's periodogram with the linear
detrend and the cosine window, then the means of the same linear bands.
Usage: scipy_bands.py FILE FS BANDS  (FILE: raw float64 samples)
Prints the best of three runs in seconds."""
import sys
import time

import numpy as np
import scipy.signal


def bands(x, fs, c):
    n = len(x)
    k = np.arange(1, n + 1, dtype=np.float64)
    w = 1.0 - np.cos(2.0 * np.pi * (k - 0.5) / n)
    _, pxx = scipy.signal.periodogram(x, fs=fs, window=w, detrend="linear", scaling="density")
    u = n // 2
    glob = max(1, int(round(n * 0.5 / c)))
    per = u // (n // (2 * glob))
    top = int(round(0.99 * u))
    low = max(2, int(round(0.0001 * u)))
    count = (top - low + per - 1) // per - 1
    # Band j holds the frequency indices top - (j + 1) per .. top - j per - 1.
    starts = top - per * np.arange(1, count + 1)
    if count <= 0:
        return np.array([])
    edges = np.append(np.sort(starts), top)
    sums = np.add.reduceat(pxx, edges)[:-1][::-1]
    return 10 * np.log10(sums / per)


def main():
    x = np.fromfile(sys.argv[1], dtype=np.float64)
    fs = float(sys.argv[2])
    c = int(sys.argv[3])
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        bands(x, fs, c)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print("%.6f" % best)


if __name__ == "__main__":
    main()

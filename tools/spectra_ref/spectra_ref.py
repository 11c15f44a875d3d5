#!/usr/bin/python3
"""Independent references for Tessival's spectra tests (numpy/scipy).

Data go through raw little-endian float64 files:
  fft IN OUT          IN complex128; OUT: forward (e^-) then inverse-sign (e^+, unscaled) sums
  realstep IN OUT     IN float64 x (N even); OUT complex128 (2/N) conj(rfft(x)), N/2 + 1 values
  periodogram IN OUT FS WINDOW   IN float64; OUT float64 one-sided density with linear
                      detrend and WINDOW "kaiser" (beta 15, symmetric) or "cosine"
                      (1 - cos(2 pi (k - 0.5) / n), k = 1 .. n)
  zpk OUT GAIN POLES OMEGAS      magnitude of GAIN * s / prod(s - p) at each omega,
                      POLES "re:im,re:im", OMEGAS "w1,w2"
"""
import sys

import numpy as np
import scipy.signal


def window(name, n):
    if name == "kaiser":
        return scipy.signal.windows.kaiser(n, 15.0, sym=True)
    k = np.arange(1, n + 1, dtype=np.float64)
    return 1.0 - np.cos(2.0 * np.pi * (k - 0.5) / n)


def main(argv):
    cmd = argv[1]
    if cmd == "fft":
        z = np.fromfile(argv[2], dtype=np.complex128)
        fwd = np.fft.fft(z)
        inv = np.fft.ifft(z) * len(z)
        np.concatenate([fwd, inv]).astype(np.complex128).tofile(argv[3])
    elif cmd == "realstep":
        x = np.fromfile(argv[2], dtype=np.float64)
        y = (2.0 / len(x)) * np.conj(np.fft.rfft(x))
        y.astype(np.complex128).tofile(argv[3])
    elif cmd == "periodogram":
        x = np.fromfile(argv[2], dtype=np.float64)
        fs = float(argv[4])
        w = window(argv[5], len(x))
        _, pxx = scipy.signal.periodogram(x, fs=fs, window=w, detrend="linear",
                                          scaling="density", return_onesided=True)
        pxx.astype(np.float64).tofile(argv[3])
    elif cmd == "zpk":
        gain = float(argv[3])
        poles = [complex(float(a), float(b)) for a, b in
                 (p.split(":") for p in argv[4].split(","))]
        omegas = np.array([float(w) for w in argv[5].split(",")])
        _, h = scipy.signal.freqs_zpk([0.0], poles, gain, worN=omegas)
        np.abs(h).astype(np.float64).tofile(argv[2])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)

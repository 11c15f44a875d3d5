#!/usr/bin/python3
"""Reference model of the event and threshold detectors, written from the
description of the detectors alone, for comparison with the library on shared
input vectors.

Input (stdin): a first line "kind rate float filhi fillo iwin n_hits xth1 xth2
xth3 xthx def_tc wait_blk val_avg" (kind 0 Murdock-Hutt, 1 threshold), then one
line per call: "t0 v1 v2 ...". Output: one line per call: "detecting" or
"detecting onset amplitude period background flags snr0..snr5 lookback pick"
when the call reported.

Interpretations shared with the library where the description leaves room:
the first value ends a zero half-cycle and the direction then counts as
falling; sample positions in a block start at 0; the block counter advances
when a block is complete; a hold ends after the hold counter update of the
sample; val_avg is clamped to 1..16 and wait_blk 0 counts as 1; window starts
never move past the last hit.
"""
import sys

H = 204


def thr(b, m):
    parts = [b // 8, b // 4, b // 2, b, 2 * b, 4 * b, 8 * b, 16 * b]
    return sum(parts[i] for i in range(8) if (m >> i) & 1)


class MH:
    def __init__(self, p, rate, block):
        self.p = p
        self.rate = rate
        self.block = block
        self.T1 = self.T2 = self.T3 = 500000
        self.TX = 600000
        self.bg = [1000000] * 16
        self.bgi = 0
        self.bgn = 0
        self.bgmax = 0
        self.B = 300000
        self.dir = None
        self.ext = self.startext = 0
        self.extpos = (0, 0)
        self.since = 0
        self.recent = [(0, 0, 0, 0)] * 4  # oldest first: (len, amp, pos, blk)
        self.hist = [None] * H  # (mark, C, d, pos, blk)
        self.hp = 0
        self.C = 0
        self.s = self.h = 0
        self.cand = False
        self.hold = False
        self.reported = False
        self.strong = False
        self.holdc = 4
        self.holdsub = 0
        self.bc = 0
        self.pos = 0
        self.block_start = 0.0
        self.report = None

    def thresholds(self):
        p = self.p
        self.T1 = thr(self.B, (2 * p["xth1"]) & 0xFF)
        self.T2 = thr(self.B, (2 * p["xth2"]) & 0xFF)
        self.T3 = thr(self.B, (2 * p["xth3"]) & 0xFF)
        self.TX = thr(self.B, p["xthx"] & 0xFF)

    def add(self, mark, hc):
        self.hp = (self.hp + 1) % H
        self.C += hc[0]
        self.hist[self.hp] = (mark, self.C, hc[1], hc[2], hc[3])

    def next_hit(self, i):
        while True:
            i = (i + 1) % H
            if i == self.h or self.hist[i][0] > 0:
                return i

    def pick(self):
        C = lambda e: self.hist[e % H][1]
        A = lambda e: abs(self.hist[e % H][2])
        ln = lambda e: C(e) - C(e - 1)
        s = self.s
        P = (C(s + 8) - C(s) + 2) // 4
        L = max(P, int(self.rate))
        M = L // 2
        if A(s - 2) >= self.T3 and ln(s - 1) <= L:
            k, lb = s - 2, 2
        elif A(s - 1) >= self.T3 and ln(s) <= L:
            k, lb = s - 1, 1
        else:
            k, lb = s, 0
        if ln(k) <= M:
            oe, corr = k - 1, 0.0
        else:
            oe, corr = k, self.p["def_tc"] / 1000.0
        e = self.hist[oe % H]
        back = (self.bc - e[4]) % 50
        onset = self.block_start + (e[3] - back * self.block) / self.rate - corr
        amp = max(A(j) for j in range(k, k + 8)) // 16
        snr = []
        for j in range(k - 2, k + 3):
            a = A(j)
            n = sum(1 for q in range(10) if a >= (self.B - self.B // 2) + q * self.B)
            snr.append(min(n, 9))
        snr.append(0)
        rep = (onset, amp, P / self.rate, self.B // 16, 1 if self.hist[k % H][2] > 0 else 0, snr, lb,
               0 if self.strong else 1)
        self.bg = [v + v // 16 for v in self.bg]
        self.B += self.B // 16
        self.thresholds()
        self.reported = True
        return rep

    def halfcycle(self, hc):
        p = self.p
        d = abs(hc[1])
        rep = None
        if not self.hold and d <= self.TX:
            self.bgn += 1
            self.bgmax = max(self.bgmax, d)
            if self.bgn == 20:
                if self.bgmax > 0:
                    n = min(max(p["val_avg"], 1), 16)
                    self.bg[self.bgi] = self.bgmax
                    self.bgi = (self.bgi + 1) % n
                    self.B = sum(self.bg[:n]) // n
                    if self.B <= 0:
                        self.B = 1000000
                    self.thresholds()
                self.bgn = 0
                self.bgmax = 0
        mark = 2 if d >= self.T1 else (1 if d >= self.T2 else 0)
        if self.hold:
            n = (self.hp - self.s) % H
            if n < 7:
                self.add(mark, hc)
            elif n == 7:
                self.add(mark, hc)
                if not self.reported:
                    rep = self.pick()
            elif not self.reported:
                rep = self.pick()
        elif not self.cand:
            if d >= self.T2:
                c = 0
                for i in range(4):
                    r = self.recent[i]
                    if i:
                        c += r[0]
                    self.hist[i] = (0, c, r[1], r[2], r[3])
                c += hc[0]
                self.hist[4] = (mark, c, hc[1], hc[2], hc[3])
                self.hp = 4
                self.C = c
                self.s = self.h = 4
                self.cand = True
        elif d < self.T2:
            self.add(0, hc)
            while self.C - self.hist[self.s][1] > p["iwin"]:
                if self.s == self.h:
                    self.cand = False
                    break
                self.s = self.next_hit(self.s)
        else:
            total = self.C + hc[0]
            G = total - self.hist[self.h][1]
            if G <= p["filhi"]:
                self.add(0, hc)
            elif G >= p["fillo"]:
                self.add(mark, hc)
                self.s = self.h = self.hp
            elif self.s == self.h:
                self.add(mark, hc)
                self.h = self.hp
            else:
                while total - self.hist[self.s][1] > p["iwin"] and self.s != self.h:
                    self.s = self.next_hit(self.s)
                self.add(mark, hc)
                self.h = self.hp
                i, hits, strong = self.s, 0, False
                while True:
                    if self.hist[i][0] > 0:
                        hits += 1
                    if self.hist[i][0] == 2:
                        strong = True
                    if i == self.h:
                        break
                    i = (i + 1) % H
                self.strong = strong
                if hits >= 3 and (strong or hits >= p["n_hits"]):
                    self.cand = False
                    self.hold = True
                    self.holdc = 4
                    self.holdsub = 0
                    self.reported = False
        self.recent = self.recent[1:] + [hc]
        return rep

    def sample(self, v):
        rep = None
        self.since += 1
        here = (self.pos, self.bc)
        if self.dir is None:
            self.ext = self.startext = v
            self.extpos = here
            rep = self.halfcycle((self.since, 0, here[0], here[1]))
            self.dir = "down"
            self.since = 0
        elif (self.dir == "down" and v < self.ext) or (self.dir == "up" and v >= self.ext):
            self.ext = v
            self.extpos = here
        else:
            hc = (self.since, self.startext - self.ext, self.extpos[0], self.extpos[1])
            self.dir = "up" if self.dir == "down" else "down"
            self.startext = self.ext
            self.ext = v
            self.extpos = here
            self.since = 0
            rep = self.halfcycle(hc)
        if self.holdc > 0:
            self.holdsub += 1
            if self.holdsub >= max(self.p["wait_blk"], 1):
                self.holdsub = 0
                self.holdc -= 1
        if self.hold and self.holdc <= 2:
            self.hold = False
        return rep


def main():
    lines = sys.stdin.read().split("\n")
    head = lines[0].split()
    names = ["kind", "rate", "float", "filhi", "fillo", "iwin", "n_hits", "xth1", "xth2", "xth3", "xthx",
             "def_tc", "wait_blk", "val_avg"]
    p = dict(zip(names, (int(x) for x in head)))
    r = p["rate"]
    rate = r if r > 0 else 1.0 / abs(r)
    out = []
    if p["kind"] == 0:
        if r <= 0:
            block, accumulate = 20, True
        elif r < 20:
            c = 1 if p["float"] else r
            block, accumulate = -(-20 // c) * c, True
        else:
            block, accumulate = r, bool(p["float"])
        det = MH(p, rate, block)
        for line in lines[1:]:
            if not line.strip():
                continue
            f = line.split()
            t0 = float(f[0])
            vals = [float(x) for x in f[1:]]
            if not accumulate and det.pos != 0:
                det.pos = 0
                det.bc = (det.bc + 1) % 50
            first = None
            for i, x in enumerate(vals):
                if det.pos == 0:
                    det.block_start = t0 + i / rate
                rep = det.sample(int(round(x * 16)))
                if rep and first is None:
                    first = rep
                det.pos += 1
                if det.pos >= (block if accumulate else max(len(vals), 1)):
                    det.pos = 0
                    det.bc = (det.bc + 1) % 50
            flag = 1 if det.holdc > 0 else 0
            if first:
                o, a, per, bgv, fl, snr, lb, pk = first
                out.append("%d %.6f %d %.6f %d %d %s %d %d" % (flag, o, a, per, bgv, fl,
                                                               " ".join(map(str, snr)), lb, pk))
            else:
                out.append("%d" % flag)
    else:
        mx, mn = -2147483647, 2147483647
        hh = lh = back = 0
        high = low = False
        for line in lines[1:]:
            if not line.strip():
                continue
            f = line.split()
            t0 = float(f[0])
            first = None
            for i, x in enumerate(float(v) for v in f[1:]):
                v = int(round(x))
                mx, mn = max(mx, v), min(mn, v)
                if v > p["filhi"]:
                    if not high:
                        hh += 1
                        if hh >= p["n_hits"]:
                            high = True
                            if first is None:
                                first = (t0 + (i - p["n_hits"] + 1) / rate, mx, p["filhi"])
                    back = 0
                elif high and v < p["filhi"] - p["iwin"]:
                    back += 1
                    if back > p["wait_blk"]:
                        mx, hh, high = -2147483647, 0, False
                if v < p["fillo"]:
                    if not low:
                        lh += 1
                        if lh >= p["n_hits"]:
                            low = True
                            if first is None:
                                first = (t0 + (i - p["n_hits"] + 1) / rate, mn, p["fillo"])
                    back = 0
                elif low and v > p["fillo"] + p["iwin"]:
                    back += 1
                    if back > p["wait_blk"]:
                        mn, lh, low = 2147483647, 0, False
            flag = 1 if (high or low) else 0
            if first:
                out.append("%d %.6f %d 0.000000 %d 0 0 0 0 0 0 0 0 0" % (flag, first[0], first[1], first[2]))
            else:
                out.append("%d" % flag)
    print("\n".join(out))


if __name__ == "__main__":
    main()

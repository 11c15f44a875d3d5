#!/usr/bin/python3
"""Golden XML configuration files, written line by line from the file format.

This script is the independent side of the XML tests: it shares no code with
Brannox. It has its own section CRC, fixed-point text, escaping and element
tables (typed from the format description, not from Brannox's tables), its
own token image decoder, and writes

  records_v610.txt, records_v615.txt, records_aux.txt
                      the record images the files are written from (one line
                      per record: name, then the bytes in hexadecimal)
  v610_verbose.xml    every configuration section of a V610 record set,
  v610_optimized.xml  verbose and optimized (firmware 400, environmental
  v615_verbose.xml    processor present); the V610 verbose file carries the
  v615_optimized.xml  dial-out passwords, the optimized one does not
  tokens_verbose.xml  the token section (data port 1) of the token fixture
  tokens_optimized.xml  full.bin
  epusercfg1_full.xml, epusercfg1_short.xml, smucfg.xml, auxadcfg.xml
                      the auxiliary devices' sections (verbose), and
                      *_optimized.xml of the same
  rewrite_in.xml      a file with foreign sections, comments, an unknown
                      element, a 300-character line, an HTML block and a
                      CDATA block each holding a fake <global>
  rewrite_1.xml       rewrite_in.xml after writing global (V610, verbose)
  rewrite_2.xml       rewrite_1.xml after writing gps (a new section)

Every file: CR LF line ends, ISO 8859-1, the writer block's time stamp
"Tue, 15 Dec 2026 00:26:24 GMT" (rewrite_2: "Wed, 16 Dec 2026 01:02:03 GMT")
and version "1.579".

and the XML files again as seeds of the fuzz target xml.

  make_golden.py [--out DIR] [--seeds DIR]   write the files
  make_golden.py --check DIR                 compare with the files in DIR
"""

import os
import struct
import sys
from decimal import ROUND_HALF_UP, Decimal

STAMP = "Tue, 15 Dec 2026 00:26:24 GMT"
STAMP2 = "Wed, 16 Dec 2026 01:02:03 GMT"
VERSION = "1.579"
HERE = os.path.dirname(os.path.abspath(__file__))
TOKEN_FIXTURES = os.path.join(HERE, "..", "..", "fixtures", "tokens")
# The FIR filters of the token tests after DEC10 (the built-ins and the fixtures' fir file).
FIR_NAMES = ["DEC10", "VLP389", "ULP379", "MYLP"]
TOKEN_SET = "Full token set <1> & 'all'"

# ---------------------------------------------------------------- CRC and text

POLY = 0x56070368
CRC_TABLE = []
for i in range(256):
    c, b = 0, i << 24
    for _ in range(8):
        c = ((c << 1) ^ POLY) if (c ^ b) & 0x80000000 else (c << 1)
        c &= 0xFFFFFFFF
        b = (b << 1) & 0xFFFFFFFF
    CRC_TABLE.append(c)


def crc_update(crc, data):
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC_TABLE[((crc >> 24) ^ byte) & 0xFF]
    return crc


def crc_text(crc):
    return "%08X" % struct.unpack("<I", struct.pack(">I", crc))[0]


assert crc_text(crc_update(0, b"abc")) == "601CDCB0"


def escape(s):
    out = []
    for ch in s:
        out.append({"&": "&amp;", "<": "&lt;", ">": "&gt;", "'": "&apos;", '"': "&quot;"}
                   .get(ch, ch))
    return "".join(out)


def fixed(v, dec):
    """Fixed point of width dec + 2, exact ties away from zero, zeros trimmed to one."""
    if v != v:
        t = "NAN"
    elif v in (float("inf"), float("-inf")):
        t = "INF" if v > 0 else "-INF"
    else:
        q = Decimal(v).quantize(Decimal(1).scaleb(-dec), rounding=ROUND_HALF_UP)
        if q == 0:
            q = q.copy_abs()
        t = format(q, "f")
    t = t.rjust(dec + 2)
    if "." in t:
        while t.endswith("0") and not t.endswith(".0"):
            t = t[:-1]
    return t


def single(v):
    return struct.unpack("f", struct.pack("f", v))[0]


assert fixed(0.125, 2) == "0.13" and fixed(1.0, 7) == "1.0" and fixed(5, 0) == " 5"

# ---------------------------------------------------------------- records


class Lcg:
    def __init__(self, seed):
        self.s = seed

    def byte(self):
        self.s = (self.s * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.s >> 16) & 0xFF


def random_record(n, seed):
    g = Lcg(seed)
    return bytearray(g.byte() for _ in range(n))


def be16(b, at, v):
    struct.pack_into(">H", b, at, v & 0xFFFF)


def be32(b, at, v):
    struct.pack_into(">I", b, at, v & 0xFFFFFFFF)


def bef(b, at, v):
    struct.pack_into(">f", b, at, v)


def le16(b, at, v):
    struct.pack_into("<H", b, at, v & 0xFFFF)


def pstr(b, at, text, max_len, length=None):
    t = text.encode("latin-1")
    b[at] = len(t) if length is None else length
    b[at + 1:at + 1 + len(t)] = t
    assert len(t) <= max_len or length is not None


def records(model):
    """Record images of a V610 or V615 (seeded bytes, then chosen values)."""
    v615 = model == "V615"
    base = 615 if v615 else 610
    r = {}
    g = r["global"] = random_record(160, base + 1)
    be16(g, 6, 0x1234 if v615 else 0x0000)  # no flags set on the V610: suppressed in optimized
    be16(g, 8, 0)
    be16(g, 28, 7)  # samp_phase
    for k in range(6):
        be16(g, 36 + 16 * k, 0x10000 - 1024 * (k + 1) if k % 2 else 4 * (2 * k + 1))
    be16(g, 132, 5)
    be16(g, 134, 0)
    be16(g, 136, 0xFFFF)
    be16(g, 144, 4)  # 0.00390625: a tie at 7 decimals
    be16(g, 146, 0)
    be16(g, 16, 0)
    r["phys"] = random_record(56, base + 2)
    be16(r["phys"], 32, 0)  # baud index 0: written 19200
    be16(r["phys"], 36, 8)  # 115200
    be16(r["phys"], 48, 0)  # throttle 0: absent
    be16(r["phys"], 50, 1000)
    c = r["comm"] = random_record(500, base + 3)
    be32(c, 28, 0x00800001)
    be16(c, 48, 0)
    be32(c, 64 + 8 * 3, 0)
    for d in range(4):
        p = r["dp%d" % d] = random_record(52, base + 10 + d)
        be16(p, 0, d)
        be16(p, 2, 0 if d == 2 else 0x4711)
        be16(p, 4, [256, 100, 0, 1][d])
        be16(p, 40, [0, 3, 1024, 65535][d])
        be16(p, 12, 0)
        be16(p, 20 + 2 * d, 0)
    r["sensor"] = random_record(32, base + 20)
    r["limits"] = random_record(20, base + 21)
    be16(r["limits"], 8, 0xFF38)  # -200
    for k, seed in ((0, 30), (1, 31), (3, 33)):
        a = r["adv%d" % k] = random_record(180, base + seed)
        pstr(a, 4, "AT&F<1>'x'\"q\"", 39)
        pstr(a, 104, "user%d" % k, 9)
        pstr(a, 136, "pw&%d" % k, 9)
        pstr(a, 44, "555-0100", 39)
        pstr(a, 84, "isp\x01user", 19)  # not printable: written as ""
        pstr(a, 116, "isp<pw>", 19)
        be16(a, 174, 12 if k == 3 else 3)
        be16(a, 158, 0)
        be16(a, 170, 0)
    r["adv1"][116] = 0  # an empty password
    gp = r["gpsparm"] = random_record(116, base + 40)
    for at, v in ((20, 0.125), (24, -1.23456), (28, 98765.4321), (32, 0.0005), (36, 2.0625),
                  (40, 0.0), (44, -0.0004), (48, 1e6)):
        bef(gp, at, v)
    r["recenter"] = random_record(32, base + 41)
    be16(r["recenter"], 14, 12345)
    be16(r["recenter"], 30, 0)
    an = r["announce"] = random_record(104, base + 42)
    for k in range(6):
        if k >= 4:
            an[8 + 16 * k:8 + 16 * k + 16] = bytes(16)
    cr = r["crell"] = random_record(244, base + 43)
    pstr(cr, 12, ("Crell <options> & 'more' \"text\" " * 8)[:231], 231)
    ep = r["envproc"] = random_record(276, base + 44)
    be32(ep, 8, 1)
    be32(ep, 12, 0xFFFFFFFE)
    for k in range(128):
        be16(ep, 20 + 2 * k, 0 if k % 9 else 0x0300 + k)
    extras = {"basetag": "Base & <Tag> 'q' \"d\"", "trigger": [25, 0, 90]}
    return r, extras


def aux_records():
    r = {}
    e = r["epuser"] = random_record(88, 700)
    for at, v in ((20, 0.125), (24, 1.5), (28, -0.00001), (32, 3.0), (36, 0.5), (40, 0.25),
                  (44, 0.75), (48, 10.0), (60, 1.23456)):
        bef(e, at, v)
    be32(e, 64, 262144)  # 1.0
    be32(e, 68, 131072)
    be32(e, 72, 0)
    be32(e, 80, 0)
    r["smu"] = random_record(28, 701)
    r["smu"][2] = 0
    r["smu"][3] = 0
    r["auxad"] = random_record(18, 702)
    le16(r["auxad"], 6, 0)
    return r


# ---------------------------------------------------------------- element tables
#
# ("sec", name) ("end", name) ("f", name, kind, at[, param]) ("bits", name, kind, at, lo, hi)
# ("sc", name, kind, at, scale, decimals[, inverse]) ("grp", name, count, stride, inline, base)
# ("gend",) ("crc",) ("basetag",) ("trigger",)
# Kinds: B b BW BSI BLW BLI IP BB BWB WB BLB BS STR CHARS W SI LW LI S BIT BAUD PW


def bit(name, kind, at, b):
    return ("bits", name, kind, at, b, b)


def global_table(v615):
    t = [("sec", "global"), ("basetag",), ("f", "clock_to", "BW", 0), ("f", "initial_vco", "BW", 2),
         ("f", "gps_backup", "BW", 4)]
    if v615:
        t += [("bits", "wsperm", "BWB", 6, 5, 6), bit("envproc", "BWB", 6, 10)]
    else:
        t += [("bits", "aux_rate", "BWB", 6, 0, 1), ("bits", "stat_rate", "BWB", 6, 8, 9),
              bit("open_crelpwr", "BWB", 6, 2), bit("open_crellink", "BWB", 6, 3),
              bit("show_sn", "BWB", 6, 4), bit("fsdetect", "BWB", 6, 12)]
    t += [("bits", "gainmap%d" % (k + 1), "BWB", 8, 2 * k, 2 * k + 1) for k in range(6)]
    t += [("bits", "filtmap1", "BWB", 10, 0, 1), ("bits", "filtmap2", "BWB", 10, 2, 3)]
    if v615:
        t += [("bits", "highfreq", "BWB", 12, 6, 7)]
        t += [("bits", "pga%d" % (k + 1), "BWB", 12, lo, lo + 1)
              for k, lo in enumerate((0, 2, 4, 8, 10, 12))]
    else:
        t += [bit("input%d" % (k + 1), "BWB", 12, k) for k in range(6)]
        t += [("bits", "mux1", "BWB", 12, 8, 9), ("bits", "mux2", "BWB", 12, 10, 11)]
    t += [("f", "dp_to", "BW", 16), ("f", "drift_tol", "BW", 18), ("f", "jump_filt", "BW", 20),
          ("f", "jump_thresh", "BW", 22)]
    if not v615:
        t += [("f", "cal_offset", "BSI", 24)]
    t += [("f", "sensor_map", "BW", 26),
          ("sc", "samp_phase", "BW", 28, 1.0 if v615 else 0.64, 0), ("f", "gps_cold", "BW", 30),
          ("grp", "scaling", 6, 16, False, 1)]
    names = ["Hz1", "Hz10", "Hz20", "Hz40", "Hz50", "Hz100", "Hz200"] + (["HighFreq"] if v615 else [])
    t += [("sc", n, "BSI", 36 + 2 * k, 1024, 7) for k, n in enumerate(names)]
    t += [("gend",), ("grp", "offsets", 6, 2, True, 1), ("sc", "", "BSI", 132, 0.01, 0), ("gend",),
          ("grp", "gains", 6, 2, True, 1), ("sc", "", "BSI", 144, 1024, 7), ("gend",)]
    if v615:
        t += [("f", "SensorIDA", "BW", 156), ("f", "SensorIDB", "BW", 158)]
    t += [("crc",), ("f", "web_port", "BW", 14), ("f", "user_tag", "BLW", 32), ("end", "global")]
    assert len(t) == (51 if v615 else 54)
    return t


def interfaces_table():
    t = [("sec", "interfaces")]
    for n, baud, flags in (("ser1", 32, 34), ("ser2", 36, 38)):
        t += [("f", n + "_baud", "BAUD", baud)]
        t += [bit(n + s, "BWB", flags, b) for s, b in (("_enable", 0), ("_hard", 2), ("_break", 3),
                                                         ("_rping", 4), ("_rtcp", 5), ("_route", 6),
                                                         ("_rqping", 7))]
        t += [("bits", n + "_bootp", "BWB", flags, 8, 9), bit(n + "_unlock", "BWB", flags, 10)]
    t += [bit("ser3_enable", "BWB", 42, 0), bit("ser3_route", "BWB", 42, 6)]
    t += [bit("eth" + s, "BWB", 46, b) for s, b in (("_enable", 0), ("_always", 1), ("_rping", 4),
                                                     ("_rtcp", 5), ("_route", 6), ("_rqping", 7))]
    t += [("bits", "eth_bootp", "BWB", 46, 8, 9), bit("eth_unlock", "BWB", 46, 10),
          ("sc", "ser1_throt", "BW", 48, 1024000, 0, True),
          ("sc", "ser2_throt", "BW", 50, 1024000, 0, True), ("crc",),
          ("f", "ser1_ip", "IP", 8), ("f", "ser2_ip", "IP", 12), ("f", "eth_ip", "IP", 20),
          ("f", "base_port", "BW", 30), ("end", "interfaces")]
    assert len(t) == 39
    return t


def comm_table():
    t = [("sec", "comm"), ("f", "version", "BW", 8),
         ("bits", "addr_sel", "BLB", 128, 0, 1), ("bits", "mask_sel", "BLB", 128, 2, 3),
         ("bits", "gate_sel", "BLB", 128, 4, 5), bit("eth_rqping", "BLB", 128, 7),
         bit("eth_unlock", "BLB", 128, 10), bit("eth_block_icmp", "BLB", 128, 12),
         bit("eth_mtu", "BLB", 128, 13)]
    t += [bit("hour_%02d" % h, "BLB", 28, h) for h in range(24)]
    t += [bit("continuous", "BLB", 28, 24), bit("at_max_off", "BLB", 28, 25),
          bit("inhibit", "BLB", 28, 26)]
    t += [bit("trigger_%d" % k, "BLB", 28, 27 + k) for k in range(1, 5)]
    t += [("grp", "timeouts", 4, 4, False, 1), ("f", "idle", "BW", 32), ("f", "busy", "BW", 34),
          ("gend",), ("grp", "triggers", 4, 2, True, 1), ("f", "", "BW", 48), ("gend",),
          ("f", "min_off", "BW", 56), ("f", "max_off", "BW", 60), ("f", "min_on", "BW", 132),
          ("f", "crell_min", "BW", 62), ("f", "comm_hold", "BW", 136)]
    t += [bit("listenab_%d" % k, "BWB", 58, k) for k in range(8)]
    t += [bit("white", "BWB", 58, 15), ("grp", "iplist", 8, 8, False, 0),
          ("f", "low", "IP", 64), ("f", "high", "IP", 68), ("gend",), ("crc",),
          ("f", "eth_ip", "IP", 16), ("f", "eth_mask", "IP", 20), ("f", "eth_gate", "IP", 24),
          ("f", "base_port", "BW", 14), ("f", "crell_base", "BW", 134), ("f", "mtu", "BW", 12),
          ("end", "comm")]
    assert len(t) == 73
    return t


def data_table(n):
    name = "data%d" % n
    t = [("sec", name), ("f", "lport", "BW", 0)]
    t += [bit(s, "BWB", 2, b) for s, b in (("flooding", 0), ("freeze_out", 2), ("freeze_in", 3),
                                            ("keepold", 4), ("piggyback", 8), ("flushwarn", 9),
                                            ("hotswap", 10), ("base96", 14))]
    t += [("sc", "perc", "BW", 4, 2.56, 0), ("f", "mtu", "BW", 6), ("f", "grp_cnt", "BW", 8),
          ("sc", "rsnd_max", "BW", 10, 10, 1), ("sc", "grp_to", "BW", 12, 10, 1),
          ("sc", "rsnd_min", "BW", 14, 10, 1), ("f", "window", "BW", 16),
          ("grp", "freq_map", 6, 2, False, 1)]
    t += [bit(s, "BWB", 20, b) for b, s in enumerate(
        ("Hz1", "Hz10", "Hz20", "Hz40", "Hz50", "Hz100", "Hz200", "HighFreq"))]
    t += [("gend",), ("f", "ack_cnt", "BW", 32), ("sc", "ack_to", "BW", 34, 10, 1),
          ("sc", "eth_throt", "BW", 40, 1024000, 0, True), ("sc", "full_alert", "BW", 42, 2.56, 0),
          ("f", "auto_filter", "BW", 44), ("f", "man_filter", "BW", 46), ("crc",), ("end", name)]
    assert len(t) == 35
    return t


def sensctrl_table():
    return [("sec", "sensctrl"), ("grp", "mapping", 8, 4, False, 1),
            ("bits", "function", "BLB", 0, 0, 7), bit("high", "BLB", 0, 8), ("gend",), ("crc",),
            ("end", "sensctrl")]


def slave_table():
    return [("sec", "slave"), ("f", "max_main", "BW", 0), ("f", "min_off", "BW", 2),
            ("sc", "min_ps", "BW", 4, 6.666667, 2), ("f", "max_ant", "BW", 6),
            ("f", "min_temp", "BSI", 8), ("f", "max_temp", "BSI", 10), ("f", "temp_hyst", "BW", 12),
            ("sc", "volt_hyst", "BW", 14, 6.666667, 2), ("f", "def_vco", "BW", 16), ("crc",),
            ("end", "slave")]


def adv_table(name):
    ether = name == "advether"
    t = [("sec", name), ("f", "phynum", "BW", 0), ("f", "lognum", "BW", 2),
         ("f", "modem_init", "STR", 4, 39), ("f", "user_610", "STR", 104, 9),
         ("f", "pass_610", "PW", 136, 9), ("trigger",)]
    flags = [] if ether else [bit("ppp", "BWB", 152, 0), bit("dial", "BWB", 152, 1),
                              ("bits", "dial_ctrl", "BWB", 152, 2, 3)]
    flags += [("bits", "crell_ctrl", "BWB", 152, 4, 5), bit("at_end", "BWB", 152, 6),
              bit("at_trigger", "BWB", 152, 7), bit("at_interval", "BWB", 152, 8),
              bit("crell_cmds", "BWB", 152, 9)]
    if not ether:
        flags += [bit("DTR", "BWB", 152, 10)]
    flags += [bit("NAPT", "BWB", 152, 11), bit("transparent", "BWB", 152, 12),
              bit("crell66", "BWB", 152, 13), bit("simplex", "BWB", 152, 15)]
    t += flags
    t += [("f", "retry_int", "BW", 154), ("f", "interval", "BW", 156),
          ("sc", "webbps", "BW", 158, 0.1, 0), ("f", "retries", "BW", 170),
          ("f", "reg_to", "BW", 172)]
    if ether:
        t += [("f", "serial_baud", "BAUD", 174)]
    else:
        t += [("f", "routed_to", "BW", 176), ("bits", "ss_type", "BWB", 178, 12, 15),
              ("bits", "ss_rate", "BWB", 178, 0, 2), ("bits", "ss_fracdig", "BWB", 178, 4, 6),
              bit("ss_temp", "BWB", 178, 7), ("bits", "ss_units", "BWB", 178, 8, 11)]
    t += [("crc",), ("f", "phone", "STR", 44, 39), ("f", "user_isp", "STR", 84, 19),
          ("f", "pass_isp", "PW", 116, 19), ("f", "poc_ip", "IP", 160),
          ("f", "log2_ip", "IP", 164), ("f", "poc_port", "BW", 168), ("end", name)]
    assert len(t) == (30 if ether else 39)
    return t


def gps_table():
    return [("sec", "gps"), ("bits", "mode", "BWB", 0, 0, 2), bit("export", "BWB", 0, 3),
            bit("RS422", "BWB", 0, 4), bit("Serial_DGPS", "BWB", 0, 5), bit("Net_DGPS", "BWB", 0, 6),
            ("f", "power_mode", "BW", 2), ("f", "off_time", "BW", 4), ("f", "resync", "BW", 6),
            ("f", "max_on", "BW", 8), ("crc",), ("end", "gps")]


def pll_floats(start):
    return [("f", n, "BS", start + 4 * k, d) for k, (n, d) in enumerate(
        (("pfrac", 2), ("vco_slope", 5), ("vco_icpt", 5), ("max_ikm_rms", 3), ("ikm_weight", 3),
         ("km_weight", 3), ("best_weight", 3), ("km_delta", 3)))]


def pll_table():
    return ([("sec", "pll"), ("f", "lock_usec", "BW", 10), ("f", "interval", "BW", 16),
             bit("enab_pll", "BWB", 18, 0), bit("lock_2D", "BWB", 18, 1),
             bit("vco_temp", "BWB", 18, 2)] + pll_floats(20) + [("crc",), ("end", "pll")])


def automass_table():
    return ([("sec", "automass"), ("grp", "group", 2, 16, False, 1)] +
            [("f", n, "BW", 2 * k) for k, n in enumerate(
                ("tol_A", "tol_B", "tol_C", "max_try", "norm_int", "squelch_int", "sensor_map"))] +
            [("sc", "duration", "BW", 14, 100, 2), ("gend",), ("crc",), ("end", "automass")])


def announce_table():
    t = [("sec", "announce"), ("f", "dps_active", "BW", 4), bit("eth_unlock", "BWB", 6, 11),
         bit("ser1_unlock", "BWB", 6, 8), bit("ser2_unlock", "BWB", 6, 9),
         ("grp", "dp", 6, 16, False, 1), ("f", "dp_ip", "IP", 8), ("f", "router_ip", "IP", 12),
         ("f", "timeout", "BW", 16), ("f", "resume", "BW", 18), ("f", "dp_port", "BW", 22)]
    t += [bit(n, "BWB", 20, b) for n, b in (("log1", 0), ("log2", 1), ("log3", 2), ("log4", 3),
                                             ("ser1", 4), ("ser2", 5), ("eth", 7), ("ignore", 8),
                                             ("random", 9))]
    t += [("gend",), ("end", "announce")]
    assert len(t) == 22
    return t


def crelcfg_table():
    return [("sec", "crelcfg"), ("f", "phyport", "BW", 6), ("f", "crelltype", "BW", 8),
            ("f", "version", "BW", 10), ("f", "freeform", "STR", 12, 231), ("crc",),
            ("end", "crelcfg")]


def envproc_table():
    return [("sec", "envproc"), ("f", "res1", "BLW", 0), ("f", "res2", "BLW", 4),
            bit("wxt1heat", "BLB", 8, 0), bit("wxt2heat", "BLB", 12, 0), ("f", "chancnt", "BW", 16),
            ("f", "spare", "BW", 18), ("grp", "chanmask", 128, 2, True, 0), ("f", "", "BW", 20),
            ("gend",), ("crc",), ("end", "envproc")]


def epuser_table(name, short):
    t = [("sec", name), ("f", "jump_filt", "BW", 16), ("f", "jump_thresh", "BW", 18),
         ("f", "lock_usec", "BW", 12), ("f", "interval", "BW", 14)] + pll_floats(20)
    t += [("grp", "pga", 3, 1, False, 1), ("bits", "gain", "WB", 52, 0, 2),
          bit("chop", "WB", 52, 3), ("gend",), ("crc",)]
    if not short:
        t += [("f", "def_vco", "BLI", 8), ("f", "pres_off", "BLI", 56),
              ("f", "pres_gain", "BS", 60, 5), ("grp", "adc_gain", 3, 4, True, 1),
              ("sc", "", "BLI", 64, 262144, 5), ("gend",), ("grp", "adc_off", 3, 4, True, 1),
              ("f", "", "BLI", 76), ("gend",)]
    t += [("end", name)]
    assert len(t) == (19 if short else 28)
    return t


def smucfg_table():
    return [("sec", "smucfg"), ("grp", "ponoffs", 8, 2, False, 1), ("f", "pon", "B", 0),
            ("f", "poff", "B", 1), ("gend",), ("f", "threshold", "BLW", 16),
            ("f", "mintemp", "b", 20), ("f", "maxtemp", "b", 21), ("f", "mininp", "B", 22),
            ("f", "optinp", "B", 23), ("f", "optrange", "B", 24), ("f", "offdelay", "B", 25),
            ("f", "autoeq", "BW", 26), ("crc",), ("end", "smucfg")]


def auxadcfg_table():
    return [("sec", "auxadcfg"), ("f", "chancount", "B", 0), ("f", "calpga", "B", 1),
            ("grp", "auxchans", 8, 2, False, 1), ("bits", "neg", "WB", 2, 0, 3),
            ("bits", "pos", "WB", 2, 4, 7), ("bits", "gain", "WB", 2, 8, 10),
            bit("signed", "WB", 2, 15), ("gend",), ("crc",), ("end", "auxadcfg")]


# ---------------------------------------------------------------- the writer

BAUDS = [300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400]


class Doc:
    def __init__(self, root, verbose, passwords=False):
        self.lines = []
        self.root = root
        self.verbose = verbose
        self.passwords = passwords
        self.crc = 0
        self.level = 0

    def header(self, stamp=STAMP):
        self.lines += ['<?xml version="1.0" encoding="iso-8859-1" ?>', "", "<%s>" % self.root,
                       "<writer>", "  <proto_ver>1</proto_ver>", "  <name>Brannox</name>",
                       "  <soft_ver>%s</soft_ver>" % VERSION, "  <created>%s</created>" % stamp,
                       "</writer>"]

    def add(self, text):
        line = "  " * self.level + text
        self.lines.append(line)
        self.crc = crc_update(self.crc, line.encode("latin-1"))

    def start(self, name):
        if self.level == 0:
            self.crc = 0
        self.add("<%s>" % name)
        self.level += 1

    def end(self, name):
        self.level -= 1
        self.add("</%s>" % name)

    def element(self, name, text):
        if text is not None:
            self.add("<%s>%s</%s>" % (name, text, name))

    def close(self):
        self.lines.append("</%s>" % self.root)

    def data(self):
        return "".join(line + "\r\n" for line in self.lines).encode("latin-1")


def string_text(doc, text, password=False):
    """None when the element is left out."""
    if text == "" and not doc.verbose:
        return None
    if password and not doc.passwords:
        return '""'
    if any(ord(ch) < 32 or ord(ch) > 126 for ch in text):
        return '""'
    return '"' + escape(text) + '"'


def number_text(doc, v):
    return None if v == 0 and not doc.verbose else str(v)


def field_text(doc, e, rec, at, extras):
    """The value text of a table row at record offset `at` (None: left out)."""
    kind = e[0]
    if kind == "basetag":
        return string_text(doc, extras["basetag"][:250])
    if kind == "trigger":
        return number_text(doc, extras["trigger"])
    if kind == "crc":
        return crc_text(doc.crc)
    if kind == "sc":
        _, name, k, _, scale, dec = e[:6]
        inverse = len(e) > 6 and e[6]
        fmt = {"BW": ">H", "BSI": ">h", "BLI": ">i"}[k]
        raw = struct.unpack_from(fmt, rec, at)[0]
        scale = single(scale)
        if inverse:
            return None if raw == 0 else fixed(scale / raw, dec)
        return fixed(raw / scale, dec)
    if kind == "bits":
        _, name, k, _, lo, hi = e
        fmt = {"BB": ">B", "BWB": ">H", "WB": "<H", "BLB": ">I"}[k]
        word = struct.unpack_from(fmt, rec, at)[0]
        return number_text(doc, (word >> lo) & ((1 << (hi - lo + 1)) - 1))
    k = e[2]
    param = e[4] if len(e) > 4 else 0
    ints = {"B": ">B", "b": ">b", "BW": ">H", "BSI": ">h", "BLW": ">I", "BLI": ">i",
            "W": "<H", "SI": "<h", "LW": "<I", "LI": "<i"}
    if k in ints:
        return number_text(doc, struct.unpack_from(ints[k], rec, at)[0])
    if k == "IP":
        return ".".join(str(b) for b in rec[at:at + 4])
    if k in ("BS", "S"):
        return fixed(struct.unpack_from(">f" if k == "BS" else "<f", rec, at)[0], param)
    if k in ("STR", "PW"):
        n = min(rec[at], param)
        return string_text(doc, rec[at + 1:at + 1 + n].decode("latin-1"), k == "PW")
    if k == "CHARS":
        return '"' + rec[at:at + param].decode("latin-1") + '"'
    if k == "BIT":
        return None if rec[at] == 0 and not doc.verbose else format(rec[at], "08b")
    if k == "BAUD":
        i = struct.unpack_from(">H", rec, at)[0]
        return str(BAUDS[i if 1 <= i <= 9 else 5])
    raise ValueError(k)


def parse_groups(table):
    """The rows as a tree: ("grp", row, children) nodes among plain rows."""
    out, stack = [], []
    for e in table:
        if e[0] == "grp":
            node = ("grp", e, [])
            (stack[-1][2] if stack else out).append(node)
            stack.append(node)
        elif e[0] == "gend":
            stack.pop()
        else:
            (stack[-1][2] if stack else out).append(e)
    return out


def write_rows(doc, rows, rec, offset, extras):
    for e in rows:
        if e[0] == "grp":
            _, name, count, stride, inline, base = e[1]
            for i in range(count):
                tag = "%s%d" % (name, i + base)
                add = offset + stride * i
                if inline:
                    (child,) = e[2]
                    text = field_text(doc, child, rec, child[3] + add, extras)
                    if text is not None:
                        doc.add("<%s>%s</%s>" % (tag, text, tag))
                else:
                    doc.add("<%s>" % tag)
                    doc.level += 1
                    write_rows(doc, e[2], rec, add, extras)
                    doc.level -= 1
                    doc.add("</%s>" % tag)
        elif e[0] == "sec":
            doc.start(e[1])
        elif e[0] == "end":
            doc.end(e[1])
        elif e[0] in ("basetag", "trigger", "crc"):
            doc.element({"basetag": "basetag", "trigger": "trigger", "crc": "crc"}[e[0]],
                        field_text(doc, e, rec, 0, extras))
        else:
            doc.element(e[1], field_text(doc, e, rec, e[3] + offset, extras))


def write_section(doc, table, rec, extras=None):
    write_rows(doc, parse_groups(table), rec, 0, extras or {})


def config_file(model, verbose, passwords):
    recs, extras = records(model)
    v615 = model == "V615"
    doc = Doc("V615_Configuration" if v615 else "V610_Configuration", verbose, passwords)
    doc.header()
    write_section(doc, global_table(v615), recs["global"], extras)
    if v615:
        write_section(doc, comm_table(), recs["comm"])
    else:
        write_section(doc, interfaces_table(), recs["phys"])
    for d in range(4):
        write_section(doc, data_table(d + 1), recs["dp%d" % d])
    write_section(doc, sensctrl_table(), recs["sensor"])
    write_section(doc, slave_table(), recs["limits"])
    if not v615:
        for k, (name, n) in enumerate((("advser1", 0), ("advser2", 1), ("advether", 3))):
            write_section(doc, adv_table(name), recs["adv%d" % n],
                          {"trigger": extras["trigger"][k]})
    write_section(doc, gps_table(), recs["gpsparm"])
    write_section(doc, pll_table(), recs["gpsparm"])
    write_section(doc, automass_table(), recs["recenter"])
    write_section(doc, announce_table(), recs["announce"])
    write_section(doc, crelcfg_table(), recs["crell"])
    write_section(doc, envproc_table(), recs["envproc"])
    doc.close()
    return doc.data()


def aux_file(table, rec, verbose):
    doc = Doc("V610_Configuration", verbose)
    doc.header()
    write_section(doc, table, rec)
    doc.close()
    return doc.data()


def records_text(recs):
    return "".join("%s %s\n" % (name, bytes(b).hex().upper()) for name, b in sorted(recs.items()))


# ---------------------------------------------------------------- tokens


def decode_tokens(image):
    """The token image as plain Python values (types 1-9, 128-135, 192, 194)."""
    m = {"iir": [], "det": [], "lcq": [], "stat": [], "ctl": [], "names": {}, "opaque": b"",
         "noncomp": 0}
    pos = 0

    def sstr(b, at):
        n = b[at]
        return b[at + 1:at + 1 + n].decode("latin-1"), at + 1 + n

    while pos < len(image):
        t = image[pos]
        pos += 1
        fixed_len = {1: 1, 2: 7, 3: 2, 4: 40, 5: 2, 6: 16, 7: 10, 8: 8, 9: 2}
        if t in fixed_len:
            body = image[pos:pos + fixed_len[t]]
            pos += fixed_len[t]
            if t == 2:
                m["network"], m["station"] = body[:2], body[2:7]
            elif t == 3:
                m["netport"] = struct.unpack(">H", body)[0]
            elif t == 4:
                m["dss"] = body
            elif t == 5:
                m["webport"] = struct.unpack(">H", body)[0]
            elif t == 9:
                m["dataport"] = struct.unpack(">H", body)[0]
            elif t == 6:
                m["clock"] = body
            elif t == 7:
                m["logs"] = body
            elif t == 8:
                m["cfg"] = body
            continue
        if 128 <= t < 192:
            n = image[pos]
            body = image[pos + 1:pos + n]
            pos += n
        elif t >= 192:
            n = struct.unpack_from(">H", image, pos)[0]
            body = image[pos + 2:pos + n]
            pos += n
        else:
            continue
        if t == 134:
            m["noncomp"] = 1
        elif t == 192:
            at = 0
            while at < len(body):
                idx = body[at]
                name, at = sstr(body, at + 1)
                m["names"][idx] = name
        elif t == 129:
            name, at = sstr(body, 1)
            count = body[at]
            gain, rate = struct.unpack_from(">ff", body, at + 1)
            secs = []
            at += 9
            for _ in range(count):
                corner = struct.unpack_from(">f", body, at)[0]
                poles = body[at + 4]
                secs.append((corner, poles & 0x7F, 1 if poles & 0x80 else 0))
                at += 5
            m["iir"].append({"id": body[0], "name": name, "gain": gain, "rate": rate,
                             "secs": secs})
        elif t in (132, 133):
            d = {"kind": t, "num": body[0], "pre": body[1]}
            p = [0] * 10
            p[2], p[3] = body[2], body[3]
            p[0], p[1] = struct.unpack_from(">ii", body, 4)
            p[9] = struct.unpack_from(">H", body, 12)[0]
            if t == 132:
                p[8] = struct.unpack_from(">H", body, 16)[0]
                p[4], p[5], p[6] = 2 * body[18], 2 * body[19], 2 * body[20]
                p[7] = body[21]
                d["val_avg"] = body[22]
                d["name"] = sstr(body, 23)[0]
            else:
                d["val_avg"] = 0
                d["name"] = sstr(body, 16)[0]
            d["p"] = p
            m["det"].append(d)
        elif t in (128, 135):
            q = {"loc": body[0:2], "seed": body[2:5], "num": body[5], "src": body[6],
                 "par": body[7], "opt": struct.unpack_from(">I", body, 8)[0],
                 "rate": struct.unpack_from(">h", body, 12)[0], "pre": 0, "gap": 0.0,
                 "cal": 60, "maxf": 255, "firm": 1.0, "avg": 0, "avgf": 255, "ctl": None,
                 "dec": None, "decf": None, "uses": []}
            at, o = 14, q["opt"]
            if o & 8:
                q["pre"] = struct.unpack_from(">H", body, at)[0]
                at += 2
            if o & 0x10:
                q["gap"] = struct.unpack_from(">f", body, at)[0]
                at += 4
            if q["gap"] == 0:
                q["gap"] = 0.5
            if t == 128 and o & 0x20:
                q["cal"] = struct.unpack_from(">H", body, at)[0]
                at += 2
            if o & 0x40:
                q["maxf"] = body[at]
                at += 1
            if t == 128:
                if o & 0x80:
                    q["firm"] = struct.unpack_from(">f", body, at)[0]
                    at += 4
                if o & 0x100:
                    q["avg"] = struct.unpack_from(">I", body, at)[0]
                    q["avgf"] = body[at + 4]
                    at += 5
                if o & 0x200:
                    q["ctl"] = body[at]
                    at += 1
                if o & 0x400:
                    q["dec"], q["decf"] = body[at], body[at + 1]
                    at += 2
                b = 12
                while b <= 19 and o & (1 << b):
                    q["uses"].append({"det": body[at], "num": body[at + 1], "opt": body[at + 2]})
                    at += 3
                    b += 1
            m["lcq" if t == 128 else "stat"].append(q)
        elif t == 131:
            name, at = sstr(body, 2)
            codes = []
            while at < len(body) and body[at] != 255:
                codes.append(body[at])
                at += 1
            m["ctl"].append({"num": body[0], "flags": body[1] & 1, "name": name,
                             "codes": codes})
        elif t == 194:
            m["opaque"] = body
    return m


def chan_name(loc, seed):
    loc, seed = loc.decode("latin-1"), seed.decode("latin-1")
    s = ""
    if loc[0] != " ":
        s = loc[0] + (loc[1] if loc[1] != " " else "") + "-"
    return s + seed


def token_section(doc, m, description):
    """The tokens1 section as the token XML form lays it out."""
    v = doc.verbose

    def el(name, text):
        doc.element(name, text)

    def num(name, value):
        el(name, number_text(doc, value))

    def flt(name, value):
        el(name, fixed(value, 7))

    def chars(name, b):
        el(name, '"' + b.decode("latin-1") + '"')

    def text(name, s):
        el(name, string_text(doc, s))

    names = {i: "COMM:%d" % (i + 1) for i in range(32)}
    names.update(m["names"])
    doc.start("tokens1")
    num("tokever", 0)
    text("tokenset", description)
    chars("msgloc", m["logs"][0:2])
    chars("msgname", m["logs"][2:5])
    chars("timloc", m["logs"][5:7])
    chars("timname", m["logs"][7:10])
    chars("cfgloc", m["cfg"][0:2])
    chars("cfgname", m["cfg"][2:5])
    num("cfginterval", struct.unpack_from(">H", m["cfg"], 6)[0])
    for k, name in enumerate(("cfgflgbeg", "cfgflgend", "cfgflgint")):
        num(name, (m["cfg"][5] >> k) & 1)
    num("noncomp", m["noncomp"])

    dss = m["dss"]
    doc.start("dss")
    for k, name in enumerate(("highest", "middle", "lowest")):
        text(name, dss[8 * k + 1:8 * k + 1 + dss[8 * k]].decode("latin-1"))
    timeout, maxbps, verbosity, maxcpu, portnum, maxmem = struct.unpack_from(">IIBBHH", dss, 24)
    for name, value in (("timeout", timeout), ("maxbps", maxbps), ("verbosity", verbosity),
                        ("maxcpu", maxcpu), ("portnum", portnum), ("maxmem", maxmem)):
        num(name, value)
    doc.end("dss")

    c = m["clock"]
    doc.start("clock")
    num("zoneoffset", struct.unpack_from(">i", c, 0)[0])
    num("lossminutes", struct.unpack_from(">H", c, 4)[0])
    for name, at in (("locked", 6), ("tracking", 7), ("hold", 8), ("off", 9), ("highlock", 11),
                     ("lowlock", 12), ("neverlock", 13)):
        num(name, c[at])
    num("clkfilter", struct.unpack_from(">H", c, 14)[0])
    doc.end("clock")

    for i in range(32):
        if v or names[i] != "COMM:%d" % (i + 1):
            text("commname_%d" % (i + 1), names[i])
    for name in FIR_NAMES[1:]:
        text("firname", name)

    iir_names = {f["id"]: f["name"] for f in m["iir"]}
    for f in m["iir"]:
        doc.start("iir")
        text("name", f["name"])
        num("sections", len(f["secs"]))
        flt("gain", f["gain"])
        flt("reffreq", f["rate"])
        for k in range(4):
            corner, poles, high = f["secs"][k] if k < len(f["secs"]) else (0.0, 0, 0)
            doc.add("<sect%d>" % k)
            doc.level += 1
            flt("cutratio", corner)
            num("poles", poles)
            num("high", high)
            doc.level -= 1
            doc.add("</sect%d>" % k)
        doc.end("iir")

    det_names = {d["num"]: d["name"] for d in m["det"]}
    for d in m["det"]:
        mh = d["kind"] == 132
        doc.start("murdock" if mh else "threshold")
        text("filter", iir_names.get(d["pre"], ""))
        p = d["p"]
        order = ((("filhi", 0), ("fillo", 1), ("iwin", 2), ("n_hits", 3), ("xth1", 4),
                  ("xth2", 5), ("xth3", 6), ("xthx", 7), ("def_tc", 8), ("wait_blk", 9))
                 if mh else (("hysteresis", 2), ("window", 3), ("high", 0), ("low", 1),
                             ("tail", 9)))
        for name, i in order:
            num(name, p[i])
        if mh:
            num("val_avg", d["val_avg"])
        text("name", d["name"])
        doc.end("murdock" if mh else "threshold")

    lcq_names = {q["num"]: chan_name(q["loc"], q["seed"]) for q in m["lcq"]}
    use_names = {}
    flags = (("evonly", 0), ("detpack", 1), ("calpack", 2), ("nooutput", 11), ("disable", 28),
             ("dataserv", 29), ("netserv", 30), ("netevt", 27), ("cnpforce", 31))
    for q in m["lcq"]:
        if q["src"] in (1, 2, 3):
            break
        o = q["opt"]
        doc.start("lcq")
        chars("loc", q["loc"])
        chars("seed", q["seed"])
        el("chan", None if q["src"] == 0 and not v else format(q["src"], "08b"))
        num("subchan", q["par"])
        num("rate", q["rate"])
        for name, b in flags:
            num(name, (o >> b) & 1)
        if v or o & 8:
            num("precount", q["pre"])
        if v or o & 0x10:
            flt("gap", q["gap"])
        if v or o & 0x20:
            num("caldly", q["cal"])
        if v or o & 0x40:
            num("maxframe", q["maxf"])
        if o & 0x80:
            flt("firmult", q["firm"])
        if o & 0x100:
            num("avgsamps", q["avg"])
            if q["avgf"] in iir_names:
                text("avgfilt", iir_names[q["avgf"]])
        if o & 0x200 and q["ctl"] is not None:
            text("ctrldet", [c["name"] for c in m["ctl"] if c["num"] == q["ctl"]][0])
        if o & 0x400 and q["dec"] in lcq_names:
            text("decsource", lcq_names[q["dec"]])
            text("decfilt", FIR_NAMES[q["decf"]])
        for u in q["uses"]:
            use_names[u["num"]] = lcq_names[q["num"]] + ":" + det_names[u["det"]]
            doc.start("detect")
            text("name", det_names[u["det"]])
            num("run", u["opt"] & 1)
            num("log", (u["opt"] >> 1) & 1)
            num("msg", (u["opt"] >> 3) & 1)
            doc.end("detect")
        doc.end("lcq")
    for q in m["stat"]:
        o = q["opt"]
        doc.start("dplcq")
        chars("loc", q["loc"])
        chars("seed", q["seed"])
        num("subchan", q["par"])
        num("rate", q["rate"])
        num("dataserv", (o >> 29) & 1)
        num("netserv", (o >> 30) & 1)
        if v or o & 0x10:
            flt("gap", q["gap"])
        if v or o & 0x40:
            num("maxframe", q["maxf"])
        doc.end("dplcq")

    ops = ["leftpar", "rightpar", "not", "and", "or", "eor"]
    for c in m["ctl"]:
        doc.start("controldet")
        num("logmsg", c["flags"])
        text("name", c["name"])
        for code in c["codes"]:
            kind = code >> 6
            if kind == 0:
                text("comm", names[code & 0x3F])
            elif kind == 1:
                text("det", use_names[code & 0x3F])
            elif kind == 2:
                text("cal", lcq_names[code & 0x3F])
            else:
                text("op", ops[code - 0xC0])
        doc.end("controldet")

    el("crc", crc_text(doc.crc))
    chars("network", m["network"])
    chars("station", m["station"])
    num("netport", m["netport"])
    num("webport", m["webport"])
    num("dataport", m["dataport"])
    if m["opaque"]:
        doc.start("opaque")
        doc.add("<![CDATA[")
        o = m["opaque"]
        for at in range(0, len(o), 34):
            doc.add(o[at:at + 34].hex().upper())
        doc.add("]]>")
        doc.end("opaque")
    doc.end("tokens1")


def token_file(verbose):
    with open(os.path.join(TOKEN_FIXTURES, "full.bin"), "rb") as f:
        m = decode_tokens(f.read())
    doc = Doc("V610_Configuration", verbose)
    doc.header()
    token_section(doc, m, TOKEN_SET)
    doc.close()
    return doc.data()


# ---------------------------------------------------------------- rewrite in place

def rewrite_files():
    recs, extras = records("V610")
    head = ['<?xml version="1.0" encoding="iso-8859-1" ?>', "", "<V610_Configuration>",
            "<writer>", "  <proto_ver>1</proto_ver>", "  <name>Brannox</name>",
            "  <soft_ver>1.400</soft_ver>", "  <created>Mon, 01 Jun 2020 10:00:00 GMT</created>",
            "</writer>"]
    before = [
        "<!-- kept by hand: a comment line -->",
        "<foreign>",
        "  <unknown_element>42</unknown_element>",
        "  <long>\"" + ("0123456789" * 30)[:300 - 17] + "\"</long>",
        "</foreign>",
        "<web_page>",
        "  <![CDATA[",
        "<global>",
        "<b>bold</i>",
        "</global>",
        "  ]]>",
        "  <crc>00000000</crc>",
        "</web_page>",
        "<notes>",
        "<HTML>",
        "<global>",
        "  <clock_to>1</clock_to>",
        "</global>",
        "</HTML>",
        "</notes>",
    ]
    assert len(before[3]) == 300
    old_global = ["<global>", "  <clock_to>9</clock_to>", "  <unknown>x</unknown>", "</global>"]
    after = ["<slave>", "  <max_main>5</max_main>", "</slave>", "<!-- trailing comment -->"]
    root_end = ["</V610_Configuration>"]

    def section_lines(table, rec, extras=None):
        doc = Doc("V610_Configuration", True)
        write_section(doc, table, rec, extras)
        return doc.lines

    def data(lines):
        return "".join(line + "\r\n" for line in lines).encode("latin-1")

    original = head + before + old_global + after + root_end
    head1 = head[:6] + ["  <soft_ver>%s</soft_ver>" % VERSION, head[7],
                        "  <updated>%s</updated>" % STAMP, "</writer>"]
    new_global = section_lines(global_table(False), recs["global"], extras)
    first = head1 + before + new_global + after + root_end
    head2 = head1[:8] + ["  <updated>%s</updated>" % STAMP2, "</writer>"]
    second = (head2 + before + new_global + after +
              section_lines(gps_table(), recs["gpsparm"]) + root_end)
    return data(original), data(first), data(second)


# ---------------------------------------------------------------- files


def files():
    out = {}
    v610, _ = records("V610")
    v615, _ = records("V615")
    aux = aux_records()
    out["records_v610.txt"] = records_text(v610).encode()
    out["records_v615.txt"] = records_text(v615).encode()
    out["records_aux.txt"] = records_text(aux).encode()
    out["v610_verbose.xml"] = config_file("V610", True, True)
    out["v610_optimized.xml"] = config_file("V610", False, False)
    out["v615_verbose.xml"] = config_file("V615", True, False)
    out["v615_optimized.xml"] = config_file("V615", False, False)
    out["tokens_verbose.xml"] = token_file(True)
    out["tokens_optimized.xml"] = token_file(False)
    for verbose, suffix in ((True, ""), (False, "_optimized")):
        out["epusercfg1_full%s.xml" % suffix] = aux_file(epuser_table("epusercfg1", False),
                                                         aux["epuser"], verbose)
        out["epusercfg1_short%s.xml" % suffix] = aux_file(epuser_table("epusercfg1", True),
                                                          aux["epuser"], verbose)
        out["smucfg%s.xml" % suffix] = aux_file(smucfg_table(), aux["smu"], verbose)
        out["auxadcfg%s.xml" % suffix] = aux_file(auxadcfg_table(), aux["auxad"], verbose)
    out["rewrite_in.xml"], out["rewrite_1.xml"], out["rewrite_2.xml"] = rewrite_files()
    return out


def main(argv):
    if len(argv) >= 2 and argv[0] == "--check":
        bad = 0
        for name, data in files().items():
            path = os.path.join(argv[1], name)
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                print("differs: " + path)
                bad += 1
        return 1 if bad else 0
    out, seeds = HERE, os.path.join(HERE, "..", "..", "fuzz", "corpus", "xml")
    if "--out" in argv:
        out = argv[argv.index("--out") + 1]
    if "--seeds" in argv:
        seeds = argv[argv.index("--seeds") + 1]
    os.makedirs(seeds, exist_ok=True)
    for name, data in files().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        if name.endswith(".xml"):
            with open(os.path.join(seeds, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Stdlib-only check of the v610sim program: start it on a free port block,
register on the configuration port, read the fixed values (28) and parse the
request log. Usage: check_sim.py PATH/TO/v610sim"""
import hashlib
import os
import socket
import struct
import subprocess
import sys
import select
import tempfile

SERIAL = bytes.fromhex("0000061000001234")
CONFIG_CODE = 0x1234


def crc32(data):
    # Bit by bit, most significant first: independent of any table.
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x56070368) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


def packet(code, seq, body=b""):
    head = struct.pack(">BBHHH", code, 2, len(body), seq, 0) + body
    return struct.pack(">I", crc32(head)) + head


def parse(data):
    if len(data) < 12:
        raise AssertionError("short reply")
    crc, code, _ver, length, seq, ack = struct.unpack(">IBBHHH", data[:12])
    if length != len(data) - 12:
        raise AssertionError("length field %d for %d data bytes" % (length, len(data) - 12))
    if crc32(data[4:]) != crc:
        raise AssertionError("bad CRC in reply")
    return code, seq, ack, data[12:]


def check_command_line(exe):
    help_text = subprocess.run([exe, "--help"], capture_output=True, text=True, check=True).stdout
    for default in ("127.0.0.2", "5610", "0000061000001234", "600", "15"):
        assert default in help_text, "--help does not state " + default
    for bad in (["--auth", "config=0"], ["--auth", "nowhere=12"], ["--model", "V999"], ["--inactivity", "x"],
                ["--serial", "XYZ"], ["--base-port", "70000"], ["--frobnicate"], ["--tokens", "dp9=f"],
                ["--at", "5"], ["--at", "x:clock=1"], ["--at", "-1:clock=1"], ["--at", "1:clock=256"],
                ["--at", "1:clock=0x4G"], ["--at", "1:warp"], ["--at", "1:cal=0,-40000"],
                ["--at", "1:cal=0,-1,60,1,0,10,THIRTEEN_CHAR"], ["--at", "1:cal=1,2,3,4,5,6,X,8"]):
        rc = subprocess.run([exe] + bad, capture_output=True).returncode
        assert rc == 2, "%s gave %d" % (bad, rc)


def start(exe, args):
    """Starts v610sim and returns the process and its printed BASE."""
    proc = subprocess.Popen([exe, "--base-port", "0"] + args, stdout=subprocess.PIPE, text=True)
    lines = {}
    while "BASE" not in lines:
        line = proc.stdout.readline()
        if not line:
            raise AssertionError("v610sim ended before it listened")
        key, _, value = line.strip().partition(" ")
        lines[key] = value
    return proc, int(lines["BASE"])


def check_at_plan(exe):
    """--at actions happen in time order, each as a "#" event of the log."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "requests.log")
        proc, _ = start(exe, ["--log", log, "--at", "1.2:cal-abort", "--at", "0.4:clock=0x40",
                              "--at", "0.8:cal=0,-1,60,1,0,10,RESISTIVE", "--at", "0.8:clock=192"])
        want = ["clock quality 0x40",
                "calibration start waveform 0 amplitude -1 duration 60 channels 0x1 monitor 0x0 "
                "period 10 coupling RESISTIVE",
                "clock quality 0xC0", "calibration abort"]
        events = []
        try:
            # The log is the trail: read it as it grows until every action is in it.
            with open(log) as f:
                pending = ""
                for _ in range(400):
                    pending += f.read()
                    *complete, pending = pending.split("\n")
                    for line in complete:
                        if line.startswith("# "):
                            t, _, text = line[2:].partition(" ")
                            events.append((float(t), text))
                    if len([e for e in events if e[1] in want]) >= len(want):
                        break
                    select.select([], [], [], 0.05)
        finally:
            proc.terminate()
            proc.wait(10)
        got = [e for e in events if e[1] in want]
        assert [e[1] for e in got] == want, got
        # Planned moments 0.4, 0.8, 0.8, 1.2 s after the start.
        assert 0.3 <= got[3][0] - got[0][0] <= 1.5, got


def read_ini(path):
    sections, current = {}, None
    with open(path, newline="") as f:
        for raw in f.read().split("\r\n"):
            line = raw.strip()
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1].lower(), {})
            elif "=" in line and current is not None:
                key, _, value = line.partition("=")
                current[key.strip().lower()] = value.strip()
    return sections


def check_demo_fixture():
    # The demo program directory names this simulator with its defaults.
    demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo")
    stations = read_ini(os.path.join(demo, "stations.ini"))
    assert stations["demo"]["source"].upper() == "V610", stations
    station = read_ini(os.path.join(demo, stations["demo"]["dir"], "station.ini"))["comlink"]
    assert bytes.fromhex(station["v610sn"]) == SERIAL, station
    assert station["v610eth"] == "127.0.0.2" and station["baseport"] == "5610" and station["v610phy"] == "3"
    return station


def main():
    exe = sys.argv[1]
    check_command_line(exe)
    check_at_plan(exe)
    station = check_demo_fixture()
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "requests.log")
        # Base 0: a parallel run may hold 5610; everything else as the fixture says.
        proc = subprocess.Popen([exe, "--base-port", "0", "--address", station["v610eth"], "--log", log],
                                stdout=subprocess.PIPE, text=True)
        try:
            lines = {}
            while "BASE" not in lines:
                line = proc.stdout.readline()
                if not line:
                    raise AssertionError("v610sim ended before it listened")
                key, _, value = line.strip().partition(" ")
                lines[key] = value
            base = int(lines["BASE"])
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.settimeout(5)
            target = (station["v610eth"], base)

            def ask(code, seq, body=b""):
                sock.sendto(packet(code, seq, body), target)
                reply, _ = sock.recvfrom(2048)
                rcode, _rseq, ack, data = parse(reply)
                assert ack == seq, "acknowledge %d for sequence %d" % (ack, seq)
                return rcode, data

            code, data = ask(16, 1, SERIAL)
            assert code == 161 and len(data) == 16, (code, len(data))
            challenge, server = data[:8], data[8:16]
            client = bytes([0, 1, 0, 2, 0, 3, 0, 4])
            text = (challenge.hex() + server.hex() + struct.pack(">Q", CONFIG_CODE).hex() + SERIAL.hex()
                    + client.hex())
            digest = hashlib.md5(text.encode()).digest()
            code, data = ask(17, 2, SERIAL + challenge + server + client + digest)
            assert code == 160 and not data, (code, data)

            code, data = ask(28, 3)
            assert code == 167 and len(data) == 188, (code, len(data))
            assert data[40:48] == SERIAL, "fixed values carry another serial number"

            code, data = ask(18, 4, SERIAL)
            assert code == 160, code
        finally:
            proc.terminate()
            proc.wait(10)
        rows = []
        with open(log) as f:
            header = f.readline().rstrip("\n").split("\t")
            assert header[0] == "time" and header[-1] == "reply", header
            for line in f:
                if line.startswith("#"):
                    continue
                rows.append(dict(zip(header, line.rstrip("\n").split("\t"))))
        got = [(int(r["code"]), int(r["sequence"]), r["reply"], r["transport"]) for r in rows]
        want = [(16, 1, "161", "udp"), (17, 2, "160", "udp"), (28, 3, "167", "udp"), (18, 4, "160", "udp")]
        assert got == want, got
        assert all(int(r["port"]) == base for r in rows)
        print("1 passed, 0 failed")


if __name__ == "__main__":
    main()

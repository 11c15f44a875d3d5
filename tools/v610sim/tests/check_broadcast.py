#!/usr/bin/python3
"""Stdlib-only check of --broadcast: in a private network namespace (unshare -rn)
where broadcasts loop back, discover the simulator with a serial-number poll to
255.255.255.255:65535 and register through the broadcast address. Exits 77
(skipped) where a network namespace cannot be made.
Usage: check_broadcast.py PATH/TO/v610sim"""
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_sim import SERIAL, CONFIG_CODE, packet, parse  # noqa: E402

SKIP = 77


def inside(exe):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
    proc = subprocess.Popen([exe, "--base-port", "0", "--broadcast"], stdout=subprocess.PIPE, text=True)
    try:
        while True:
            line = proc.stdout.readline()
            if not line:
                raise AssertionError("v610sim ended before it listened")
            if line.startswith("BASE "):
                break
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        sock.settimeout(5)
        target = ("255.255.255.255", 65535)

        def ask(code, seq, body=b""):
            sock.sendto(packet(code, seq, body), target)
            reply, _ = sock.recvfrom(2048)
            rcode, _rseq, ack, data = parse(reply)
            assert ack == seq, (ack, seq)
            return rcode, data

        code, data = ask(20, 1, struct.pack(">HH", 0, 0))
        assert code == 163 and data[:8] == SERIAL, (code, data)
        code, data = ask(16, 2, SERIAL)
        assert code == 161, code
        challenge, server = data[:8], data[8:16]
        client = bytes(8)
        text = (challenge.hex() + server.hex() + struct.pack(">Q", CONFIG_CODE).hex() + SERIAL.hex()
                + client.hex())
        code, data = ask(17, 3, SERIAL + challenge + server + client + hashlib.md5(text.encode()).digest())
        assert code == 160, code
        code, data = ask(28, 4)
        assert code == 167 and len(data) == 188, (code, len(data))
    finally:
        proc.terminate()
        proc.wait(10)
    print("1 passed, 0 failed")


def main():
    exe = os.path.abspath(sys.argv[1])
    if os.environ.get("V610SIM_IN_NETNS") == "1":
        inside(exe)
        return 0
    if not shutil.which("unshare") or not shutil.which("ip"):
        print("unshare or ip missing: skipped")
        return SKIP
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if probe.returncode != 0:
        print("network namespaces unavailable: skipped")
        return SKIP
    env = dict(os.environ, V610SIM_IN_NETNS="1")
    return subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__), exe], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())

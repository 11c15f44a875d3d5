#!/usr/bin/env python3
"""Prints COUNT (default 1) TCP ports free on this host, one per line, for
programs that bind them later.

The kernel's own choice (binding port 0) comes from the range it hands out to
outgoing connections, so between this check and the program's bind, which in
an end-to-end run comes half a minute later, any connection on the machine
can take the port; under a loaded test run (web load tests open thousands of
connections) one did, and the station's NetServ never listened. The ports are
drawn at random from below that range and outside the block Mirva2 derives
control ports from (20000-31999), so only another run of this script can
collide, and only by the same random draw."""
import random
import socket
import sys


def ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def is_free(port):
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind(("", port))
        except OSError:
            return False
        finally:
            s.close()
    return True


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    high = min(20000, ephemeral_low())
    candidates = list(range(10000, high))
    random.SystemRandom().shuffle(candidates)
    chosen = []
    for port in candidates:
        if len(chosen) == count:
            break
        if is_free(port):
            chosen.append(port)
    if len(chosen) < count:
        sys.exit("no free port below the ephemeral range")
    print("\n".join(str(p) for p in chosen))


if __name__ == "__main__":
    main()

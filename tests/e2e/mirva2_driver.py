#!/usr/bin/python3
"""Drives the running Mirva2 as a person would, through the accessibility
tree: presses "Start All", waits until the simulated datalogger's request
log shows the data port opened, reads records from the station's NetServ
server as a network client would, takes a screenshot of the Overview page,
then presses "Stop All" and "Close" and waits for the program to end.

Usage: mirva2_driver.py REQUEST_LOG NETSERV_PORT SCREENSHOT
       mirva2_driver.py --start-all   (only presses "Start All")"""
import socket
import subprocess
import sys
import time

import pyatspi


def log(*a):
    print("driver:", *a, flush=True)


def find_app(name, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and name in app.name.lower():
                return app
        time.sleep(0.5)
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find(app, role=None, name=None, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(app):
            try:
                if role and n.getRoleName() != role:
                    continue
                if name is not None and n.name != name:
                    continue
                if n.getState().contains(pyatspi.STATE_SHOWING):
                    return n
            except Exception:
                continue
        time.sleep(0.3)
    return None


def press(node):
    node.queryAction().doAction(0)


def requests(path):
    """The request codes of the simulator's log with their local ports."""
    out = []
    try:
        with open(path) as f:
            for line in f.read().splitlines()[1:]:
                if line.startswith("#"):
                    continue
                fields = line.split("\t")
                if len(fields) > 4:
                    out.append((int(fields[1]), int(fields[4])))
    except OSError:
        pass
    return out


def wait_for_request(path, code, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if any(c == code for _, c in requests(path)):
            return True
        time.sleep(0.3)
    return False


def read_records(port, count, timeout):
    """Records of the NetServ server: 512 bytes each, miniSEED headers."""
    end = time.time() + timeout
    data = b""
    while time.time() < end and len(data) < 512 * count:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.settimeout(2)
                while time.time() < end and len(data) < 512 * count:
                    try:
                        chunk = s.recv(65536)
                    except socket.timeout:
                        continue
                    if not chunk:
                        break
                    data += chunk
        except OSError:
            time.sleep(0.5)
    return [data[i:i + 512] for i in range(0, len(data) - 511, 512)]


def main():
    app = find_app("mirva2")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    start_all = find(app, "push button", "Start All")
    if start_all is None:
        log("no Start All button")
        return 3
    log("pressing Start All")
    press(start_all)
    if sys.argv[1] == "--start-all":
        return 0
    request_log, port, shot = sys.argv[1], int(sys.argv[2]), sys.argv[3]

    if not wait_for_request(request_log, 11, 90):
        log("the data port was never opened")
        return 4
    log("data port open")
    records = read_records(port, 4, 60)
    if len(records) < 4:
        log("NetServ delivered", len(records), "records")
        return 5
    for r in records:
        if r[8:13] != b"DEMO " or r[6:7] not in (b"D", b"R", b"Q", b"M"):
            log("not a data record:", r[:20])
            return 5
    log("NetServ records:", ", ".join(r[15:18].decode() for r in records))
    time.sleep(2)  # the statistics and status of the first seconds
    subprocess.run(["import", "-window", "root", shot], check=False)
    log("screenshot", shot)

    press(find(app, "push button", "Stop All"))
    log("Stop All pressed")
    if not wait_for_request(request_log, 18, 60):
        log("no de-registration")
        return 6
    # The station is torn down on the UI timer's next ticks; until then the
    # program says it is active and stays open.
    for _ in range(20):
        try:
            close = find(app, "push button", "Close", timeout=5)
            if close is None:
                return 0
            press(close)
            time.sleep(1)
            ok = find(app, "push button", "OK", timeout=1)
        except Exception:  # the program has gone from the bus: it closed
            log("closed")
            return 0
        if ok is None:
            log("Close pressed")
            return 0
        log("still active, closing again")
        press(ok)
    log("the program would not close")
    return 7


if __name__ == "__main__":
    sys.exit(main())

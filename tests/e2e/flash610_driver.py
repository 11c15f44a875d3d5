#!/usr/bin/python3
"""Drives the running flash610 as a person would, through the accessibility
tree: steps the port spin button up to COM2, presses "ARM", waits for the
window to say it waits for the datalogger, takes a screenshot, then resets the
(simulated) datalogger and waits for the program to end by itself.

Usage: flash610_driver.py BOOT_PID SCREENSHOT"""
import os
import signal
import subprocess
import sys
import time

import pyatspi

WAITING = 'Waiting for "Alive" message from V610'


def log(*a):
    print("driver:", *a, flush=True)


def apps(name):
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and name in app.name.lower():
                found.append(app)
        except Exception:
            # An application that ends while it is read is gone: not found.
            continue
    return found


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


def find(app, role, name, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(app):
            try:
                if n.getRoleName() == role and n.name == name:
                    return n
            except Exception:
                continue
        time.sleep(0.3)
    return None


def wait_text(label, text, timeout=60):
    # A label named after its member carries its text as its description.
    end = time.time() + timeout
    while time.time() < end:
        if label.description == text:
            return True
        time.sleep(0.2)
    return False


def main():
    boot_pid, shot = int(sys.argv[1]), sys.argv[2]
    end = time.time() + 60
    while not apps("flash610") and time.time() < end:
        time.sleep(0.5)
    found = apps("flash610")
    if not found:
        log("the program did not appear on the accessibility bus")
        return 2
    app = found[0]
    up = find(app, "push button", "sp_port up")
    port = find(app, "label", "lb_port")
    if up is None or port is None:
        log("no port spin button or label")
        return 3
    up.queryAction().doAction(0)
    if not wait_text(port, "COM2"):
        log("the port label reads", repr(port.description))
        return 3
    log("port COM2")
    arm = find(app, "push button", "ARM")
    if arm is None:
        log("no ARM button")
        return 4
    arm.queryAction().doAction(0)
    line3 = find(app, "label", "lb_msg3")
    if line3 is None or not wait_text(line3, WAITING):
        log("the window never waited for the datalogger")
        return 4
    log("armed:", find(app, "label", "lb_msg2").description)
    subprocess.run(["import", "-window", "root", shot], check=False)
    log("screenshot", shot)
    # The operator resets the datalogger; its boot loader announces itself.
    os.kill(boot_pid, signal.SIGUSR1)
    log("datalogger reset")
    end = time.time() + 60
    while apps("flash610") and time.time() < end:
        time.sleep(0.5)
    if apps("flash610"):
        log("the program did not end by itself")
        return 5
    log("the program ended")
    return 0


if __name__ == "__main__":
    sys.exit(main())

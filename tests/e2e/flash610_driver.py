#!/usr/bin/python3
"""Drives the running flash610 as a person would, through the accessibility
tree: steps the port spin button up to COM2, presses "ARM", waits for the
window to say it waits for the datalogger, takes a screenshot, then resets the
(simulated) datalogger and waits for the program to end by itself.

Usage: flash610_driver.py BOOT_PID SCREENSHOT"""
import os
import signal
import sys
import time

from atspi_driver import apps, find, find_app, log, press, screenshot

WAITING = 'Waiting for "Alive" message from V610'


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
    app = find_app("flash610", timeout=60)
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    up = find(app, "push button", "sp_port up", showing=False, timeout=60)
    port = find(app, "label", "lb_port", showing=False, timeout=60)
    if up is None or port is None:
        log("no port spin button or label")
        return 3
    press(up)
    if not wait_text(port, "COM2"):
        log("the port label reads", repr(port.description))
        return 3
    log("port COM2")
    arm = find(app, "push button", "ARM", showing=False, timeout=60)
    if arm is None:
        log("no ARM button")
        return 4
    press(arm)
    line3 = find(app, "label", "lb_msg3", showing=False, timeout=60)
    if line3 is None or not wait_text(line3, WAITING):
        log("the window never waited for the datalogger")
        return 4
    log("armed:", find(app, "label", "lb_msg2", showing=False, timeout=60).description)
    screenshot(shot)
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

#!/usr/bin/python3
"""Drives the running Brannox through the accessibility tree as a person
would on the Special Functions port: registers, opens Commands ->
"Controller Network..." by its menu text, presses "Send" with the window's
first texts (destination 140, message 1), waits for the response the aux
A/D board's refusal gives, finds the message the simulator's bus received
in its request log, takes a screenshot, closes the window and presses
"Exit".

Usage: brannox_cnp_driver.py CODE REQUEST_LOG SCREENSHOT"""
import sys
import time

from atspi_driver import find, log, press, screenshot, showing_window_titled
from brannox_driver import start
from brannox_status_driver import choose, log_lines

SENT = "cnp message 03FB8C018C1A to 140"
RESPONSE = "CNP Error 3"


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except Exception:
        return None


def main():
    code, requests, shot = sys.argv[1], sys.argv[2], sys.argv[3]
    app, main_window = start(code, special=True)
    if app is None:
        return main_window
    if not choose(app, main_window, "Commands", "Controller Network..."):
        return 6
    window = showing_window_titled(app, "Send CNP Message to DEMO", whole=True)
    if window is None:
        log("no Send CNP Message window")
        return 7
    fields = {n: find(window, "text", n) for n in ("ed_dest", "ed_msg", "ed_resp")}
    shown = {n: text_of(f) for n, f in fields.items()}
    log("fields:", shown)
    if shown != {"ed_dest": "140", "ed_msg": "1", "ed_resp": ""}:
        return 8
    press(find(window, "push button", "Send"))
    end = time.time() + 30
    response = ""
    while time.time() < end and not response:
        response = text_of(fields["ed_resp"]) or ""
        time.sleep(0.3)
    log("response:", repr(response))
    rc = 0 if response == RESPONSE else 9
    received = [l for l in log_lines(requests) if l.startswith("#") and SENT in l]
    log("bus:", received)
    if not received:
        rc = rc or 10
    screenshot(shot)
    press(find(window, "push button", "Close"))
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return rc


if __name__ == "__main__":
    sys.exit(main())

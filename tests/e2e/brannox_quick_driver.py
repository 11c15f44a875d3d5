#!/usr/bin/python3
"""Drives the running Brannox through the accessibility tree as a person
would: registers the station, opens Status -> QuickView by its menu text,
waits for the window that the first reply shows and for its duration label
to read "N Seconds of data" with N growing, takes a screenshot, closes the
window by its menu item, opens Configuration -> Announcements (the window
the read reply shows, on tab "PR 1"), cancels it and presses "Exit".

The duration label's accessible name is its member name (lb_dur); its text
is its accessible description.

Usage: brannox_quick_driver.py CODE SCREENSHOT"""
import re
import sys
import time

from atspi_driver import find, log, press, screenshot, window_titled
from brannox_driver import start
from brannox_status_driver import choose

SECONDS = re.compile(r"(\d+) Seconds of data")


def seconds_held(window):
    node = find(window, "label", "lb_dur", timeout=5)
    m = SECONDS.fullmatch((node.description if node is not None else "") or "")
    return int(m.group(1)) if m else None


def wait_seconds(window, at_least, timeout):
    end = time.time() + timeout
    held = None
    while time.time() < end:
        held = seconds_held(window)
        if held is not None and held >= at_least:
            return held
        time.sleep(0.5)
    log("QuickView holds", held, "seconds, waited for", at_least)
    return None


def main():
    code, shot = sys.argv[1], sys.argv[2]
    app, main_window = start(code)
    if app is None:
        return main_window
    if not choose(app, main_window, "Status", "QuickView"):
        return 7
    quick = window_titled(app, "DEMO QuickView", whole=True)
    if quick is None:
        log("no QuickView window")
        return 8
    # The first request starts ten seconds back: at least that many arrive.
    first = wait_seconds(quick, 10, 30)
    if first is None:
        return 9
    log("QuickView:", first, "Seconds of data")
    # The exchange goes on: the ring grows to its 10-second default and stays full.
    later = wait_seconds(quick, first, 10)
    if later is None or later > 10:
        log("the ring holds", later, "seconds; its duration is 10")
        return 10
    screenshot(shot)
    if not choose(app, main_window, "Status", "QuickView"):
        return 11
    if not choose(app, main_window, "Configuration", "Announcements"):
        return 12
    annc = window_titled(app, "DEMO Announcements", whole=True)
    if annc is None or find(annc, "page tab", "PR 1", timeout=5) is None:
        log("no Announcements window on tab PR 1")
        return 13
    press(find(annc, "push button", "Cancel"))
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

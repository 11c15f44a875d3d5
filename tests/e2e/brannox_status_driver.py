#!/usr/bin/python3
"""Drives the running Brannox through the accessibility tree as a person
would: registers the station, opens Status -> General Status and
Status -> PLL by their menu texts, waits for the windows to show the
datalogger's values and one status interval more, compares every value
label with what the simulated datalogger was given, takes a screenshot and
presses "Exit".

A value label's accessible name is its member name; the value itself is its
accessible description.

The simulator's request log records the mask of every status request
("status asked MMMMMMMM"): the driver waits on it to see that opening the PLL
window adds the PLL block to the poll and closing it takes it out again.

Usage: brannox_status_driver.py CODE INTERVAL REQUEST_LOG SCREENSHOT"""
import re
import sys
import time

import pyatspi

from atspi_driver import find, find_app, log, press, screenshot, walk, window_titled
from brannox_driver import register

# What the simulator's persona (run_brannox_status_e2e.sh) puts into the
# general status and its fixed values, as the General Status window shows it.
# The total time grows from the persona's 89,985 s with the simulator's
# uptime (25.00 hrs for its first half minute); the power-on time is the
# uptime alone.
GENERAL = {
    "lb_total": "25.00hrs",
    "lb_pon": re.compile(r"0\.0[01]hrs"),
    "lb_nboot": "1",  # the simulator's boot count
    "lb_nresync": "7",
    "lb_acok": "ACOK Input On",
    "lb_in1": "Input 1 Off",
    "lb_in2": "Input 2 On",
    "lb_afault": "Analog Fault Off",
    "lb_pwron": "Power On Input On",
    "lb_aon": "Analog On Input Off",
    "lb_trig": "Trigger Input On",
    "lb_amb": "291",
}

# The simulator's locked PLL block (its README): initial VCO 2051.25, time
# error 0.000125, RMS 0.5, best VCO and VCO control 2048 below what shows.
PLL = {
    "lb_state": "Lock",
    "lb_ivco": "2051.25",
    "lb_terr": "0.000125",
    "lb_rms": "0.5000000",
    "lb_best": "2051.25",
    "lb_vco": "2051",
}


def choose(app, main_window, menu, item, timeout=20):
    """Presses ITEM of the main window's menu MENU once it is enabled."""
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(main_window):
            try:
                if n.getRoleName() not in ("menu item", "check menu item") or n.name != item:
                    continue
                # An item's parent is its popup menu, named by the menu bar's item.
                popup = n.parent
                owner = popup.name or (popup.parent.name if popup.parent else "")
                if owner.replace("&", "") != menu:
                    continue
                if n.getState().contains(pyatspi.STATE_ENABLED):
                    log("menu:", menu, "->", repr(item))
                    press(n)
                    return True
            except Exception:
                continue
        time.sleep(0.3)
    log("no enabled menu item", repr(item), "in", menu, "; the menus hold:")
    for n in walk(main_window):
        try:
            if "menu" in n.getRoleName():
                log(" ", n.getRoleName(), repr(n.name), "in", repr(n.parent.name))
        except Exception:
            continue
    return False


def labels(app, window, names):
    out = {}
    for name in names:
        node = find(window, "label", name, timeout=5)
        out[name] = None if node is None else node.description
    return out


def matches(value, expected):
    if value is None:
        return False
    if isinstance(expected, re.Pattern):
        return expected.fullmatch(value) is not None
    return value == expected


def wait_values(app, window, expected, timeout):
    """Waits until every label shows its expected value; returns what they show."""
    end = time.time() + timeout
    seen = {}
    while time.time() < end:
        seen = labels(app, window, expected)
        if all(matches(seen[n], v) for n, v in expected.items()):
            return seen
        time.sleep(0.5)
    return seen


def log_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def wait_poll(path, mask, after, timeout):
    """Waits for a status request with MASK among the log lines past AFTER."""
    end = time.time() + timeout
    while time.time() < end:
        lines = log_lines(path)
        for line in lines[after:]:
            if line.startswith("#") and f"status asked {mask}" in line:
                log("poll:", line)
                return True
        time.sleep(0.3)
    log("no status request", mask, "after line", after)
    return False


def main():
    code, interval, requests, shot = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    app = find_app("brannox")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    main_window = register(app, code)
    if isinstance(main_window, int):
        return main_window

    # General status, misc. analog and the own data port (bits 0, 3, 8) are in
    # every poll; showing General Status polls at once.
    mark = len(log_lines(requests))
    if not choose(app, main_window, "Status", "General Status"):
        return 7
    general = window_titled(app, "DEMO - Config - General Status")
    if general is None:
        log("no General Status window")
        return 7
    if not wait_poll(requests, "00000109", mark, 3 * interval):
        return 7
    # Showing PLL adds its block (bit 5) to the next poll.
    mark = len(log_lines(requests))
    if not choose(app, main_window, "Status", "PLL "):
        return 8
    pll = window_titled(app, "DEMO - Config - PLL Status")
    if pll is None:
        log("no PLL Status window")
        return 8
    if not wait_poll(requests, "00000129", mark, 3 * interval):
        return 8

    # At its first showing a window takes the place its station.ini section keeps.
    rc = 0
    for title, window, place in (("General", general, (620, 300)), ("PLL", pll, (1020, 300))):
        ext = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        log(f"{title} window at {ext.x},{ext.y} size {ext.width}x{ext.height}")
        if (ext.x, ext.y) != place:
            log(f"{title} window not at its place {place}")
            rc = 12

    # The show operations poll at once: the values arrive within a tick or two.
    for title, window, expected in (("General", general, GENERAL), ("PLL", pll, PLL)):
        seen = wait_values(app, window, expected, timeout=3 * interval)
        for name, value in expected.items():
            ok = matches(seen.get(name), value)
            want = value.pattern if isinstance(value, re.Pattern) else value
            log(f"{title} {name}: {seen.get(name)!r}" + ("" if ok else f" expected {want!r}"))
            if not ok:
                rc = 9

    # The time since lock counts on in the datalogger; it changes at the next poll.
    first = labels(app, pll, ["lb_since"])["lb_since"]
    log("PLL time since lock:", repr(first))
    end = time.time() + 2 * interval + 2
    later = first
    while time.time() < end and later == first:
        time.sleep(0.5)
        later = labels(app, pll, ["lb_since"])["lb_since"]
    log("one status interval later:", repr(later))
    if later == first or not (later or "").endswith("sec"):
        log("the PLL window did not follow the status poll")
        rc = rc or 10

    screenshot(shot)

    # Its menu item hides the PLL window again: the polls drop bit 5.
    mark = len(log_lines(requests))
    if not choose(app, main_window, "Status", "PLL "):
        return 11
    if not wait_poll(requests, "00000109", mark, 3 * interval):
        rc = rc or 11
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return rc


if __name__ == "__main__":
    sys.exit(main())

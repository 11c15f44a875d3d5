#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: opens the station library preselected in "Select Data Library Name",
presses "New Plot", picks the days 2024-03-07 to 2024-03-09 by their texts in
"Select Starting Day", presses "Hours", picks every hour of the three days of
00-HHZ, 00-HHN and 00-HHE in "Select Hour(s) and Stream(s)", presses "Plot",
waits for the plot window to say what it drew, takes a screenshot, and
closes the program with "Close".

Usage: tessival_long_plot_driver.py SCREENSHOT"""
import subprocess
import sys
import time

import pyatspi

from tessival_plot_driver import find, find_app, log, pick_cell, press, table, window_titled

DAYS = ["2024-03-07", "2024-03-08", "2024-03-09"]
STREAMS = ["00-HHZ", "00-HHN", "00-HHE"]
HOURS = {":%02d" % h for h in range(24)}


def pick_days(dialog, labels):
    node, t = table(dialog, "sg_day")
    picked = 0
    for r in range(t.nRows):
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and cell.name in labels:
                pick_cell(cell)
                picked += 1
    return picked


def pick_all_hours(dialog, stream):
    node, t = table(dialog, "sg_hour")
    for r in range(t.nRows):
        name = t.getAccessibleAt(r, 1)
        if name is None or name.name != stream:
            continue
        picked = 0
        for c in range(2, t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and cell.name in HOURS:
                pick_cell(cell)
                picked += 1
        return picked
    return 0


def main():
    shot = sys.argv[1]
    pyatspi.setTimeout(3000, 15000)
    app = find_app("tessival")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    chooser = window_titled(app, "Select Data Library Name")
    if chooser is None:
        log("no library chooser")
        return 3
    press(find(chooser, "push button", "Open"))
    main_window = window_titled(app, "Tessival - E2ESTA")
    if main_window is None:
        log("the main window did not open the library")
        return 4
    log("main window:", main_window.name)

    press(find(find(main_window, "menu bar"), "menu item", "New Plot"))
    days = window_titled(app, "Select Starting Day")
    if days is None:
        log("no day dialog")
        return 5
    n = pick_days(days, DAYS)
    if n != len(DAYS):
        log("days listed and picked:", n)
        return 6
    press(find(days, "push button", "Hours"))

    hours = window_titled(app, "Select Hour(s) and Stream(s)")
    if hours is None:
        log("no hour dialog")
        return 7
    n = sum(pick_all_hours(hours, stream) for stream in STREAMS)
    summary = find(hours, "label", "lb_hours")
    log("hours picked:", n, "-", summary.name if summary else None)
    if n != len(STREAMS) * len(DAYS) * 24:
        return 8
    started = time.time()
    press(find(hours, "push button", "Plot"))

    plot = None
    end = time.time() + 150
    while plot is None and time.time() < end:
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name and w.name.startswith("E2ESTA"):
                plot = w
        if plot is None:
            time.sleep(0.3)
    if plot is None:
        log("no plot window")
        return 9
    box = find(plot, None, "pb_plot")
    # The paint box says what its status line shows once the plot is drawn.
    while box is not None and "dPixel=" not in (box.description or "") and time.time() < end:
        time.sleep(0.3)
    if box is None or "dPixel=" not in (box.description or ""):
        log("the plot was not drawn")
        return 10
    log("plot after %.1f s:" % (time.time() - started), plot.name, "-", box.description)
    time.sleep(0.5)
    subprocess.run(["import", "-window", "root", shot], check=False)
    log("screenshot", shot)
    press(find(find(main_window, "menu bar"), "menu item", "Close"))
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

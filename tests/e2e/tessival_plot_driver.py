#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: opens the station library preselected in "Select Data Library Name",
presses "New Plot", picks the day 2024-03-07 by its text in "Select Starting
Day", presses "Hours", picks hours of 00-HHZ and 00-LHZ by their texts in
"Select Hour(s) and Stream(s)", presses "Plot", waits for the plot window to
say what it drew, takes a screenshot, and closes the program with "Close".

Usage: tessival_plot_driver.py SCREENSHOT"""
import sys
import time

import pyatspi

from atspi_driver import (find, find_app, log, menu_bar_command, press, press_in, screenshot,
                          window_titled)


def table(window, name):
    node = find(window, "table", name)
    if node is None:
        raise RuntimeError("no table " + name)
    return node, node.queryTable()


def pick_cell(cell):
    """Selects a grid cell as a click would: its toggle action."""
    action = cell.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Toggle", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def pick_days(dialog, labels):
    """Picks the day cells whose texts are in LABELS; how many it picked."""
    node, t = table(dialog, "sg_day")
    picked = 0
    for r in range(t.nRows):
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and cell.name in labels:
                pick_cell(cell)
                picked += 1
    return picked


def pick_hours(dialog, stream, hours):
    node, t = table(dialog, "sg_hour")
    for r in range(t.nRows):
        name = t.getAccessibleAt(r, 1)
        if name is None or name.name != stream:
            continue
        picked = 0
        for c in range(2, t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and cell.name in hours:
                pick_cell(cell)
                picked += 1
        return picked
    return 0


def drawn_plot(app, prefix, timeout, exact=False):
    """The plot window whose title starts with PREFIX (is PREFIX when EXACT)
    and its paint box, once the paint box says what its status line shows
    (the plot is drawn); None when the window or the drawing does not come
    within TIMEOUT each."""
    plot = window_titled(app, prefix, timeout=timeout, whole=exact)
    if plot is None:
        log("no plot window")
        return None
    box = find(plot, None, "pb_plot")
    end = time.time() + timeout
    while box is not None and "dPixel=" not in (box.description or "") and time.time() < end:
        time.sleep(0.3)
    if box is None or "dPixel=" not in (box.description or ""):
        log("the plot was not drawn")
        return None
    return plot, box


def open_library(title):
    """Opens the library preselected in "Select Data Library Name"; gives
    (app, main window) once the main window's title starts with TITLE, or
    the exit code of the step that failed."""
    # Replies come at once or, for an item that opens a modal dialog, not
    # until it closes: wait briefly for them.
    pyatspi.setTimeout(3000, 15000)
    app = find_app("tessival")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    chooser = window_titled(app, "Select Data Library Name")
    if chooser is None:
        log("no library chooser")
        return 3
    press_in(chooser, "push button", "Open")
    main_window = window_titled(app, title)
    if main_window is None:
        log("the main window did not open the library")
        return 4
    log("main window:", main_window.name)
    return app, main_window


def draw_plot(picks, expected, days=("2024-03-07",), timeout=60, opened=None, plot_title=None):
    """Opens the library (unless `opened` gives its app and main window),
    picks the DAYS and, per stream of `picks`, the hours named there
    (`expected` cells in all), presses "Plot" and waits until the plot is
    drawn (in the window titled `plot_title` where other windows' titles
    start as a plot's). Gives (app, main window, plot window, paint box), or
    the exit code of the step that failed."""
    if opened is None:
        opened = open_library("Tessival - E2ESTA")
    if isinstance(opened, int):
        return opened
    app, main_window = opened

    menu_bar_command(main_window, "New Plot")
    day_dialog = window_titled(app, "Select Starting Day")
    if day_dialog is None:
        log("no day dialog")
        return 5
    n = pick_days(day_dialog, set(days))
    if n != len(days):
        log("days listed and picked:", n, "of", len(days))
        return 6
    press(find(day_dialog, "push button", "Hours"))

    hours = window_titled(app, "Select Hour(s) and Stream(s)")
    if hours is None:
        log("no hour dialog")
        return 7
    n = sum(pick_hours(hours, stream, cells) for stream, cells in picks.items())
    summary = find(hours, "label", "lb_hours")
    log("hours picked:", n, "-", summary.name if summary else None)
    if n != expected:
        return 8
    started = time.time()
    press(find(hours, "push button", "Plot"))

    drawn = drawn_plot(app, plot_title or "E2ESTA", timeout, exact=plot_title is not None)
    if drawn is None:
        return 9
    plot, box = drawn
    log("plot after %.1f s:" % (time.time() - started), plot.name, "-", box.description)
    return app, main_window, plot, box


def main():
    shot = sys.argv[1]
    drawn = draw_plot({"00-HHZ": {":00", ":01"}, "00-LHZ": {":00", ":01", ":02"}}, 5)
    if isinstance(drawn, int):
        return drawn
    app, main_window, plot, box = drawn
    time.sleep(0.5)
    screenshot(shot)
    menu_bar_command(main_window, "Close")
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

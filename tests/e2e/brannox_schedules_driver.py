#!/usr/bin/python3
"""Drives the running Brannox (expert mode) as a person would, through the
accessibility tree: registers on the demo station, opens Configuration ->
"Scheduling..." by its menu text, presses "Add" (the pickers' minute from
now), takes a screenshot, presses "Apply", takes another once the window
has gone, then presses "Exit" (answering a question about unsaved
configuration, should one come).

Usage: brannox_schedules_driver.py CODE SCREENSHOT_WINDOW SCREENSHOT_MAIN"""
import sys
import time

from atspi_driver import find, log, press, screenshot, window_titled
from brannox_driver import open_menu_item, start, wait_gone


def main():
    code, shot_window, shot_main = sys.argv[1:4]
    app, main_window = start(code)
    if app is None:
        return main_window
    if not open_menu_item(main_window, "Configuration", "Scheduling..."):
        return 4
    # The window shows once the schedules have been read.
    window = window_titled(app, "DEMO Scheduling")
    if window is None:
        log("the Scheduling window did not open")
        return 5
    log("window:", window.name)
    grid = find(window, "table", "curwin")
    if grid is None:
        log("no schedule grid")
        return 5
    rows_before = grid.queryTable().nRows
    press(find(window, "push button", "Add"))
    end = time.time() + 10
    while time.time() < end and grid.queryTable().nRows != rows_before + 1:
        time.sleep(0.3)
    if grid.queryTable().nRows != rows_before + 1:
        log("Add did not add a row:", rows_before, "->", grid.queryTable().nRows)
        return 6
    log("rows:", rows_before, "->", grid.queryTable().nRows)
    time.sleep(0.5)
    screenshot(shot_window)
    press(find(window, "push button", "Apply"))
    log("Apply pressed")
    if not wait_gone(window):
        log("the window stayed open")
        return 6
    time.sleep(2)  # the command goes out and its acknowledgement comes back
    screenshot(shot_main)
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    try:
        alert = window_titled(app, "Alert", timeout=5)
    except Exception:  # the program has already gone: nothing was unsaved
        alert = None
    if alert is not None:
        for name in ("Yes", "&Yes"):
            yes = find(alert, "push button", name, timeout=3)
            if yes is not None:
                press(yes)
                log("unwritten configuration: Yes")
                break
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Drives the running Tessival in device mode as a person would, through the
accessibility tree: opens the library preselected in "Select Data Library
Name", adds a device station in "Select Orvanta" with the web server's
address and selects it, presses "New Plot" (the day map comes from the
server), picks the day 2008-08-03, presses "Hours" (the stream map comes from
the server), picks the hours :00 and :01 of BHZ, presses "Plot" (the records
come from the server), waits for the plot window to say what it drew, takes a
screenshot and closes the program with "Close".

With DAY STREAM (the other program's archive, as in the main job's run):
the newest day listed when DAY is "newest", and the first hour with data of
STREAM.

Usage: tessival_device_driver.py SCREENSHOT WEB_PORT [DAY STREAM]"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tessival_driver import menu_command  # noqa: E402
from tessival_plot_driver import (find, find_app, log, pick_day, pick_hours,  # noqa: E402
                                  press, window_titled)

import pyatspi  # noqa: E402


def press_in(window, role, name, tries=10):
    """Presses a control found afresh each try: a window that has just
    appeared may still rebuild its accessibility tree."""
    for _ in range(tries):
        node = find(window, role, name)
        try:
            press(node)
            return
        except Exception as e:
            log("retrying", name, "-", e)
            time.sleep(0.5)
    raise RuntimeError("could not press " + name)


def set_text(window, name, text):
    node = find(window, "text", name)
    if node is None:
        raise RuntimeError("no text field " + name)
    node.queryEditableText().setTextContents(text)


def newest_day(dialog):
    node = find(dialog, "table", "sg_day")
    t = node.queryTable()
    last = None
    for r in range(t.nRows):
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and cell.name:
                last = cell.name
    return last


def first_hour(dialog, stream):
    node = find(dialog, "table", "sg_hour")
    t = node.queryTable()
    for r in range(t.nRows):
        name = t.getAccessibleAt(r, 1)
        if name is None or name.name != stream:
            continue
        for c in range(2, t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and cell.name:
                return {cell.name}
    return set()


def main():
    shot, port = sys.argv[1], sys.argv[2]
    day = sys.argv[3] if len(sys.argv) > 3 else "2008-08-03"
    stream = sys.argv[4] if len(sys.argv) > 4 else "BHZ"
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
    main_window = window_titled(app, "Tessival - E2EDEV - Select a DataSet or Orvanta")
    if main_window is None:
        log("the main window did not open the library")
        return 4

    menu_command(main_window, "File", "Select Orvanta...")
    dlg = window_titled(app, "Select Orvanta")
    if dlg is None:
        log("no Select Orvanta dialog")
        return 5
    set_text(dlg, "stn_box", "E2EDV_1")
    set_text(dlg, "edt_qip", "127.0.0.1")
    set_text(dlg, "edt_port", "5380")
    set_text(dlg, "edt_crell", "http://127.0.0.1:" + port)
    press(find(dlg, "push button", "Add"))
    press(find(dlg, "push button", "Select"))
    if window_titled(app, "Tessival - E2EDEV - Data 1 - Orvanta to E2EDV_1") is None:
        log("the device station was not chosen")
        return 6
    log("device station chosen")

    press(find(find(main_window, "menu bar"), "menu item", "New Plot"))
    days = window_titled(app, "Select Starting Day", timeout=60)
    if days is None:
        log("no day dialog (the day map did not arrive)")
        return 7
    if day == "newest":
        day = newest_day(days)
    log("day:", day)
    if not day or not pick_day(days, day):
        log("the day is not in the device's day map")
        return 8
    press(find(days, "push button", "Hours"))
    hours = window_titled(app, "Select Hour(s) and Stream(s)", timeout=60)
    if hours is None:
        log("no hour dialog (the stream map did not arrive)")
        return 9
    wanted = {":00", ":01"} if len(sys.argv) <= 3 else first_hour(hours, stream)
    n = pick_hours(hours, stream, wanted)
    log("hours picked:", n, "of", stream)
    if n != len(wanted) or n == 0:
        return 10
    press(find(hours, "push button", "Plot"))

    plot = None
    end = time.time() + 60
    while plot is None and time.time() < end:
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name and w.name.startswith("E2EDEV"):
                plot = w
        time.sleep(0.3)
    if plot is None:
        log("no plot window")
        return 11
    box = find(plot, None, "pb_plot")
    end = time.time() + 60
    while box is not None and "dPixel=" not in (box.description or "") and time.time() < end:
        time.sleep(0.3)
    if box is None or "dPixel=" not in (box.description or ""):
        log("the plot was not drawn")
        return 12
    log("plot:", plot.name, "-", box.description)
    time.sleep(0.5)
    subprocess.run(["import", "-window", "root", shot], check=False)
    log("screenshot", shot)
    press(find(find(main_window, "menu bar"), "menu item", "Close"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

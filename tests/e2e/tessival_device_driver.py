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
import sys
import time

from atspi_driver import find, log, menu_bar_command, menu_command, press, screenshot, window_titled
from tessival_plot_driver import drawn_plot, open_library, pick_days, pick_hours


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


def choose_device_station(app, main_window, port):
    """Adds the device station E2EDV_1 with the web server on PORT in "Select
    Orvanta" and selects it; 0, or the exit code of the step that failed."""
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
    return 0


def main():
    shot, port = sys.argv[1], sys.argv[2]
    day = sys.argv[3] if len(sys.argv) > 3 else "2008-08-03"
    stream = sys.argv[4] if len(sys.argv) > 4 else "BHZ"
    opened = open_library("Tessival - E2EDEV - Select a DataSet or Orvanta")
    if isinstance(opened, int):
        return opened
    app, main_window = opened

    failed = choose_device_station(app, main_window, port)
    if failed:
        return failed

    menu_bar_command(main_window, "New Plot")
    days = window_titled(app, "Select Starting Day", timeout=60)
    if days is None:
        log("no day dialog (the day map did not arrive)")
        return 7
    if day == "newest":
        day = newest_day(days)
    log("day:", day)
    if not day or pick_days(days, {day}) != 1:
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

    drawn = drawn_plot(app, "E2EDEV", 60)
    if drawn is None:
        return 11
    plot, box = drawn
    log("plot:", plot.name, "-", box.description)
    time.sleep(0.5)
    screenshot(shot)
    menu_bar_command(main_window, "Close")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: New Plot, the day 2024-03-07, hours 00 and 01 of 00-LHZ, "Export
MSEED", the name "e2e.msd" typed into the save dialog (which opens in the
library's download folder) and "Save"; waits for the message list to say
the file was created, takes a screenshot and closes the program. The run
script compares the file with the records read.

Usage: tessival_export_driver.py SCREENSHOT"""
import sys
import time

import pyatspi

from atspi_driver import find, log, menu_bar_command, press, screenshot, walk, window_titled
from tessival_asl_driver import file_name_edit
from tessival_plot_driver import open_library, pick_days, pick_hours


def logged(window, start, timeout=60):
    """The message list's line starting with START, once it is there."""
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(window):
            try:
                if n.name and n.name.startswith(start):
                    return n.name
            except Exception:
                continue
        time.sleep(0.5)
    return None


def main():
    shot = sys.argv[1]
    opened = open_library("Tessival - E2ESTA")
    if isinstance(opened, int):
        return opened
    app, main_window = opened
    menu_bar_command(main_window, "New Plot")
    day_dialog = window_titled(app, "Select Starting Day")
    if day_dialog is None or pick_days(day_dialog, {"2024-03-07"}) != 1:
        log("no day to pick")
        return 5
    press(find(day_dialog, "push button", "Hours"))
    hours = window_titled(app, "Select Hour(s) and Stream(s)")
    if hours is None or pick_hours(hours, "00-LHZ", {":00", ":01"}) != 2:
        log("no hours to pick")
        return 6
    press(find(hours, "push button", "Export MSEED"))
    dialog = window_titled(app, "Export MSEED")
    if dialog is None:
        log("no Export MSEED dialog")
        return 7
    edit = file_name_edit(dialog)
    if edit is None:
        log("no file name in the save dialog")
        return 8
    edit.queryEditableText().setTextContents("e2e.msd")
    press(find(dialog, "push button", "Save"))
    line = logged(main_window, "Mini Seed File ")
    log("logged:", line)
    if line is None or not line.endswith(" Created"):
        return 9
    # An export alone opens no plot window.
    if window_titled(app, "E2ESTA", timeout=2) is not None:
        log("a plot window opened")
        return 10
    screenshot(shot)
    menu_bar_command(main_window, "Close")
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

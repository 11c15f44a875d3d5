#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: New Plot of hours of 00-HHZ and 00-LHZ (as tessival_plot_driver.py),
then the plot window's "ASL" button, the file name "e2e" typed into the
"ASL Output" save dialog and "Save"; waits until the plot window is usable
again, takes a screenshot and closes the program. The run script checks the
files written.

Usage: tessival_asl_driver.py SCREENSHOT"""
import sys
import time

import pyatspi

from atspi_driver import find, log, menu_bar_command, press, screenshot, walk, window_titled
from tessival_plot_driver import draw_plot


def file_name_edit(dialog, timeout=20):
    """The save dialog's editable file-name line."""
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(dialog):
            try:
                state = n.getState()
                if (n.getRoleName() == "text" and state.contains(pyatspi.STATE_EDITABLE)
                        and state.contains(pyatspi.STATE_SHOWING)):
                    return n
            except Exception:
                continue
        time.sleep(0.3)
    return None


def main():
    shot = sys.argv[1]
    drawn = draw_plot({"00-HHZ": {":00", ":01"}, "00-LHZ": {":00", ":01", ":02"}}, 5)
    if isinstance(drawn, int):
        return drawn
    app, main_window, plot, box = drawn
    press(find(plot, "push button", "ASL"))
    dialog = window_titled(app, "ASL Output")
    if dialog is None:
        log("no ASL Output dialog")
        return 10
    edit = file_name_edit(dialog)
    if edit is None:
        log("no file name in the save dialog")
        return 11
    edit.queryEditableText().setTextContents("e2e")
    press(find(dialog, "push button", "Save"))
    # The output runs before the dialog's button answers; the plot's own
    # button is there again once it is done.
    if find(plot, "push button", "ASL") is None:
        log("the plot window did not come back")
        return 12
    time.sleep(0.5)
    screenshot(shot)
    menu_bar_command(main_window, "Close")
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

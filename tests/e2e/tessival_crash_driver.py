#!/usr/bin/python3
"""Drives the running Tessival in device mode through the accessibility tree
for the crash run: opens the library, adds the device station E2EDV_1 with
the web server on WEB_PORT and selects it, presses "New Plot", picks the
newest day of the day map, presses "Hours", picks every hour with data of
each stream of STREAMS (comma-separated), presses "Plot", waits for the plot to be drawn, writes every line
of the main window's message list (with "Show Record Times" on, the record
times and each gap Tessival found) to MESSAGES, takes a screenshot and
closes the program with "Close".

Usage: tessival_crash_driver.py SCREENSHOT WEB_PORT STREAMS MESSAGES"""
import sys
import time

from atspi_driver import find, log, menu_bar_command, press, screenshot, window_titled
from tessival_device_driver import choose_device_station, newest_day
from tessival_plot_driver import drawn_plot, open_library, pick_days, pick_hours


def hours_with_data(dialog, stream):
    """The texts of STREAM's hour cells that have data (an empty cell has none)."""
    t = find(dialog, "table", "sg_hour").queryTable()
    for r in range(t.nRows):
        name = t.getAccessibleAt(r, 1)
        if name is not None and name.name == stream:
            cells = (t.getAccessibleAt(r, c) for c in range(2, t.nColumns))
            return {cell.name for cell in cells if cell is not None and cell.name}
    return set()


def message_lines(main_window):
    node = find(main_window, "list", "mainmsgs")
    if node is None:
        return None
    lines = []
    for i in range(node.childCount):
        item = node.getChildAtIndex(i)
        if item is not None:
            lines.append(item.name)
    return lines


def main():
    shot, port, streams, messages = sys.argv[1:5]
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
    day = newest_day(days)
    log("day:", day)
    if not day or pick_days(days, {day}) != 1:
        return 8
    press(find(days, "push button", "Hours"))
    hours = window_titled(app, "Select Hour(s) and Stream(s)", timeout=60)
    if hours is None:
        log("no hour dialog (the stream map did not arrive)")
        return 9
    for stream in streams.split(","):
        wanted = hours_with_data(hours, stream)
        n = pick_hours(hours, stream, wanted)
        log("hours picked:", ", ".join(sorted(wanted)), "of", stream)
        if n == 0 or n != len(wanted):
            return 10
    press(find(hours, "push button", "Plot"))

    drawn = drawn_plot(app, "E2EDEV", 60)
    if drawn is None:
        return 11
    plot, box = drawn
    log("plot:", plot.name, "-", box.description)
    lines = message_lines(main_window)
    if lines is None:
        log("no message list")
        return 12
    with open(messages, "w") as f:
        f.write("\n".join(lines) + "\n")
    log(len(lines), "message lines")
    time.sleep(0.5)
    screenshot(shot)
    menu_bar_command(main_window, "Close")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: opens the station library preselected in "Select Data Library Name",
presses "New Plot", picks the days 2024-03-07 to 2024-03-09 by their texts in
"Select Starting Day", presses "Hours", picks every hour of the three days of
00-HHZ, 00-HHN and 00-HHE in "Select Hour(s) and Stream(s)", presses "Plot",
waits for the plot window to say what it drew, takes a screenshot, and
closes the program with "Close".

Usage: tessival_long_plot_driver.py SCREENSHOT"""
import sys
import time

from atspi_driver import log, menu_bar_command, screenshot
from tessival_plot_driver import draw_plot

DAYS = ("2024-03-07", "2024-03-08", "2024-03-09")
STREAMS = ("00-HHZ", "00-HHN", "00-HHE")
HOURS = {":%02d" % h for h in range(24)}


def main():
    shot = sys.argv[1]
    drawn = draw_plot({stream: HOURS for stream in STREAMS}, len(STREAMS) * len(DAYS) * 24,
                      days=DAYS, timeout=150)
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

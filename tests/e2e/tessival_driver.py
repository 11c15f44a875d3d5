#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: opens the library preselected in "Select Data Library Name", indexes the
miniSEED files of the search path with "Index All" in "Index MiniSeed
File(s)", opens "Select Dataset" and reads the DataSet listed there, takes a
screenshot, presses "Done" and closes the program with "Close".

Usage: tessival_driver.py SCREENSHOT"""
import sys
import time

from atspi_driver import find, log, menu_bar_command, menu_command, press, screenshot, window_titled
from tessival_plot_driver import open_library


def main():
    shot = sys.argv[1]
    opened = open_library("Tessival - E2ELIB - Select a DataSet or Orvanta")
    if isinstance(opened, int):
        return opened
    app, main_window = opened

    menu_command(main_window, "File", "Index MiniSeed Files...")
    index = window_titled(app, "Index MiniSeed File(s)")
    if index is None:
        log("no indexing dialog")
        return 5
    files = find(index, "list", "lst_files")
    log("files listed:", files.childCount if files else None)
    log("indexing: pressing Index All")
    press(find(index, "push button", "Index All"))
    if window_titled(app, "Tessival - E2ELIB - DataSet E2E100.MSD_1", timeout=60) is None:
        log("the DataSet was not built")
        return 6
    press(find(index, "push button", "Done"))

    menu_command(main_window, "File", "Select Dataset...")
    select = window_titled(app, "Select Dataset")
    if select is None:
        log("no Select Dataset dialog")
        return 7
    datasets = find(select, "list", "lst_ds")
    listed = [datasets.getChildAtIndex(i).name for i in range(datasets.childCount)]
    log("DataSets listed:", listed)
    if not any(l.startswith("E2E100.MSD_1") for l in listed):
        log("the DataSet is not listed")
        return 8
    time.sleep(1)
    screenshot(shot)
    press(find(select, "push button", "Done"))
    time.sleep(0.5)
    menu_bar_command(main_window, "Close")
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

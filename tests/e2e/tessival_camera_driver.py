#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: opens the station library, "Opaque", the day 2024-11-21 in "Select
Starting Day", "Hours", hour 09 of 00-CAM in the blockette hour grid and
"Decode"; waits until "Camera Decode" says when its picture was taken, takes
a screenshot and compares the picture box's pixels on the screen with the
picture the camera encoder made (a PGM), then closes the program.

Usage: tessival_camera_driver.py SCREENSHOT EXPECTED.pgm"""
import subprocess
import sys
import time

import pyatspi

from atspi_driver import find, log, menu_bar_command, press, screenshot, window_titled
from tessival_plot_driver import open_library, pick_days, pick_hours


def read_pgm(path):
    """Width, height and grey bytes of a binary PGM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P5":
        raise RuntimeError("not a binary PGM: " + path)
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[at + 1:at + 1 + w * h]


def label_text(node):
    """The note the label shows (its accessible name is the control's)."""
    return node.description or ""


def main():
    shot, expected = sys.argv[1], sys.argv[2]
    opened = open_library("Tessival - E2ESTA")
    if isinstance(opened, int):
        return opened
    app, main_window = opened
    menu_bar_command(main_window, "Opaque")
    day_dialog = window_titled(app, "Select Starting Day")
    if day_dialog is None:
        log("no day dialog")
        return 5
    if pick_days(day_dialog, {"2024-11-21"}) != 1:
        log("the day is not listed")
        return 6
    press(find(day_dialog, "push button", "Hours"))
    grid = window_titled(app, "Select Hour(s) and Stream(s)")
    if grid is None:
        log("no blockette hour grid")
        return 7
    if pick_hours(grid, "00-CAM", {":09"}) != 1:
        log("no hour 09 of 00-CAM")
        return 8
    press(find(grid, "push button", "Decode"))
    camera = window_titled(app, "Camera Decode")
    if camera is None:
        log("no Camera Decode window")
        return 9
    label = find(camera, "label", "lb_time")
    end = time.time() + 30
    while label is not None and not label_text(label).startswith("Picture Taken") \
            and time.time() < end:
        time.sleep(0.3)
    log("label:", label_text(label) if label else None)
    if label is None or not label_text(label).startswith("Picture Taken"):
        return 10
    time.sleep(1.0)
    screenshot(shot)
    box = find(camera, None, "pb_img")
    x, y, w, h = box.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    log("picture box at", x, y, w, h)
    crop = shot + ".box.pgm"
    subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                    "-colorspace", "gray", "-depth", "8", crop], check=True)
    ew, eh, want = read_pgm(expected)
    gw, gh, got = read_pgm(crop)
    if (gw, gh) != (ew, eh):
        log("picture box", gw, "x", gh, "expected", ew, "x", eh)
        return 11
    wrong = sum(1 for a, b in zip(got, want) if a != b)
    log("pixels differing from the encoder's picture:", wrong)
    if wrong:
        return 12
    menu_bar_command(main_window, "Close")
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

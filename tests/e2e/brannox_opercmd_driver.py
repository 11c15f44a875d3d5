#!/usr/bin/python3
"""Drives the running Brannox as a person would, through the accessibility
tree: registers on the demo station, opens each operator command of the
Commands menu by its text (turning Expert Mode on for the expert ones),
checks that its dialog appears and cancels it; then in "Start Sensor
Calibration..." picks Sine, calibrates and monitors "Chan 1" and presses
"Apply". Screenshots of the filled calibration dialog and of the main
window after the acknowledgement.

Usage: brannox_opercmd_driver.py CODE SCREENSHOT_DIALOG SCREENSHOT_MAIN"""
import sys
import time

import pyatspi

from atspi_driver import find, log, press, screenshot, showing_window_titled, walk
from brannox_driver import open_menu_item, start, wait_gone

# Menu text -> the caption its dialog shows.
PLAIN = [
    ("System and GPS Control...", "DEMO System and GPS Control"),
    ("Sensor Control...", "DEMO Sensor Control"),
    ("User Message...", "DEMO - Config - User Message"),
    ("DialOut Control", "DEMO - Config - Dialout"),
]
EXPERT = [
    ("VCO Control...", "DEMO VCO Control"),
    ("Opto Outputs...", "DEMO Opto Outputs"),
    ("Status Outputs...", "DEMO Status Outputs"),
    ("CNP Options...", "DEMO CNP Options"),
]


def open_and_cancel(app, main_window, text, caption):
    if not open_menu_item(main_window, "Commands", text):
        return False
    dialog = showing_window_titled(app, caption, whole=True)
    if dialog is None:
        log("the dialog of", text, "did not appear")
        return False
    log("dialog:", dialog.name)
    press(find(dialog, "push button", "Cancel"))
    return wait_gone(dialog)


def answer_yes(app):
    for name in ("&Yes", "Yes"):
        yes = find(app, "push button", name, timeout=5)
        if yes is not None:
            press(yes)
            return True
    return False


def main():
    code, shot_dialog, shot_main = sys.argv[1:4]
    app, main_window = start(code)
    if app is None:
        return main_window
    for text, caption in PLAIN:
        if not open_and_cancel(app, main_window, text, caption):
            return 6
    if not open_menu_item(main_window, "Help", "Expert Mode") or not answer_yes(app):
        log("Expert Mode could not be turned on")
        return 7
    for text, caption in EXPERT:
        if not open_and_cancel(app, main_window, text, caption):
            return 6

    if not open_menu_item(main_window, "Commands", "Start Sensor Calibration..."):
        return 8
    dialog = showing_window_titled(app, "DEMO Start Calibration", whole=True)
    if dialog is None:
        log("the calibration dialog did not appear")
        return 8
    sine = find(dialog, "radio button", "Sine")
    if sine is None:
        log("no Sine waveform")
        return 8
    press(sine)
    boxes = []
    for n in walk(dialog):
        try:
            if n.getRoleName() == "check box" and n.name == "Chan 1":
                boxes.append(n)
        except Exception:
            continue
    if len(boxes) != 2:
        log("expected a calibrate and a monitor Chan 1, found", len(boxes))
        return 8
    for b in boxes:  # calibrate, then monitor
        press(b)
    time.sleep(0.5)
    for b in boxes:
        if not b.getState().contains(pyatspi.STATE_CHECKED):
            log("a Chan 1 box did not take the check")
            return 8
    screenshot(shot_dialog)
    press(find(dialog, "push button", "Apply"))
    log("Apply pressed")
    if not wait_gone(dialog):
        log("the calibration dialog stayed open")
        return 9
    time.sleep(2)  # the command goes out and its acknowledgement comes back
    screenshot(shot_main)
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

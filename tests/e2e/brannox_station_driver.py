#!/usr/bin/python3
"""Drives the running Brannox (expert mode) as a person would, through the
accessibility tree: registers on the demo station, opens Configuration ->
"Sensor Control...", presses "Gur-Lo" for sensor A and "Apply", answers the
warning with OK, then opens Configuration -> "Automatic Recenter...", whose
dialog opens once the record was read, and presses "Apply"; takes
screenshots, then presses "Exit" and answers the question about the
configuration not saved to EEPROM.

Usage: brannox_station_driver.py CODE SHOT_SENSOR SHOT_RECENTER SHOT_MAIN"""
import sys
import time

from atspi_driver import find, log, press, screenshot, window_titled
from brannox_driver import open_menu_item, start, wait_gone


def main():
    code, shot_sensor, shot_recenter, shot_main = sys.argv[1:5]
    app, main_window = start(code)
    if app is None:
        return main_window

    if not open_menu_item(main_window, "Configuration", "Sensor Control..."):
        return 4
    dialog = window_titled(app, "DEMO Sensor Control Configuration")
    if dialog is None:
        log("the Sensor Control dialog did not open")
        return 5
    gur_lo = find(dialog, "push button", "Gur-Lo A")
    if gur_lo is None:
        log("no Gur-Lo button for sensor A")
        return 5
    press(gur_lo)
    log("Gur-Lo pressed for sensor A")
    time.sleep(0.5)
    screenshot(shot_sensor)
    press(find(dialog, "push button", "Apply"))
    log("Apply pressed")
    if not wait_gone(dialog):
        log("the Sensor Control dialog stayed open")
        return 6
    # The lines changed: the program warns before anything else.
    ok = find(app, "push button", "OK", timeout=10)
    if ok is None:
        log("no warning to answer")
        return 6
    press(ok)
    log("warning: OK")
    time.sleep(2)  # 46 and 26 go out and are acknowledged

    if not open_menu_item(main_window, "Configuration", "Automatic Recenter..."):
        return 7
    # The item only reads the record; its reply opens the dialog.
    dialog = window_titled(app, "DEMO Automatic Mass Recenter")
    if dialog is None:
        log("the Automatic Mass Recenter dialog did not open")
        return 8
    time.sleep(0.5)
    screenshot(shot_recenter)
    press(find(dialog, "push button", "Apply"))
    log("Apply pressed")
    if not wait_gone(dialog):
        log("the Automatic Mass Recenter dialog stayed open")
        return 8
    time.sleep(2)  # 87 goes out and is acknowledged
    screenshot(shot_main)

    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    alert = window_titled(app, "Alert", timeout=10)
    if alert is None:
        log("no question about the unwritten configuration")
        return 9
    yes = None
    for name in ("Yes", "&Yes"):
        yes = find(alert, "push button", name, timeout=3)
        if yes is not None:
            break
    if yes is None:
        log("no Yes button")
        return 9
    press(yes)
    log("unwritten configuration: Yes")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Drives the running Brannox as a person would, through the accessibility
tree: registers on the demo station, opens Configuration -> "Global Setup..."
by its menu text, types a user tag into the Global Programming dialog,
presses "Apply", takes screenshots, then presses "Exit" and answers the
question about the configuration not saved to EEPROM.

Usage: brannox_editors_driver.py CODE USER_TAG SCREENSHOT_DIALOG SCREENSHOT_MAIN"""
import sys
import time

import pyatspi

from atspi_driver import find, find_app, log, menu_item, press, screenshot, window_titled
from brannox_driver import register


def main():
    code, tag, shot_dialog, shot_main = sys.argv[1:5]
    app = find_app("brannox")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    main_window = register(app, code)
    if isinstance(main_window, int):
        return main_window
    # The item shows and is enabled once the global programming record arrived.
    config = menu_item(main_window, "Configuration")
    if config is None:
        log("no Configuration menu")
        return 4
    press(config)
    item = menu_item(main_window, "Global Setup...")
    if item is None:
        log("no enabled Global Setup... item")
        return 4
    log("pressing Configuration -> Global Setup...")
    press(item)
    dialog = window_titled(app, "DEMO Global Programming")
    if dialog is None:
        log("the Global Programming dialog did not open")
        return 5
    log("dialog:", dialog.name)
    field = find(dialog, "text", "edt_utag")
    if field is None:
        log("no user tag field")
        return 5
    field.queryEditableText().setTextContents(tag)
    time.sleep(0.5)
    screenshot(shot_dialog)
    press(find(dialog, "push button", "Apply"))
    log("Apply pressed")
    end = time.time() + 20
    while time.time() < end:
        try:
            if not dialog.getState().contains(pyatspi.STATE_SHOWING):
                break
        except Exception:
            break
        time.sleep(0.3)
    else:
        log("the dialog stayed open")
        return 6
    time.sleep(2)  # the command goes out and its acknowledgement comes back
    screenshot(shot_main)
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    # The configuration sent is not saved to EEPROM: the program asks first.
    alert = window_titled(app, "Alert", timeout=10)
    if alert is None:
        log("no question about the unwritten configuration")
        return 7
    yes = None
    for name in ("Yes", "&Yes"):
        yes = find(alert, "push button", name, timeout=3)
        if yes is not None:
            break
    if yes is None:
        log("no Yes button")
        return 7
    press(yes)
    log("unwritten configuration: Yes")
    return 0


if __name__ == "__main__":
    sys.exit(main())

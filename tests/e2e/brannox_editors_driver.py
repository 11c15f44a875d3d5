#!/usr/bin/python3
"""Drives the running Brannox as a person would, through the accessibility
tree: registers on the demo station, opens Configuration -> "Global Setup..."
by its menu text, types a user tag into the Global Programming dialog,
presses "Apply", takes screenshots, then presses "Exit" and answers the
question about the configuration not saved to EEPROM.

Usage: brannox_editors_driver.py CODE USER_TAG SCREENSHOT_DIALOG SCREENSHOT_MAIN"""
import sys
import time

from atspi_driver import find, log, press, screenshot, window_titled
from brannox_driver import open_menu_item, start, wait_gone


def main():
    code, tag, shot_dialog, shot_main = sys.argv[1:5]
    app, main_window = start(code)
    if app is None:
        return main_window
    # The item shows and is enabled once the global programming record arrived.
    if not open_menu_item(main_window, "Configuration", "Global Setup..."):
        return 4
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
    if not wait_gone(dialog):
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

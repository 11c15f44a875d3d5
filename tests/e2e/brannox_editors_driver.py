#!/usr/bin/python3
"""Drives the running Brannox as a person would, through the accessibility
tree: registers on the demo station, opens Configuration -> "Global Setup..."
by its menu text, types a user tag into the Global Programming dialog,
presses "Apply", takes screenshots, then presses "Exit" and answers the
question about the configuration not saved to EEPROM.

Usage: brannox_editors_driver.py CODE USER_TAG SCREENSHOT_DIALOG SCREENSHOT_MAIN"""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from brannox_driver import find, find_app, log, press, walk, window_titled  # noqa: E402


def register(app, code):
    chooser = window_titled(app, "Choose Station")
    if chooser is None:
        log("no station chooser")
        return None
    press(find(app, "push button", "Register", under=chooser))
    reg = window_titled(app, "DEMO Registration")
    if reg is None:
        log("no registration dialog")
        return None
    field = None
    for role in ("password text", "text"):
        field = find(app, role, "edt_auth", under=reg, timeout=5)
        if field is not None:
            break
    if field is None:
        log("no code field")
        return None
    field.queryEditableText().setTextContents(code)
    press(find(app, "push button", "Register", under=reg))
    return window_titled(app, "Brannox V610 Setup & Control - Station DEMO (", timeout=60)


def menu_item(app, under, text, timeout=30):
    """A menu or menu item by its text (an accelerator's "&" is not part of it)."""
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(under):
            try:
                if n.getRoleName() in ("menu", "menu item") and n.name.replace("&", "") == text:
                    if n.getState().contains(pyatspi.STATE_ENABLED):
                        return n
            except Exception:
                continue
        time.sleep(0.3)
    return None


def main():
    code, tag, shot_dialog, shot_main = sys.argv[1:5]
    app = find_app("brannox")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    main_window = register(app, code)
    if main_window is None:
        log("no registration")
        return 3
    log("registered:", main_window.name)
    # The item shows and is enabled once the global programming record arrived.
    config = menu_item(app, main_window, "Configuration")
    if config is None:
        log("no Configuration menu")
        return 4
    press(config)
    item = menu_item(app, main_window, "Global Setup...")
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
    field = find(app, "text", "edt_utag", under=dialog)
    if field is None:
        log("no user tag field")
        return 5
    field.queryEditableText().setTextContents(tag)
    time.sleep(0.5)
    subprocess.run(["import", "-window", "root", shot_dialog], check=False)
    press(find(app, "push button", "Apply", under=dialog))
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
    subprocess.run(["import", "-window", "root", shot_main], check=False)
    press(find(app, "push button", "Exit", under=main_window))
    log("exit pressed")
    # The configuration sent is not saved to EEPROM: the program asks first.
    alert = window_titled(app, "Alert", timeout=10)
    if alert is None:
        log("no question about the unwritten configuration")
        return 7
    yes = None
    for name in ("Yes", "&Yes"):
        yes = find(app, "push button", name, under=alert, timeout=3)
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

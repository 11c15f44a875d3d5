#!/usr/bin/python3
"""Drives the running Brannox as a person would, through the accessibility
tree: presses the station chooser's "Register", types the authorization code
into the registration dialog and presses its "Register", waits for the main
window to show a complete registration, takes a screenshot, then presses
"Exit" and waits for the program to end.

Usage: brannox_driver.py CODE SCREENSHOT"""
import sys
import time

import pyatspi

from atspi_driver import find, find_app, log, menu_item, press, screenshot, window_titled


def register(app, code, special=False):
    """Registers the station DEMO with CODE as a person would (on the Special
    Functions port with SPECIAL); returns the main window once its caption
    shows the registration, or an exit code."""
    chooser = window_titled(app, "Choose Station")
    if chooser is None:
        log("no station chooser")
        return 3
    button = find(chooser, "push button", "Register")
    if button is None:
        log("no Register button in the chooser")
        return 3
    log("chooser: pressing Register")
    press(button)

    reg = window_titled(app, "DEMO Registration")
    if reg is None:
        log("no registration dialog")
        return 4
    field = None
    for role in ("password text", "text"):
        field = find(reg, role, "edt_auth", timeout=5)
        if field is not None:
            break
    if field is None:
        log("no code field")
        return 4
    if special:
        log("registration: Special Functions")
        press(find(reg, "radio button", "Special Functions"))
    field.queryEditableText().setTextContents(code)
    log("registration: pressing Register")
    press(find(reg, "push button", "Register"))

    main_window = window_titled(app, "Brannox V610 Setup & Control - Station DEMO (", timeout=60)
    if main_window is None:
        log("the main window never showed a registration")
        return 5
    log("registered:", main_window.name)
    return main_window


def start(code, special=False):
    """Brannox as it appears on the accessibility bus, registered as register()
    does: the application and its main window, or None and an exit code."""
    app = find_app("brannox")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return None, 2
    main_window = register(app, code, special)
    if isinstance(main_window, int):
        return None, main_window
    return app, main_window


def open_menu_item(main_window, menu, item, timeout=30):
    """Opens MENU of the main window and presses its enabled ITEM, looked for
    in that menu only (two menus may have an item of one text); False when
    either is missing."""
    top = menu_item(main_window, menu)
    if top is None:
        log("no menu", menu)
        return False
    press(top)
    entry = menu_item(top, item, timeout=timeout)
    if entry is None:
        log("no enabled item", item)
        return False
    log("pressing", menu, "->", item)
    press(entry)
    return True


def wait_gone(window, timeout=20):
    """True once WINDOW no longer shows (or has left the bus)."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            if not window.getState().contains(pyatspi.STATE_SHOWING):
                return True
        except Exception:
            return True
        time.sleep(0.3)
    return False


def main():
    code, shot = sys.argv[1], sys.argv[2]
    app, main_window = start(code)
    if app is None:
        return main_window
    time.sleep(3)  # the start-up reads and the first status
    screenshot(shot)
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

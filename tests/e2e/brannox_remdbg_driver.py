#!/usr/bin/python3
"""Drives the running Brannox through the accessibility tree as a person
would: registers the station (a V615), opens Configuration -> Restricted ->
"Remote Debug Terminal...", types a line into "Text to V610", presses Enter,
waits for the console's echo in the terminal, takes a screenshot, closes
the terminal and presses "Exit".

Usage: brannox_remdbg_driver.py CODE LINE SCREENSHOT"""
import sys
import time

import pyatspi

from atspi_driver import find, find_app, log, press, screenshot, walk, window_titled
from brannox_driver import register

RETURN = 0xFF0D


def choose(main_window, menu, item, timeout=30):
    """Presses ITEM of the submenu MENU once it is enabled."""
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(main_window):
            try:
                if n.getRoleName() != "menu item" or n.name.replace("&", "") != item:
                    continue
                popup = n.parent
                owner = popup.name or (popup.parent.name if popup.parent else "")
                if owner.replace("&", "") != menu:
                    continue
                if n.getState().contains(pyatspi.STATE_ENABLED):
                    log("menu:", menu, "->", repr(item))
                    press(n)
                    return True
            except Exception:
                continue
        time.sleep(0.3)
    log("no enabled menu item", repr(item), "in", menu)
    return False


def terminal_lines(terminal):
    out = []
    for n in walk(terminal):
        try:
            if n.getRoleName() == "list item":
                out.append(n.name)
        except Exception:
            continue
    return out


def main():
    code, line, shot = sys.argv[1], sys.argv[2], sys.argv[3]
    app = find_app("brannox")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    main_window = register(app, code)
    if isinstance(main_window, int):
        return main_window
    if not choose(main_window, "Restricted", "Remote Debug Terminal..."):
        return 6
    terminal = window_titled(app, "Remote Debug Terminal")
    if terminal is None:
        log("no Remote Debug Terminal window")
        return 7
    edit = find(terminal, "text", "edt_send")
    if edit is None:
        log("no edit")
        return 7
    edit.queryEditableText().setTextContents(line)
    # The key goes where the keyboard focus is: a click puts it in the edit.
    ext = edit.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    time.sleep(0.3)
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")
    time.sleep(0.5)
    pyatspi.Registry.generateKeyboardEvent(RETURN, None, pyatspi.KEY_SYM)
    log("typed", repr(line), "and Enter")
    end = time.time() + 20
    lines = []
    while time.time() < end:
        lines = terminal_lines(terminal)
        if line in lines:
            break
        time.sleep(0.3)
    log("terminal:", lines)
    rc = 0 if line in lines else 8
    screenshot(shot)
    press(find(terminal, "push button", "CancelBtn") or find(terminal, "push button", "Close"))
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return rc


if __name__ == "__main__":
    sys.exit(main())

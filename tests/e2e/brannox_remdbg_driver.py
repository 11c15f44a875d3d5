#!/usr/bin/python3
"""Drives the running Brannox's engineering tools through the accessibility
tree as a person would. Mode "rdt" (a V615, -RDT): registers the station,
opens Configuration -> Restricted -> "Remote Debug Terminal...", types a line
into "Text to V610", presses Enter and waits for the console's echo in the
terminal. Mode "eet" (a V610, -X -EET): opens "EEPROM Test", checks
"Token 2", presses "Write Pattern", then with "Verbose" "Verify Pattern",
and waits for the 18 "OK" lines. Both take a screenshot, close the tool's
window and press "Exit".

Usage: brannox_remdbg_driver.py rdt CODE LINE SCREENSHOT
       brannox_remdbg_driver.py eet CODE - SCREENSHOT"""
import sys
import time

import pyatspi

from atspi_driver import find, log, press, screenshot, walk, window_titled
from brannox_driver import start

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


def list_items_after(window, item_text_ends, count, timeout):
    """Waits until the window's list holds COUNT items ending in ITEM_TEXT_ENDS."""
    end = time.time() + timeout
    lines = []
    while time.time() < end:
        lines = terminal_lines(window)
        if len([l for l in lines if l.endswith(item_text_ends)]) >= count:
            return lines
        time.sleep(0.5)
    log("the list holds:", lines)
    return None


def eeprom_test(app, main_window, shot):
    if not choose(main_window, "Restricted", "EEPROM Test"):
        return 6
    window = window_titled(app, "EEPROM Test")
    if window is None:
        log("no EEPROM Test window")
        return 7
    press(find(window, "check box", "Token 2"))
    press(find(window, "push button", "Write Pattern"))
    log("writing the pattern over Token 2")
    # The buttons come back when the last segment is acknowledged.
    end = time.time() + 60
    verify = find(window, "push button", "Verify Pattern")
    time.sleep(1)
    while time.time() < end and not verify.getState().contains(pyatspi.STATE_ENABLED):
        time.sleep(0.5)
    press(find(window, "check box", "Verbose"))
    press(verify)
    log("verifying")
    lines = list_items_after(window, " OK", 18, 60)
    screenshot(shot)
    rc = 0
    if lines is None or len(lines) != 18:
        log("expected 18 OK lines and nothing else")
        rc = 8
    press(find(window, "push button", "Close"))
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return rc


def main():
    mode, code, line, shot = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    app, main_window = start(code)
    if app is None:
        return main_window
    if mode == "eet":
        return eeprom_test(app, main_window, shot)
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
    press(find(terminal, "push button", "Close"))
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return rc


if __name__ == "__main__":
    sys.exit(main())

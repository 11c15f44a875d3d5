#!/usr/bin/python3
"""Drives the running Brannox as a person would, through the accessibility
tree: registers on the demo station, opens Configuration -> "Interfaces...",
presses "Serial 1 Advanced", chooses Crell66, checks the storage device's
"Unlock", presses the "Crell" preset and OK, answers the box that says the
serial speed was forced with OK, takes a screenshot of the Interfaces
dialog and presses its OK.

Usage: brannox_crell66_driver.py CODE SCREENSHOT"""
import sys
import time

import pyatspi

from atspi_driver import find, log, press, screenshot, showing_window_titled, window_titled
from brannox_driver import open_menu_item, start, wait_gone

FORCED = "Baud forced to 230400 on Serial1"


def enclosing_window(node):
    while node is not None:
        try:
            if node.getRoleName() in ("alert", "dialog", "frame", "window"):
                return node
            node = node.parent
        except Exception:
            return None
    return None


def main():
    code, shot = sys.argv[1:3]
    app, main_window = start(code)
    if app is None:
        return main_window
    if not open_menu_item(main_window, "Configuration", "Interfaces..."):
        return 4
    interfaces = showing_window_titled(app, "DEMO Interfaces")
    if interfaces is None:
        log("the Interfaces dialog did not open")
        return 5
    advanced = find(interfaces, "push button", "Serial 1 Advanced")
    if advanced is None:
        log("no Serial 1 Advanced button")
        return 5
    press(advanced)
    # The record is read first; its arrival opens the editor.
    editor = showing_window_titled(app, "DEMO Telemetry on Serial 1")
    if editor is None:
        log("the advanced serial editor did not open")
        return 6
    press(find(editor, "radio button", "Crell66/V610S"))
    editor = showing_window_titled(app, "DEMO Crell66 on Serial 1")
    if editor is None:
        log("Crell66 did not take")
        return 6
    # The option string is read while the editor shows.
    if find(editor, "text", "edt_cr66cfg", timeout=20) is None:
        log("the option string never showed")
        return 6
    press(find(editor, "check box", "Unlock"))
    preset = find(editor, "push button", "Crell")
    end = time.time() + 10
    while time.time() < end and not preset.getState().contains(pyatspi.STATE_ENABLED):
        time.sleep(0.2)
    press(preset)
    log("Crell preset pressed")
    press(find(editor, "push button", "OK"))
    text = find(app, "label", FORCED, timeout=20)
    if text is None:
        log("no box saying the speed was forced")
        return 7
    box = enclosing_window(text)
    press(find(box, "push button", "OK"))
    log("answered:", FORCED)
    if not wait_gone(editor):
        log("the editor stayed open")
        return 7
    time.sleep(1)
    screenshot(shot)
    press(find(interfaces, "push button", "OK"))
    if not wait_gone(interfaces):
        log("the Interfaces dialog stayed open")
        return 8
    time.sleep(2)  # the records go out and their acknowledgements come back
    log("Interfaces OK pressed")
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    # Whatever is not saved to EEPROM yet makes the program ask first.
    try:
        alert = window_titled(app, "Alert", timeout=5)
    except Exception:  # the program has already ended
        alert = None
    if alert is not None:
        for name in ("Yes", "&Yes"):
            yes = find(alert, "push button", name, timeout=3)
            if yes is not None:
                press(yes)
                log("unwritten configuration: Yes")
                break
    return 0


if __name__ == "__main__":
    sys.exit(main())

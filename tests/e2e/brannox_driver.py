#!/usr/bin/python3
"""Drives the running Brannox as a person would, through the accessibility
tree: presses the station chooser's "Register", types the authorization code
into the registration dialog and presses its "Register", waits for the main
window to show a complete registration, takes a screenshot, then presses
"Exit" and waits for the program to end.

Usage: brannox_driver.py CODE SCREENSHOT"""
import subprocess
import sys
import time

import pyatspi


def log(*a):
    print("driver:", *a, flush=True)


def find_app(name, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and name in app.name.lower():
                return app
        time.sleep(0.5)
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find(app, role=None, name=None, under=None, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(under or app):
            try:
                if role and n.getRoleName() != role:
                    continue
                if name is not None and n.name != name:
                    continue
                if n.getState().contains(pyatspi.STATE_SHOWING):
                    return n
            except Exception:
                continue
        time.sleep(0.3)
    return None


def press(node):
    node.queryAction().doAction(0)


def window_titled(app, prefix, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name and w.name.startswith(prefix):
                return w
        time.sleep(0.3)
    return None


def register(app, code):
    """Registers the station DEMO with CODE as a person would; returns the
    main window once its caption shows the registration, or an exit code."""
    chooser = window_titled(app, "Choose Station")
    if chooser is None:
        log("no station chooser")
        return 3
    button = find(app, "push button", "Register", under=chooser)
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
        field = find(app, role, "edt_auth", under=reg, timeout=5)
        if field is not None:
            break
    if field is None:
        log("no code field")
        return 4
    field.queryEditableText().setTextContents(code)
    log("registration: pressing Register")
    press(find(app, "push button", "Register", under=reg))

    main_window = window_titled(app, "Brannox V610 Setup & Control - Station DEMO (", timeout=60)
    if main_window is None:
        log("the main window never showed a registration")
        return 5
    log("registered:", main_window.name)
    return main_window


def main():
    code, shot = sys.argv[1], sys.argv[2]
    app = find_app("brannox")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    main_window = register(app, code)
    if isinstance(main_window, int):
        return main_window
    time.sleep(3)  # the start-up reads and the first status
    subprocess.run(["import", "-window", "root", shot], check=False)
    log("screenshot", shot)
    press(find(app, "push button", "Exit", under=main_window))
    log("exit pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

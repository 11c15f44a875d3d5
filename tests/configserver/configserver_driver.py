#!/usr/bin/python3
"""Drives the running Brannox as a person would, through the accessibility
tree: opens the station manager from the station chooser, presses
"ConfigServer" and "Show Station List", picks the station row of tag T500,
the tree item "Ethernet", presses "Add or Update Station", then "Create" in
the manager and OK in the two parameter dialogs that follow; takes a
screenshot of the ConfigServer window on the way.

Usage: configserver_driver.py SCREENSHOT"""
import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from atspi_driver import find, find_app, log, press, screenshot  # noqa: E402
from atspi_driver import showing_window_titled as window_titled  # noqa: E402


def mouse_click(node):
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(ext.x + ext.width // 2, ext.y + ext.height // 2, "b1c")
    return "mouse"


def click(node):
    """Picks a cell: its own action, else the selection of its parent, else
    a mouse click at its middle."""
    try:
        act = node.queryAction()
        names = [act.getName(i).lower() for i in range(act.nActions)]
        for want in ("select", "toggle", "press", "click", "activate"):
            for i, n in enumerate(names):
                if want in n:
                    act.doAction(i)
                    return "action " + n
    except NotImplementedError:
        pass
    try:
        parent = node.parent
        sel = parent.querySelection()
        sel.clearSelection()
        sel.selectChild(node.getIndexInParent())
        return "selection"
    except Exception:
        pass
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(ext.x + ext.width // 2, ext.y + ext.height // 2, "b1c")
    return "mouse"


def main():
    shot = sys.argv[1]
    app = find_app("brannox")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    chooser = window_titled(app, "Choose Station")
    if chooser is None:
        log("no station chooser")
        return 3
    press(find(chooser, "push button", "Manager"))
    manager = window_titled(app, "Brannox Station Manager")
    if manager is None:
        log("no station manager")
        return 3
    log("manager: pressing ConfigServer")
    press(find(manager, "push button", "ConfigServer"))
    cs = window_titled(app, "ConfigServer")
    if cs is None:
        log("no ConfigServer window")
        return 4
    press(find(cs, "push button", "Show Station List"))
    cell = find(cs, "table cell", "T500", timeout=30)
    if cell is None:
        log("no station row T500")
        return 4
    how = click(cell)
    log("row T500 picked by", how)
    eth = find(cs, None, "Ethernet", timeout=20)
    if eth is None or eth.getRoleName() == "radio button":
        log("no station tree")
        return 5
    # A tree item is picked as a person does, with the mouse: the items'
    # own actions address rows by their place in the expanded tree.
    log("Ethernet picked by", mouse_click(eth))
    end = time.time() + 10
    while True:
        ok = find(cs, "push button", "Add or Update Station")
        if ok is not None and ok.getState().contains(pyatspi.STATE_ENABLED):
            break
        if time.time() > end:
            log("Add or Update Station stays disabled")
            screenshot(shot)
            return 5
        time.sleep(0.2)
    screenshot(shot)
    press(ok)
    create = find(manager, "push button", "Create", timeout=10)
    if create is None:
        log("the manager does not offer Create")
        return 6
    press(create)
    v610 = window_titled(app, "V610 Configuration for ABCDE")
    if v610 is None:
        log("no datalogger parameters dialog")
        return 7
    base = find(v610, "text", "edt_base")
    log("base port shown:", base.queryText().getText(0, -1) if base else "?")
    press(find(v610, "push button", "OK"))
    brox = window_titled(app, "Brannox Parameters")
    if brox is not None:
        press(find(brox, "push button", "OK"))
    time.sleep(1)
    log("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())

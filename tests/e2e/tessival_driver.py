#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: opens the library preselected in "Select Data Library Name", indexes the
miniSEED files of the search path with "Index All" in "Index MiniSeed
File(s)", opens "Select Dataset" and reads the DataSet listed there, takes a
screenshot, presses "Done" and closes the program with "Close".

Usage: tessival_driver.py SCREENSHOT"""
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


def find(under, role=None, name=None, showing=True, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(under):
            try:
                if role and n.getRoleName() != role:
                    continue
                if name is not None and n.name != name:
                    continue
                if not showing or n.getState().contains(pyatspi.STATE_SHOWING):
                    return n
            except Exception:
                continue
        time.sleep(0.3)
    return None


def press(node):
    """Presses a button or menu item. An item that opens a modal dialog
    answers only once that dialog has closed: its missing reply is taken as
    the press having happened."""
    try:
        node.queryAction().doAction(0)
    except Exception as e:  # GLib.GError of a reply that does not come
        if "Did not receive a reply" not in str(e):
            raise


def window_titled(app, prefix, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name and w.name.startswith(prefix):
                return w
        time.sleep(0.3)
    return None


def menu_command(main_window, menu, item):
    """Opens a menu of the menu bar and presses one of its items."""
    bar = find(main_window, "menu bar")
    top = find(bar, "menu item", menu)
    press(top)
    entry = find(top, "menu item", item)
    if entry is None:
        raise RuntimeError("no menu item " + item)
    press(entry)


def main():
    shot = sys.argv[1]
    # Replies come at once or, for an item that opens a modal dialog, not
    # until it closes: wait briefly for them.
    pyatspi.setTimeout(3000, 15000)
    app = find_app("tessival")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    chooser = window_titled(app, "Select Data Library Name")
    if chooser is None:
        log("no library chooser")
        return 3
    log("chooser: pressing Open")
    press(find(chooser, "push button", "Open"))

    main_window = window_titled(app, "Tessival - E2ELIB - Select a DataSet or Orvanta")
    if main_window is None:
        log("the main window did not open the library")
        return 4
    log("main window:", main_window.name)

    menu_command(main_window, "File", "Index MiniSeed Files...")
    index = window_titled(app, "Index MiniSeed File(s)")
    if index is None:
        log("no indexing dialog")
        return 5
    files = find(index, "list", "lst_files")
    log("files listed:", files.childCount if files else None)
    log("indexing: pressing Index All")
    press(find(index, "push button", "Index All"))
    if window_titled(app, "Tessival - E2ELIB - DataSet E2E100.MSD_1", timeout=60) is None:
        log("the DataSet was not built")
        return 6
    press(find(index, "push button", "Done"))

    menu_command(main_window, "File", "Select Dataset...")
    select = window_titled(app, "Select Dataset")
    if select is None:
        log("no Select Dataset dialog")
        return 7
    datasets = find(select, "list", "lst_ds")
    listed = [datasets.getChildAtIndex(i).name for i in range(datasets.childCount)]
    log("DataSets listed:", listed)
    if not any(l.startswith("E2E100.MSD_1") for l in listed):
        log("the DataSet is not listed")
        return 8
    time.sleep(1)
    subprocess.run(["import", "-window", "root", shot], check=False)
    log("screenshot", shot)
    press(find(select, "push button", "Done"))
    time.sleep(0.5)
    press(find(find(main_window, "menu bar"), "menu item", "Close"))
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

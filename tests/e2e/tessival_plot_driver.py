#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: opens the station library preselected in "Select Data Library Name",
presses "New Plot", picks the day 2024-03-07 by its text in "Select Starting
Day", presses "Hours", picks hours of 00-HHZ and 00-LHZ by their texts in
"Select Hour(s) and Stream(s)", presses "Plot", waits for the plot window to
say what it drew, takes a screenshot, and closes the program with "Close".

Usage: tessival_plot_driver.py SCREENSHOT"""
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


def table(window, name):
    node = find(window, "table", name)
    if node is None:
        raise RuntimeError("no table " + name)
    return node, node.queryTable()


def pick_cell(cell):
    """Selects a grid cell as a click would: its toggle action."""
    action = cell.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Toggle", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def pick_day(dialog, label):
    node, t = table(dialog, "sg_day")
    for r in range(t.nRows):
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and cell.name == label:
                pick_cell(cell)
                return True
    return False


def pick_hours(dialog, stream, hours):
    node, t = table(dialog, "sg_hour")
    for r in range(t.nRows):
        name = t.getAccessibleAt(r, 1)
        if name is None or name.name != stream:
            continue
        picked = 0
        for c in range(2, t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and cell.name in hours:
                pick_cell(cell)
                picked += 1
        return picked
    return 0


def draw_plot(picks, expected):
    """Opens the library, picks the day and, per stream of `picks`, the hours
    named there (`expected` cells in all), presses "Plot" and waits until the
    plot is drawn. Gives (app, main window, plot window, paint box), or the
    exit code of the step that failed."""
    pyatspi.setTimeout(3000, 15000)
    app = find_app("tessival")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    chooser = window_titled(app, "Select Data Library Name")
    if chooser is None:
        log("no library chooser")
        return 3
    press(find(chooser, "push button", "Open"))
    main_window = window_titled(app, "Tessival - E2ESTA")
    if main_window is None:
        log("the main window did not open the library")
        return 4
    log("main window:", main_window.name)

    press(find(find(main_window, "menu bar"), "menu item", "New Plot"))
    days = window_titled(app, "Select Starting Day")
    if days is None:
        log("no day dialog")
        return 5
    if not pick_day(days, "2024-03-07"):
        log("the day is not listed")
        return 6
    press(find(days, "push button", "Hours"))

    hours = window_titled(app, "Select Hour(s) and Stream(s)")
    if hours is None:
        log("no hour dialog")
        return 7
    n = sum(pick_hours(hours, stream, cells) for stream, cells in picks.items())
    summary = find(hours, "label", "lb_hours")
    log("hours picked:", n, "-", summary.name if summary else None)
    if n != expected:
        return 8
    press(find(hours, "push button", "Plot"))

    plot = window_titled(app, "E2ESTA", timeout=60)
    while plot is not None and plot.name.startswith("Tessival"):
        plot = None
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name and w.name.startswith("E2ESTA"):
                plot = w
    if plot is None:
        log("no plot window")
        return 9
    box = find(plot, None, "pb_plot")
    # The paint box says what its status line shows once the plot is drawn.
    end = time.time() + 60
    while box is not None and "dPixel=" not in (box.description or "") and time.time() < end:
        time.sleep(0.3)
    if box is None or "dPixel=" not in (box.description or ""):
        log("the plot was not drawn")
        return 10
    log("plot:", plot.name, "-", box.description)
    return app, main_window, plot, box


def main():
    shot = sys.argv[1]
    drawn = draw_plot({"00-HHZ": {":00", ":01"}, "00-LHZ": {":00", ":01", ":02"}}, 5)
    if isinstance(drawn, int):
        return drawn
    app, main_window, plot, box = drawn
    time.sleep(0.5)
    subprocess.run(["import", "-window", "root", shot], check=False)
    log("screenshot", shot)
    press(find(find(main_window, "menu bar"), "menu item", "Close"))
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

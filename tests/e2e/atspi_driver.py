"""What every end-to-end driver does to a running program through the
accessibility tree: find the program on the bus, walk its tree, find a
control by its role and accessible name, press it, wait for a window by the
start of its title, pick menu items by their texts, take a screenshot.

The waits bound a hang only: each looks again until what it waits for is
there, so a window or control that comes late is still found."""
import subprocess
import time

import pyatspi


def log(*a):
    print("driver:", *a, flush=True)


def apps(name):
    """The applications on the bus whose name holds NAME (lower case)."""
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and name in app.name.lower():
                found.append(app)
        except Exception:
            # An application that ends while it is read is gone: not found.
            continue
    return found


def find_app(name, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        found = apps(name)
        if found:
            return found[0]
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
    """The first node below UNDER with ROLE and accessible NAME (either may be
    left out); with SHOWING only one that is on screen."""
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


def press_in(window, role, name, tries=10):
    """Presses a control found afresh each try: a window that has just
    appeared may still rebuild its accessibility tree."""
    for _ in range(tries):
        node = find(window, role, name)
        try:
            press(node)
            return
        except Exception as e:
            log("retrying", name, "-", e)
            time.sleep(0.5)
    raise RuntimeError("could not press " + name)


def titled(name, prefix, whole):
    return bool(name) and (name == prefix if whole else name.startswith(prefix))


def window_titled(app, prefix, timeout=30, whole=False):
    """A top-level window of APP whose title starts with PREFIX (is PREFIX
    with WHOLE)."""
    end = time.time() + timeout
    while time.time() < end:
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and titled(w.name, prefix, whole):
                return w
        time.sleep(0.3)
    return None


def showing_window_titled(app, prefix, timeout=20, whole=False):
    """A frame, dialog or window anywhere in APP's tree, on screen, whose
    title starts with PREFIX (is PREFIX with WHOLE; windows a dialog owns sit
    below it)."""
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(app):
            try:
                if n.getRoleName() in ("frame", "dialog", "window") and \
                        titled(n.name, prefix, whole) and n.getState().contains(pyatspi.STATE_SHOWING):
                    return n
            except Exception:
                continue
        time.sleep(0.3)
    return None


def menu_item(under, text, timeout=30):
    """An enabled menu or menu item by its text (an accelerator's "&" is not
    part of it)."""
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


def menu_command(main_window, menu, item):
    """Opens a menu of the menu bar and presses one of its items."""
    bar = find(main_window, "menu bar")
    top = find(bar, "menu item", menu)
    press(top)
    entry = find(top, "menu item", item)
    if entry is None:
        raise RuntimeError("no menu item " + item)
    press(entry)


def menu_bar_command(main_window, item):
    """Presses an item that sits on the menu bar itself."""
    press(find(find(main_window, "menu bar"), "menu item", item))


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=False)
    log("screenshot", path)

#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree, over a station library whose numbered log files libmseed wrote: opens
and closes "About", "Plot Percent", "ASL Specifications..." and "Delete Old
Files..." from their menus; opens "Timing", "Calibrations", "Events" and
"Messages" from the menu bar and reads each window's lines; in the Messages
window adds a phrase in "Highlight & Find" and presses "Find First", which
selects the line holding it; takes a screenshot; in "Setup Printer..." finds
"Print to File (PDF)" chosen (there is no system printer) and names PDF_FILE;
draws a plot as the plot run does and prints it from its pop-up menu through
"Printing Options" and the print dialog; waits for the PDF to hold the
plot's texts and closes the program with "Close". No control may say that
something is "not available".

Usage: tessival_logs_driver.py SCREENSHOT PDF_FILE"""
import os
import subprocess
import sys
import time

import pyatspi

from atspi_driver import (find, log, menu_bar_command, menu_command, menu_item, press, press_in,
                          screenshot, showing_window_titled, walk, window_titled)
from tessival_plot_driver import draw_plot, open_library

# The lines the log files give, in the columns the viewers show. Messages
# opens last: the newest window is on top, where the pointer finds its list.
EXPECTED = {
    "Timing": ["GPS        UNEXPECTED     2024-03-07 10:04:05.000250 100% 37.50%       12 Locked"],
    "Calibrations": ["   BHZ Sine Cal    2024-03-07 10:05:05.0002   600   1 2.0000 R A BHC 3DB@10Hz"],
    "Events": ["   BHZ:Z_SPWWSS      c A 2 31000 2024-03-07 10:06:05.0002      12346   0.75     310 "],
    "Messages": [
        "2024-03-07 10:01:00 Clock phase locked to GPS",
        "2024-03-07 10:02:00 Sensor FAULT on channel 2",
        "2024-03-07 10:03:00 Boot complete",
    ],
}
LISTS = {"Messages": "logs", "Timing": "clockex", "Calibrations": "calibs", "Events": "detections"}
PHRASE = "FAULT"
# The library's caption: the viewers add their kind, the plot window nothing.
TITLE = "E2ESTA - Data 1"


def not_available(app):
    """The text of a control that says something is not available, if any."""
    for n in walk(app):
        try:
            if "not available" in (n.name or "") or "not available" in (n.description or ""):
                return n.name or n.description
        except Exception:
            continue
    return None


def list_lines(window, name, count, timeout=30):
    """The first column of the list NAME once it has COUNT rows (the window
    loads its log file as it opens)."""
    node = find(window, None, name)
    if node is None:
        return None, None
    table = node.queryTable()
    end = time.time() + timeout
    while table.nRows < count and time.time() < end:
        time.sleep(0.3)
    lines = []
    for r in range(table.nRows):
        cell = table.getAccessibleAt(r, 0)
        lines.append(cell.name if cell is not None else None)
    return node, lines


def selected_rows(table):
    try:
        return list(table.getSelectedRows())
    except Exception:
        rows = []
        for r in range(table.nRows):
            cell = table.getAccessibleAt(r, 0)
            if cell is not None and cell.getState().contains(pyatspi.STATE_SELECTED):
                rows.append(r)
        return rows


def popup_item(app, box, text, keys_up, opens):
    """Presses the item TEXT of the pop-up menu the right mouse button opens
    over BOX and gives the window titled OPENS that it opens. Where the
    pop-up is not on the bus, KEYS_UP presses of the up key from the end
    reach the item; as nothing on the bus tells that the pop-up is up, a
    window that does not come is asked for again (Escape, then the right
    button) before the run fails."""
    ext = box.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = ext.x + ext.width // 3, ext.y + ext.height // 3
    for _ in range(3):
        pyatspi.Registry.generateMouseEvent(x, y, "abs")
        time.sleep(0.3)
        pyatspi.Registry.generateMouseEvent(x, y, "b3c")
        item = menu_item(app, text.replace("&", ""), timeout=2)
        if item is not None:
            press(item)
        else:
            log("pop-up menu not on the bus; keys for", text)
            for _ in range(keys_up):
                pyatspi.Registry.generateKeyboardEvent(0xFF52, None, pyatspi.KEY_SYM)
                time.sleep(0.15)
            pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)
        window = showing_window_titled(app, opens, timeout=15, whole=True)
        if window is not None:
            return window
        log(opens, "did not open; again")
        pyatspi.Registry.generateKeyboardEvent(0xFF1B, None, pyatspi.KEY_SYM)
    return None


# The other items of the work: menu, item, the window it opens and the
# button that closes it leaving everything as it was.
OTHER_ITEMS = [
    ("Help", "About", "About", "Close"),
    ("Options", "Plot Percent 60", "Plot Percentage", "OK"),
    ("Options", "ASL Specifications...", "ASL Specifications", "Close"),
    ("File", "Delete Old Files...", "Delete Old Files", "Cancel"),
]


def closed(app, title, timeout=20):
    """Whether the window TITLE has gone within TIMEOUT."""
    end = time.time() + timeout
    while time.time() < end:
        if showing_window_titled(app, title, timeout=0.5, whole=True) is None:
            return True
        time.sleep(0.3)
    return False


def open_other_items(app, main_window):
    for menu, item, title, button in OTHER_ITEMS:
        menu_command(main_window, menu, item)
        window = showing_window_titled(app, title, whole=True)
        if window is None:
            log("no window", title, "-", not_available(app))
            return 25
        said = not_available(app)
        if said:
            log("a box says:", said)
            return 23
        log(menu, "->", item, "opened", title)
        press_in(window, "push button", button)
        if not closed(app, title):
            log(title, "did not close")
            return 26
    return 0


def open_viewers(app, main_window):
    """Opens the four viewers from the menu bar and checks their lines; gives
    the Messages window and its list, or an exit code."""
    messages = None
    for kind, lines in EXPECTED.items():
        item = menu_item(main_window, kind)
        if item is None:
            log("menu item not enabled:", kind)
            return 20
        press(item)
        window = window_titled(app, TITLE + " " + kind, whole=True)
        if window is None:
            log("no window", kind, "-", not_available(app))
            return 21
        node, shown = list_lines(window, LISTS[kind], len(lines))
        log(window.name, "lines:", shown)
        if shown != lines:
            log("expected:", lines)
            return 22
        said = not_available(app)
        if said:
            log("a box says:", said)
            return 23
        if kind == "Messages":
            messages = (window, node)
    return messages


def highlight_and_find(app, messages):
    node = messages[1]
    dialog = popup_item(app, node, "Highlight&Find...", 1, "Highlight & Find")
    if dialog is None:
        log("no Highlight & Find")
        return 30
    find(dialog, "text", "edt_phrase").queryEditableText().setTextContents(PHRASE)
    press_in(dialog, "push button", "Add Phrase ->")
    phrases = find(dialog, None, "clb_search")
    end = time.time() + 20
    while phrases.childCount == 0 and time.time() < end:
        time.sleep(0.3)
    press_in(dialog, "push button", "Find First")
    table = node.queryTable()
    end = time.time() + 20
    rows = selected_rows(table)
    while rows != [1] and time.time() < end:
        time.sleep(0.3)
        rows = selected_rows(table)
    log("Find First selected rows:", rows)
    if rows != [1]:
        return 31
    return 0


def setup_printer(app, main_window, pdf):
    """"Setup Printer...": the print dialog with "Print to File (PDF)" chosen
    and the file name PDF."""
    menu_command(main_window, "File", "Setup Printer...")
    dialog = showing_window_titled(app, "Setup Printer", whole=True)
    if dialog is None:
        log("no Setup Printer dialog")
        return 40
    # Without a system printer the PDF output is the only choice and chosen.
    combo = find(dialog, "combo box")
    log("printer:", combo.name if combo else None)
    if combo is None or combo.name != "Print to File (PDF)":
        return 41
    field = None
    for n in walk(dialog):
        try:
            if n.getRoleName() == "text" and n.getState().contains(pyatspi.STATE_SHOWING):
                t = n.queryText()
                if t.getText(0, t.characterCount).endswith(".pdf"):
                    field = n
                    break
        except Exception:
            continue
    if field is None:
        log("no output file field")
        return 42
    t = field.queryText()
    log("output file was", t.getText(0, t.characterCount))
    field.queryEditableText().setTextContents(pdf)
    press_in(dialog, "push button", "Print")
    return 0


def pdf_text(path):
    try:
        return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True,
                              text=True, timeout=30).stdout
    except Exception:
        return ""


def print_plot(app, box, pdf):
    options = popup_item(app, box, "Print", 2, "Printing Options")
    if options is None:
        log("no Printing Options")
        return 50
    press_in(options, "push button", "Print")
    dialog = showing_window_titled(app, "Print", whole=True)
    if dialog is None:
        log("no print dialog")
        return 51
    press_in(dialog, "push button", "Print")
    # The file stays once written: wait until it holds the plot's texts.
    end = time.time() + 90
    text = ""
    while time.time() < end:
        if os.path.exists(pdf):
            text = pdf_text(pdf)
            if "OFFSET=" in text:
                break
        time.sleep(0.5)
    log("printed:", " | ".join(line.strip() for line in text.splitlines() if "OFFSET=" in line))
    return 0 if "OFFSET=" in text else 52


def main():
    shot, pdf = sys.argv[1], sys.argv[2]
    opened = open_library("Tessival - E2ESTA")
    if isinstance(opened, int):
        return opened
    app, main_window = opened
    rc = open_other_items(app, main_window)
    if rc:
        return rc
    messages = open_viewers(app, main_window)
    if isinstance(messages, int):
        return messages
    rc = highlight_and_find(app, messages)
    if rc:
        return rc
    time.sleep(0.5)
    screenshot(shot)
    rc = setup_printer(app, main_window, pdf)
    if rc:
        return rc
    drawn = draw_plot({"00-HHZ": {":00", ":01"}}, 2, opened=opened, plot_title=TITLE)
    if isinstance(drawn, int):
        return drawn
    app, main_window, plot, box = drawn
    rc = print_plot(app, box, pdf)
    if rc:
        return rc
    said = not_available(app)
    if said:
        log("a box says:", said)
        return 23
    menu_bar_command(main_window, "Close")
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Drives the running Tessival as a person would, through the accessibility
tree: opens the station library, draws a plot of two hours of 00-HHZ as the
plot run does, opens the plot's pop-up menu with the right mouse button and
presses "Spectrum", presses "Calculate" in the spectrum window, waits for the
data page to say "spectra done", selects the "select" page at the window's
opening size, takes a screenshot of it and checks that the units buttons of
the "dB Axis" group are shown, selects the "plot" page, takes a screenshot,
presses "Done" and closes the program with "Close".

Usage: tessival_spectrum_driver.py SCREENSHOT (the select page's goes beside
it, with "_select" before the extension)"""
import sys
import time

import pyatspi

from atspi_driver import find, log, menu_bar_command, press, screenshot, window_titled
from tessival_plot_driver import draw_plot


def main():
    shot = sys.argv[1]
    # One rate: the spectra of a plot are taken at one sample rate.
    drawn = draw_plot({"00-HHZ": {":00", ":01"}}, 2)
    if isinstance(drawn, int):
        return drawn
    app, main_window, plot, box = drawn
    # The pop-up menu, as the right mouse button opens it.
    ext = box.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = ext.x + ext.width // 3, ext.y + ext.height // 3
    log("right click at", x, y)
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    time.sleep(0.3)
    pyatspi.Registry.generateMouseEvent(x, y, "b3c")
    time.sleep(1)
    item = find(app, "menu item", "Spectrum", timeout=3)
    if item is not None:
        press(item)
    else:
        # The pop-up is not on the bus; it takes the keys: up from the end,
        # past "Close", "Print", "Options" and "ASL Output".
        for _ in range(5):
            pyatspi.Registry.generateKeyboardEvent(0xFF52, None, pyatspi.KEY_SYM)
            time.sleep(0.15)
        pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)
    spectrum = window_titled(app, "Spectrum - ", timeout=30)
    if spectrum is None:
        log("no spectrum window")
        return 12
    log("spectrum window:", spectrum.name)
    press(find(spectrum, "push button", "Calculate"))
    memo = find(spectrum, None, "memo_spectrumdata")
    end = time.time() + 120
    text = ""
    while time.time() < end:
        try:
            t = memo.queryText()
            text = t.getText(0, t.characterCount)
        except Exception:
            text = ""
        if "spectra done" in text:
            break
        time.sleep(0.5)
    if "spectra done" not in text:
        log("the calculation did not finish:", text[-300:])
        return 13
    log("data page:", " | ".join(text.splitlines()[:4]))
    # Every computed spectrum checked for the plot.
    press(find(spectrum, "page tab", "select"))
    time.sleep(1)
    select_shot = shot[:-4] + "_select.png" if shot.endswith(".png") else shot + "_select"
    screenshot(select_shot)
    # The window as it opened: each unit button of "dB Axis" has room.
    for caption in ("Acc", "Vel", "Disp", "Volts", "Pa"):
        button = find(spectrum, "radio button", caption)
        if button is None:
            log("no unit button", caption)
            return 16
        ext = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        log("unit button", caption, ext.width, "x", ext.height)
        if ext.width <= 0 or ext.height <= 0:
            log("the unit button", caption, "is not shown at the opening size")
            return 16
    press(find(spectrum, "push button", "Select All Observed"))
    tab = find(spectrum, "page tab", "plot")
    if tab is None:
        log("no plot page tab")
        return 15
    press(tab)
    plot_box = find(spectrum, None, "pb_plot", timeout=20)
    if plot_box is None:
        log("the plot page did not show")
        return 14
    time.sleep(1.5)
    screenshot(shot)
    press(find(spectrum, "page tab", "setup"))
    press(find(spectrum, "push button", "Done"))
    end = time.time() + 20
    while window_titled(app, "Spectrum - ", timeout=0.5) is not None and time.time() < end:
        time.sleep(0.3)
    menu_bar_command(main_window, "Close")
    log("close pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

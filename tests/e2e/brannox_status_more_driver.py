#!/usr/bin/python3
"""Drives the running Brannox through the accessibility tree as a person
would: registers the station, then opens by their menu texts GPS Status, GPS
Satellites, Misc. Analog, ARP, Threads, Routing Table, GPS ID, CNP Devices,
Digitizer Calibration and, with
"smu", SMU Status; each item must be enabled and its window's caption
appear, and one value of each window must be the simulated datalogger's.
Takes a screenshot and presses "Exit".

Usage: brannox_status_more_driver.py CODE INTERVAL BASE_PORT SCREENSHOT [smu]"""
import sys

from atspi_driver import find, log, press, screenshot, window_titled
from brannox_driver import start
from brannox_status_driver import choose, matches, wait_values


def main():
    code, interval, base, shot = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    smu = len(sys.argv) > 5 and sys.argv[5] == "smu"
    app, main_window = start(code)
    if app is None:
        return main_window

    # Menu, item, the window's caption, labels and table cells it must show
    # (run_brannox_status_more_e2e.sh's persona).
    items = [
        ("Status", "GPS Status", "DEMO - Config - GPS Status",
         {"lb_lat": "49.2741667N", "lb_lon": "123.1200000W", "lb_date": "Unknown"}, []),
        ("Status", "GPS Satellites", "DEMO - Config - GPS Satellites being Tracked", {},
         ["5", "22"]),
        ("Status", "Misc. Analog", "DEMO - Config - Miscellaneous Analog",
         {"lb_atemp": "Unknown", "lb_stemp": "0C"}, []),
        ("Status", "ARP", "DEMO - Config - Ethernet ARP Status", {}, []),
        ("Status", "Threads", "DEMO Thread Status", {}, ["Idle"]),
        ("Information", "Routing Table", "DEMO Routing Table", {},
         [f"Configuration ({base})"]),
        ("Information", "GPS ID", "DEMO GPS Identification", {"lb_1": "Receiver"}, []),
        # The simulator's device list holds the aux A/D board at port 140.
        ("Information", "CNP Devices", "DEMO CNP Devices", {}, ["140"]),
        ("Information", "Digitizer Calibration", "DEMO Digitizer Calibration Results",
         {"lb_off1": "-3"}, []),
    ]
    if smu:
        items.append(("Status", "SMU Status", "DEMO - Config - SMU",
                      {"lb_bcur": "-1.500A", "lb_off1": "Digi, LDSB,", "lb_off2": "Aux1"}, []))
    rc = 0
    for menu, item, caption, values, cells in items:
        if not choose(app, main_window, menu, item):
            return 3
        window = window_titled(app, caption)
        if window is None:
            log("no window", repr(caption))
            return 4
        log("window:", repr(window.name))
        if values:
            seen = wait_values(app, window, values, timeout=3 * interval)
            for name, value in values.items():
                ok = matches(seen.get(name), value)
                log(f"{item} {name}: {seen.get(name)!r}" + ("" if ok else f" expected {value!r}"))
                if not ok:
                    rc = 5
        for text in cells:
            node = find(window, "table cell", text, timeout=3 * interval)
            log(f"{item} cell {text!r}:", "shown" if node else "missing")
            if node is None:
                rc = 6

    screenshot(shot)
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return rc


if __name__ == "__main__":
    sys.exit(main())

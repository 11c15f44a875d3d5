#!/usr/bin/python3
"""Drives the running Brannox through the accessibility tree as a person
would: registers the station and, by RUN:

crell  opens Commands -> "Crell Control..." (a Crell on serial 1 of a V610),
       presses "Turn On Crell" and waits for the simulator's event of the 89
       and the next status request with the storage-device block; "Current
       Status:" then begins "Manual On".
procs  opens Status -> "Aux A/D Status", "Serial Sensor", "EnvProc Status"
       and "ACP Status" (factory mode): each window's caption appears, the
       auxiliary samples and the pressure show the simulator's values.
comm   opens Status -> "Recording and Comm." (V615), presses "Clear
       Back-Offs" and waits for the 89 and the next status request; the
       back-off of data port 2 then reads "None".

A value label's accessible name is its member name; the value itself is its
accessible description. The waits follow the simulator's request log: its
"#" event lines ("crell control N WWWW", "status asked MMMMMMMM ...").

Usage: brannox_crell_driver.py RUN CODE INTERVAL REQUEST_LOG SCREENSHOT"""
import sys
import time

from atspi_driver import find, log, press, screenshot, window_titled
from brannox_driver import start
from brannox_status_driver import choose, labels, log_lines, matches, wait_values

STORAGE_BLOCK = 1 << 16


def wait_event(path, text, after, timeout):
    """The index of the first event line past AFTER that holds TEXT, or None."""
    end = time.time() + timeout
    while time.time() < end:
        lines = log_lines(path)
        for i in range(after, len(lines)):
            if lines[i].startswith("#") and text in lines[i]:
                log("event:", lines[i])
                return i
        time.sleep(0.3)
    log("no event", repr(text), "after line", after)
    return None


def wait_poll_with(path, bit, after, timeout):
    """The index of the first status request past AFTER that asks for BIT."""
    end = time.time() + timeout
    while time.time() < end:
        lines = log_lines(path)
        for i in range(after, len(lines)):
            line = lines[i]
            if line.startswith("#") and "status asked " in line:
                mask = int(line.split("status asked ")[1].split()[0], 16)
                if mask & bit:
                    log("poll:", line)
                    return i
        time.sleep(0.3)
    log("no status request with", hex(bit), "after line", after)
    return None


def request_codes(path):
    """The command codes of the request lines (tab-separated, code fifth)."""
    codes = []
    for line in log_lines(path):
        fields = line.split("\t")
        if not line.startswith("#") and len(fields) > 4 and fields[4].isdigit():
            codes.append(int(fields[4]))
    return codes


def command_then_poll(requests, press_it, event, interval):
    """Presses, then waits for EVENT and the status request that follows it."""
    mark = len(log_lines(requests))
    press_it()
    at = wait_event(requests, event, mark, 3 * interval)
    if at is None:
        return False
    return wait_poll_with(requests, STORAGE_BLOCK, at + 1, 3 * interval) is not None


def open_and_command(app, main_window, interval, requests, opening, shown, button, event):
    """Opens a window by its menu item OPENING (menu, item, title), waits for
    SHOWN (label, value) and presses BUTTON: the window once EVENT and the
    status request after it came, else an exit code."""
    menu, item, title = opening
    if not choose(app, main_window, menu, item):
        return 6
    window = window_titled(app, title)
    if window is None:
        log("no window", repr(title))
        return 6
    label, value = shown
    seen = wait_values(app, window, {label: value}, 3 * interval)
    log(title + ":", seen)
    if not matches(seen.get(label), value):
        return 7
    if not command_then_poll(requests, lambda: press(find(window, "push button", button)),
                             event, interval):
        return 8
    return window


def run_crell(app, main_window, interval, requests):
    crell = open_and_command(app, main_window, interval, requests,
                             ("Commands", "Crell Control...", "DEMO - Config - Crell Control"),
                             ("lb_status", "Off"), "Turn On Crell", "crell control 0 C078")
    if isinstance(crell, int):
        return crell
    if 89 not in request_codes(requests):
        log("the request log holds no command 89")
        return 8
    # The reply to that request is taken in right after it.
    end = time.time() + interval
    status = None
    while time.time() < end:
        status = labels(app, crell, ["lb_status"])["lb_status"] or ""
        if status.startswith("Manual On"):
            break
        time.sleep(0.3)
    log("Current Status:", repr(status))
    if not (status or "").startswith("Manual On"):
        return 9
    return 0


def run_procs(app, main_window, interval, requests):
    rc = 0
    windows = (("Aux A/D Status", "DEMO - Config - Aux A/D Data Samples",
                {"lb_conv1": "1", "lb_conv4": "-4", "lb_conv5": "0"}),
               ("Serial Sensor", "DEMO - Config - Serial Sensor",
                {"lb_type": "MET3, MET3A", "lb_press": "1013.25 hPa"}),
               ("EnvProc Status", "DEMO - Config - Environmental Processor", {}),
               ("ACP Status", "DEMO - Config - Auxiliary Channel Processor", {}))
    for item, title, expected in windows:
        if not choose(app, main_window, "Status", item):
            return 6
        window = window_titled(app, title)
        if window is None:
            log("no window", repr(title))
            return 7
        log("window:", window.name)
        if expected:
            seen = wait_values(app, window, expected, 3 * interval)
            for name, value in expected.items():
                ok = matches(seen.get(name), value)
                log(f"{item} {name}: {seen.get(name)!r}" + ("" if ok else f" expected {value!r}"))
                if not ok:
                    rc = 8
    return rc


def run_comm(app, main_window, interval, requests):
    comm = open_and_command(
        app, main_window, interval, requests,
        ("Status", "Recording and Comm.", "DEMO - Config - Recording and Comm. Status"),
        ("lb_bo2", "3"), "Clear Back-Offs", "crell control 0 E000")
    if isinstance(comm, int):
        return comm
    seen = wait_values(app, comm, {"lb_bo2": "None"}, interval)
    log("after Clear Back-Offs:", seen)
    return 0 if matches(seen.get("lb_bo2"), "None") else 9


def main():
    run, code, interval, requests, shot = sys.argv[1:6]
    interval = int(interval)
    app, main_window = start(code)
    if app is None:
        return main_window
    rc = {"crell": run_crell, "procs": run_procs, "comm": run_comm}[run](
        app, main_window, interval, requests)
    screenshot(shot)
    press(find(main_window, "push button", "Exit"))
    log("exit pressed")
    return rc


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Drives the running Mirva2 through the accessibility tree for Tessival's
device check: chooses "WebServer only:", presses Start, waits until the web
server answers, runs Tessival's device view against it (FETCH PORT DATA_DIR,
its output in OUT; FETCH "-" runs none); with TESSIVAL_INNER also the real Tessival plotting the
newest day's first hour of 00-HHZ (tessival_device_driver.py under that
script, screenshot SHOT); then presses "Stop All" and closes the program.

Usage: tessival_mirva2_driver.py WEB_PORT FETCH DATA_DIR OUT [TESSIVAL_INNER SHOT]"""
import subprocess
import sys

from atspi_driver import find, find_app, log, press
from mirva2_driver import close_program, wait_for_server


def main():
    port, fetch, data_dir, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    app = find_app("mirva2")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    web_only = find(app, "radio button", "WebServer only:")
    start = find(app, "push button", "Start")
    if web_only is None or start is None:
        log("no WebServer only choice or Start button")
        return 3
    press(web_only)
    press(start)
    if not wait_for_server(port, out + ".files.htm", 30):
        log("the web server did not answer on port", port)
        return 8
    log("web server answers on port", port)
    rc = 0
    if fetch != "-":
        with open(out, "w") as f:
            rc = subprocess.run([fetch, str(port), data_dir], stdout=f, stderr=subprocess.STDOUT,
                                timeout=120).returncode
        log("Tessival's device view ended with", rc)
    if rc == 0 and len(sys.argv) > 6:
        rc = subprocess.run([sys.argv[5], sys.argv[6], str(port)], timeout=170).returncode
        log("Tessival's plot of the device station ended with", rc)
    press(find(app, "push button", "Stop All"))
    closed = close_program(app)
    return rc if rc != 0 else closed


if __name__ == "__main__":
    sys.exit(main())

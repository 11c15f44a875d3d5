#!/usr/bin/python3
"""Drives the running Mirva2 as a person would for its web pages: presses
"Start All", waits on the simulated datalogger's request log until the data
port is open, the clock quality change and the calibration start it was
told to play are logged (the clock change's datalogger time is kept in
OUT_DIR/clock_change.txt), and Mirva2 has acknowledged data sent after the
calibration start (so the record carrying it is Mirva2's); then, with curl
from 127.0.0.1, flushes the archive through FLUSH.HTM and fetches the
message, timing, detection and calibration listings of RETRIEVE.HTM, again
until they show what the run put into the archive (or WEB_LISTING_WAIT
seconds pass), and the station's logs as XML (ORVANTA.XML, REQ=LOG); then
shows the Clock page (so the station asks for its satellites) until
STATUS.HTM lists them, keeps that page, SAT.PNG and a screenshot; shows
each station page by its tab (each tab enabled, its page showing its own
values) with a screenshot of each; then presses "Stop All" and "Close". Before that it follows the links from "/" as a browser would
(web_crawl.py), keeping what fails in OUT_DIR/crawl_failures.txt.

Usage: mirva2_web_driver.py REQUEST_LOG WEB_PORT OUT_DIR"""
import datetime
import os
import re
import sys
import time

import pyatspi

from atspi_driver import find, find_app, log, press, screenshot
from mirva2_driver import curl, stop_all_and_close, wait_for_request, wait_for_server
from web_crawl import crawl


def event_time(path, text):
    """Datalogger time of the first '#' event of the log holding text."""
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("#") and text in line:
                    for word in line[1:].split():
                        try:
                            return float(word)
                        except ValueError:
                            continue
                    return 0.0
    except OSError:
        pass
    return None


def timemarks_since(text, t):
    """The "Valid Timemark" rows of a TIMI listing whose time is at or after
    datalogger time t (seconds since 2000; None: every row)."""
    rows = []
    body = text.split("<PRE>")[1].split("</PRE>")[0] if "<PRE>" in text else ""
    for line in body.splitlines():
        if "Valid Timemark" not in line:
            continue
        m = re.search(r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{6})", line)
        if m is None:
            continue
        v = [int(x) for x in m.groups()]
        when = datetime.datetime(*v[:6], tzinfo=datetime.timezone.utc) + \
            datetime.timedelta(microseconds=v[6])
        since = (when - datetime.datetime(2000, 1, 1, tzinfo=datetime.timezone.utc)).total_seconds()
        if t is None or since >= t - 1:
            rows.append(line)
    return rows


def acknowledged_after(path, t):
    """True once a data acknowledgement (10) is logged after time t."""
    try:
        with open(path) as f:
            for line in f.read().splitlines()[1:]:
                if line.startswith("#"):
                    continue
                fields = line.split("\t")
                if len(fields) > 4 and fields[4] == "10" and float(fields[0]) > t:
                    return True
    except (OSError, ValueError):
        pass
    return False


def wait_until(what, test, timeout):
    end = time.time() + timeout
    while time.time() < end:
        value = test()
        if value is not None and value is not False:
            return value
        time.sleep(0.5)
    log("waited in vain for", what)
    return None


def satellites(app, base, out):
    """Shows the Clock page, whose sky map makes the station ask for the
    satellite status; once a copy has arrived STATUS.HTM lists the satellites
    (the copy stays), and SAT.PNG draws the map that page drew."""
    tab = find(app, "page tab", "Clock")
    if tab is None:
        log("no page tab Clock")
        return 1
    press(tab)
    status = os.path.join(out, "web_status.htm")

    def listed():
        if curl([base + "status.htm"], status) != 0:
            return None
        with open(status, encoding="latin-1") as f:
            return "GPS Satellites Used" in f.read() or None
    if wait_until("the satellites on STATUS.HTM", listed, 60) is None:
        return 1
    if curl([base + "sat.png"], os.path.join(out, "web_sat.png")) != 0:
        return 1
    screenshot(os.path.join(out, "mirva2_clock.png"))
    log("satellites listed, SAT.PNG fetched")
    return 0


# Each station page by its tab's text, and what it must show: a value
# label's text (matched whole); the EnvProc page of a datalogger without an
# environmental processor lists its parameters with no values.
STATION_PAGES = [
    ("Clock", "plllb_state", re.compile(r"Lock")),
    ("Configuration", "infolb_serial", re.compile(r"[0-9A-F]{16}")),
    ("Misc. Status", "mstlb_aps", re.compile(r"\s*12\.50V")),
    ("Interface", "intlb_link", re.compile(r"ON/OK")),
    ("Data", "dataval_phy", re.compile(r"Ethernet")),
    ("Seed", "Flush Files", None),
    ("EnvProc", "epgrid", None),
]


def station_pages(app, out):
    for tab_text, name, expected in STATION_PAGES:
        tab = find(app, "page tab", tab_text)
        if tab is None or not tab.getState().contains(pyatspi.STATE_ENABLED):
            log("no enabled tab", tab_text)
            return 1
        press(tab)
        node = find(app, None, name, timeout=10)
        if node is None:
            log(tab_text, "page: no", name, "shown")
            return 1
        if expected is not None:
            value = wait_until(tab_text + " page's " + name,
                               lambda: (lambda v: v if v and expected.fullmatch(v) else None)(
                                   find(app, None, name, timeout=2).description), 20)
            if value is None:
                return 1
            log(tab_text, "page:", name, "=", value)
        elif tab_text == "EnvProc":
            # No processor fitted: the parameters listed, no value in either column.
            table = node.queryTable()
            cells = [[table.getAccessibleAt(r, c).name for c in range(table.nColumns)]
                     for r in range(table.nRows)]
            if not cells or any(row[1] or row[2] for row in cells) or not all(row[0] for row in cells):
                log("EnvProc page: the status grid shows", cells)
                return 1
            log("EnvProc page:", len(cells), "parameters, no values")
        else:
            log(tab_text, "page:", name, "shown")
        screenshot(os.path.join(out, "mirva2_page_" + tab_text.split(".")[-1].strip().lower() + ".png"))
    return 0


def main():
    request_log, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    app = find_app("mirva2")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    start_all = find(app, "push button", "Start All")
    if start_all is None:
        log("no Start All button")
        return 3
    press(start_all)
    log("Start All pressed")
    if not wait_for_request(request_log, 11, 90):
        log("the data port was never opened")
        return 4
    clock = wait_until("the clock quality change", lambda: event_time(request_log, "clock quality"), 120)
    if clock is None:
        return 4
    with open(os.path.join(out, "clock_change.txt"), "w") as f:
        f.write("%.3f\n" % clock)
    cal = wait_until("the calibration start", lambda: event_time(request_log, "calibration start"), 120)
    if cal is None:
        return 4
    log("calibration started at", cal)
    # Records of a few seconds past the calibration start acknowledged: the
    # one carrying it has reached Mirva2.
    if wait_until("data acknowledged after the calibration start",
                  lambda: acknowledged_after(request_log, cal + 3), 90) is None:
        return 5
    if not wait_for_server(port, os.path.join(out, "web_index.htm"), 30):
        log("the web server did not answer on port", port)
        return 8
    base = "http://127.0.0.1:%d/" % port
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    beg, end = (now - day).strftime("%Y-%m-%d"), (now + day).strftime("%Y-%m-%d")
    span = "&BEG=%s&END=%s" % (beg, end)
    # Detections and calibrations are listed from the streams named.
    listings = [("web_%s.htm" % req.lower(), "retrieve.htm?REQ=%s%s%s" % (req, span, seed), mark)
                for req, seed, mark in (
                    ("MESS", "", None), ("TIMI", "", "Valid Timemark"),
                    ("DETE", "&SEED=%3F%3F-%3F%3F%3F", None),
                    ("CALI", "&SEED=%3F%3F-%3F%3F%3F", "Sine Cal"))]
    # The library sends a message record once it has been idle for two
    # minutes and a record of a queue once it is full; each flush puts what
    # it has sent into the archive, where it stays. The archive is read
    # until each listing shows what it must, or the time is up.
    deadline = time.time() + float(os.environ.get("WEB_LISTING_WAIT", "240"))
    while True:
        if curl([base + "flush.htm"], os.path.join(out, "web_flush.htm")) != 0:
            return 9
        done = True
        for name, query, mark in listings:
            path = os.path.join(out, name)
            if curl([base + query], path) != 0:
                log("curl of", query, "failed")
                return 9
            with open(path, encoding="latin-1") as f:
                text = f.read()
            lines = text.split("<PRE>")[1].split("</PRE>")[0].strip() if "<PRE>" in text else ""
            if name == "web_timi.htm":
                # The time mark of the first clock report and the one the
                # quality change made; the library hands each entry to the
                # archive at once, so a flush puts it on the disk.
                done = done and len(timemarks_since(text, clock)) >= 1 and \
                    len(timemarks_since(text, None)) >= 2
            elif name == "web_dete.htm":
                pass  # a detector may pick nothing of the simulator's signal
            elif mark:
                done = done and mark in text
            else:
                done = done and bool(lines)
        if done or time.time() > deadline:
            break
        time.sleep(5)
    log("listings", "complete" if done else "incomplete at the deadline")
    pages = [("web_files.htm", "FILES.HTM"),
             ("web_list.htm", "retrieve.htm?REQ=LIST%s&SEED=%%3F%%3F-%%3F%%3F%%3F" % span)]
    pages += [("web_%s.xml" % kind.lower(), "ORVANTA.XML?REQ=LOG&TYPE=%s%s" % (kind, span))
              for kind in ("MSG", "TIM")]
    for name, query in pages:
        if curl([base + query], os.path.join(out, name)) != 0:
            log("curl of", query, "failed")
            return 9
    log("listings fetched")
    if satellites(app, base, out) != 0:
        return 10
    if station_pages(app, out) != 0:
        return 11
    # The pages as a browser reaches them from "/"; what fails is kept.
    failures = crawl(port, os.path.join(out, "crawl"))
    with open(os.path.join(out, "crawl_failures.txt"), "w") as f:
        f.write("".join(line + "\n" for line in failures))
    return stop_all_and_close(app, settle=5)


if __name__ == "__main__":
    sys.exit(main())

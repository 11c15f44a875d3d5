#!/usr/bin/python3
"""Drives the running Mirva2 as a person would, through the accessibility
tree.

run: presses "Start All", waits until the simulated datalogger's request
log shows the data port opened, reads records from the station's NetServ
server as a network client would, asks the station's web server for its
file list with curl, takes a screenshot of the Overview page, opens the
Clock, Configuration, Misc. Status and Data pages by their tabs and reads
a value of each, presses "Flush Files" on the Seed page, keeping a
screenshot of every page, then presses "Stop All" and "Close" and waits for
the program to end.

web: after a run, chooses "WebServer only:" on the Connection page and
presses "Start"; with curl, fetches the file list and downloads every
archived record of the station's four streams through a retrieval
(following its redirect), lists the station's message and timing logs
(ORVANTA.XML, REQ=LOG) and fetches its configuration records of the latest
hour that has them (REQ=TOK); then presses "Stop All" and "Close".

create: makes station DEMO_1 in the station manager: types the ID, "Create",
"Create" in "Create New Directories", the datalogger's address, base port
and serial number in the V610 dialog, "Disk MB" down to 32, "Allocate Disk",
OK, Close; screenshots of the manager and of both parameter dialogs go to
OUT_DIR.

create-run: create, then "Add Station" DEMO_1, the authorization code with
"Save Authorization Code" on the Connection page and "Start" (which saves
the code), then as run.

create-start: create-run without the run's checks (the demo).

Usage: mirva2_driver.py create ADDRESS BASE_PORT SERIAL OUT_DIR
       mirva2_driver.py create-start ADDRESS BASE_PORT SERIAL AUTH_CODE OUT_DIR
       mirva2_driver.py create-run ADDRESS BASE_PORT SERIAL AUTH_CODE REQUEST_LOG NETSERV_PORT
                        WEB_PORT SCREENSHOT OUT_DIR
       mirva2_driver.py run REQUEST_LOG NETSERV_PORT WEB_PORT SCREENSHOT OUT_DIR
       mirva2_driver.py web WEB_PORT OUT_DIR
       mirva2_driver.py --start-all   (only presses "Start All")
       mirva2_driver.py --stop-all    (presses "Stop All", then "Close")
       mirva2_driver.py --page NAME [SCREENSHOT]   (shows the page whose tab reads
                                      NAME; with SCREENSHOT, a screenshot of it)"""
import datetime
import os
import re
import socket
import subprocess
import sys
import time

import pyatspi

from atspi_driver import find, find_app, log, press, screenshot, showing_window_titled


def requests(path):
    """The request codes of the simulator's log with their local ports."""
    out = []
    try:
        with open(path) as f:
            for line in f.read().splitlines()[1:]:
                if line.startswith("#"):
                    continue
                fields = line.split("\t")
                if len(fields) > 4:
                    out.append((int(fields[1]), int(fields[4])))
    except OSError:
        pass
    return out


def wait_for_request(path, code, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if any(c == code for _, c in requests(path)):
            return True
        time.sleep(0.3)
    return False


def read_records(port, count, timeout):
    """Records of the NetServ server: 512 bytes each, miniSEED headers."""
    end = time.time() + timeout
    data = b""
    while time.time() < end and len(data) < 512 * count:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.settimeout(2)
                while time.time() < end and len(data) < 512 * count:
                    try:
                        chunk = s.recv(65536)
                    except socket.timeout:
                        continue
                    if not chunk:
                        break
                    data += chunk
        except OSError:
            time.sleep(0.5)
    return [data[i:i + 512] for i in range(0, len(data) - 511, 512)]


def curl(args, out):
    """curl as a user runs it; its exit code."""
    r = subprocess.run(["curl", "-sS", "--max-time", "60", "-o", out] + args, check=False)
    return r.returncode


def wait_for_server(port, out, timeout):
    """The web server answers its file list (it starts with the station)."""
    end = time.time() + timeout
    while time.time() < end:
        if curl(["http://127.0.0.1:%d/FILES.HTM" % port], out) == 0:
            return True
        time.sleep(0.5)
    return False


def close_program(app):
    # The station is torn down on the UI timer's next ticks; until then the
    # program says it is active and stays open.
    for _ in range(20):
        try:
            close = find(app, "push button", "Close", timeout=5)
            if close is None:
                return 0
            press(close)
            time.sleep(1)
            ok = find(app, "push button", "OK", timeout=1)
        except Exception:  # the program has gone from the bus: it closed
            log("closed")
            return 0
        if ok is None:
            log("Close pressed")
            return 0
        log("still active, closing again")
        press(ok)
    log("the program would not close")
    return 7


# A value each status page must come to show, read from its value label.
STATUS_PAGES = [
    ("Clock", "plllb_state", re.compile(r"Off|Hold|Track|Lock|Unknown")),
    ("Configuration", "infolb_serial", re.compile(r"0000061000001234")),
    ("Misc. Status", "mstlb_aps", re.compile(r"\s*\d+\.\d\dV")),
    ("Data", "dataval_phy", re.compile(r"Ethernet")),
]


def status_pages(app, shot_dir):
    """Opens each status page by its tab's text; each must be enabled and
    show its value. A screenshot of every page is kept."""
    for tab_text, label, expected in STATUS_PAGES:
        tab = find(app, "page tab", tab_text)
        if tab is None or not tab.getState().contains(pyatspi.STATE_ENABLED):
            log("no enabled tab", tab_text)
            return 9
        press(tab)
        value = None
        end = time.time() + 20
        while time.time() < end:
            node = find(app, "label", label, timeout=5)
            value = None if node is None else node.description
            if value and expected.fullmatch(value):
                break
            time.sleep(0.5)
        else:
            log(tab_text, "page:", label, "shows", repr(value))
            return 9
        log(tab_text, "page:", label, "=", value)
        screenshot(os.path.join(shot_dir, "mirva2_" + tab_text.split(".")[-1].strip().lower() + ".png"))
    tab = find(app, "page tab", "Seed")
    if tab is None or not tab.getState().contains(pyatspi.STATE_ENABLED):
        log("no enabled tab Seed")
        return 9
    press(tab)
    flush = find(app, "push button", "Flush Files", timeout=10)
    if flush is None:
        log("Seed page: no Flush Files button")
        return 9
    press(flush)
    log("Seed page: Flush Files pressed")
    screenshot(os.path.join(shot_dir, "mirva2_seed.png"))
    return 0


def run(app, request_log, port, web_port, shot, out_dir):
    if not wait_for_request(request_log, 11, 90):
        log("the data port was never opened")
        return 4
    log("data port open")
    records = read_records(port, 4, 60)
    if len(records) < 4:
        log("NetServ delivered", len(records), "records")
        return 5
    for r in records:
        if r[8:13] != b"DEMO " or r[6:7] not in (b"D", b"R", b"Q", b"M"):
            log("not a data record:", r[:20])
            return 5
    log("NetServ records:", ", ".join(r[15:18].decode() for r in records))
    # The web server runs on the port the datalogger advertised.
    files = os.path.join(out_dir, "mirva2_files_running.htm")
    if not wait_for_server(web_port, files, 30):
        log("the web server did not answer on port", web_port)
        return 8
    log("web server answered on port", web_port)
    time.sleep(2)  # the statistics and status of the first seconds
    screenshot(shot)
    failed = status_pages(app, os.path.dirname(shot))
    if failed:
        return failed

    press(find(app, "push button", "Stop All"))
    log("Stop All pressed")
    if not wait_for_request(request_log, 18, 60):
        log("no de-registration")
        return 6
    return close_program(app)


def web(app, web_port, out_dir):
    web_only = find(app, "radio button", "WebServer only:")
    if web_only is None:
        log("no WebServer only choice")
        return 3
    press(web_only)
    start = find(app, "push button", "Start")
    if start is None:
        log("no Start button")
        return 3
    press(start)
    log("WebServer only, Start pressed")
    files = os.path.join(out_dir, "mirva2_files.htm")
    if not wait_for_server(web_port, files, 30):
        log("the web server did not answer on port", web_port)
        return 8
    url = ("http://127.0.0.1:%d/retrieve.htm?REQ=DOWN&SEED=00-HHZ+00-HHN+00-HHE+10-FHZ"
           "&FILE=e2e" % web_port)
    rc = curl(["-L", url], os.path.join(out_dir, "mirva2_download.mseed"))
    if rc != 0:
        log("curl -L of the retrieval ended with", rc)
        return 9
    log("retrieval downloaded")
    # The logs of the days around now, and the configuration records of the
    # latest hour that has them, searching back from this hour.
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    beg, end = (now - day).strftime("%Y-%m-%d"), (now + day).strftime("%Y-%m-%d")
    base = "http://127.0.0.1:%d/ORVANTA.XML?" % web_port
    for name, query in (("mirva2_messages.xml", "REQ=LOG&TYPE=MSG&BEG=%s&END=%s" % (beg, end)),
                        ("mirva2_timing.xml", "REQ=LOG&TYPE=TIM&BEG=%s&END=%s" % (beg, end)),
                        ("mirva2_config.mseed",
                         "REQ=TOK&STREAM=__.OCF&BEG=%s&SCAN=24" % now.strftime("%Y-%m-%dD%H"))):
        rc = curl([base + query], os.path.join(out_dir, name))
        if rc != 0:
            log("curl of", query, "ended with", rc)
            return 9
    log("logs listed, configuration records fetched")
    # Start showed the Overview page; Stop All ends the station from there.
    return stop_all_and_close(app)


def set_text(window, name, text, role="text"):
    node = find(window, role, name)
    if node is None:
        raise RuntimeError("no text field " + name)
    node.queryEditableText().setTextContents(text)


def label_text(window, name):
    node = find(window, "label", name)
    return None if node is None else node.description


def wait_enabled(window, role, name, timeout):
    end = time.time() + timeout
    while time.time() < end:
        node = find(window, role, name)
        if node is not None and node.getState().contains(pyatspi.STATE_ENABLED):
            return node
        time.sleep(0.3)
    return None


def create(app, address, base_port, serial, out_dir):
    press(find(app, "push button", "Station Manager"))
    manager = showing_window_titled(app, "Mirva2 Station Manager")
    if manager is None:
        log("no station manager")
        return 3
    set_text(manager, "stn_box", "DEMO_1")
    set_text(manager, "stn_desc", "Simulated datalogger, data port 1")
    screenshot(os.path.join(out_dir, "mirva2_manager.png"))
    press(wait_enabled(manager, "push button", "Create", 20))
    dirs = showing_window_titled(app, "Create New Directories")
    if dirs is None:
        log("no Create New Directories dialog")
        return 3
    press(find(dirs, "push button", "Create"))
    v610 = showing_window_titled(app, "V610 Configuration for DEMO Data1")
    if v610 is None:
        log("no V610 dialog")
        return 3
    set_text(v610, "edt_eth", address)
    set_text(v610, "edt_port", str(base_port))
    set_text(v610, "edt_sn", serial)
    press(find(v610, "radio button", "Ethernet"))
    screenshot(os.path.join(out_dir, "mirva2_v610_dialog.png"))
    press(find(v610, "push button", "OK"))
    params = showing_window_titled(app, "Mirva Configuration for DEMO Data1")
    if params is None:
        log("no Mirva parameters dialog")
        return 3
    for _ in range(10):
        if label_text(params, "lb_mb") == "32":
            break
        press(find(params, "push button", "scr_mb down"))
    if label_text(params, "lb_mb") != "32":
        log("Disk MB shows", label_text(params, "lb_mb"))
        return 4
    press(find(params, "push button", "Allocate Disk"))
    ok = wait_enabled(params, "push button", "OK", 120)
    if ok is None:
        log("OK never enabled: the allocation did not succeed")
        return 4
    log("disk allocated")
    data_dir = os.environ.get("MIRVA2_E2E_DATA_DIR")
    if data_dir:
        # The files as the allocation left them, by inode: the run script
        # checks after Stop that the archive's data files are these, renamed.
        with open(os.path.join(out_dir, "mirva2_allocated.txt"), "w") as f:
            for name in sorted(os.listdir(data_dir)):
                f.write("%d %s\n" % (os.stat(os.path.join(data_dir, name)).st_ino, name))
    screenshot(os.path.join(out_dir, "mirva2_parameters.png"))
    press(ok)
    press(wait_enabled(manager, "push button", "Close", 20))
    log("DEMO_1 created")
    return 0


def add_and_start(app, auth_code):
    press(find(app, "push button", "Add Station"))
    dialog = showing_window_titled(app, "Add Station")
    if dialog is None:
        log("no Add Station dialog")
        return 3
    add = wait_enabled(dialog, "push button", "Add", 20)
    if add is None:
        log("DEMO_1 cannot be added")
        return 3
    press(add)
    set_text(app, "conedt_auth", auth_code, "password text")
    save = find(app, "check box", "Save Authorization Code")
    if save is None:
        log("no Save Authorization Code box")
        return 3
    if not save.getState().contains(pyatspi.STATE_CHECKED):
        press(save)
    press(find(app, "push button", "Start"))
    log("DEMO_1 added, code typed, Start pressed")
    return 0


def stop_all_and_close(app, settle=0):
    stop_all = find(app, "push button", "Stop All")
    if stop_all is None:
        log("no Stop All button")
        return 3
    press(stop_all)
    log("Stop All pressed")
    time.sleep(settle)
    return close_program(app)


# A control of each page that is on screen only while its page is shown.
PAGE_MARKS = {"Connection": "congrp_reg", "Overview": "ovpb_phase"}


def show_page(app, name, shot=None):
    """Shows a page by its tab's text; its mark must come on screen."""
    tab = find(app, "page tab", name)
    if tab is None or name not in PAGE_MARKS:
        log("no page tab", name)
        return 3
    press(tab)
    if find(app, None, PAGE_MARKS[name], timeout=10) is None:
        log("the", name, "page did not come to be shown")
        return 9
    log(name, "page shown")
    if shot:
        screenshot(shot)
    return 0


def main():
    app = find_app("mirva2")
    if app is None:
        log("the program did not appear on the accessibility bus")
        return 2
    if sys.argv[1] == "create":
        rc = create(app, sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
        return rc or close_program(app)
    if sys.argv[1] == "create-start":
        a = sys.argv
        return create(app, a[2], int(a[3]), a[4], a[6]) or add_and_start(app, a[5])
    if sys.argv[1] == "create-run":
        a = sys.argv
        rc = create(app, a[2], int(a[3]), a[4], a[10]) or add_and_start(app, a[5])
        return rc or run(app, a[6], int(a[7]), int(a[8]), a[9], a[10])
    if sys.argv[1] == "web":
        return web(app, int(sys.argv[2]), sys.argv[3])
    if sys.argv[1] == "--page":
        return show_page(app, sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    if sys.argv[1] == "--stop-all":
        # The stations de-register before the program closes.
        return stop_all_and_close(app, settle=5)
    start_all = find(app, "push button", "Start All")
    if start_all is None:
        log("no Start All button")
        return 3
    log("pressing Start All")
    press(start_all)
    if sys.argv[1] == "--start-all":
        return 0
    return run(app, sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6])


if __name__ == "__main__":
    sys.exit(main())

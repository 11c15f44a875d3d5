#!/usr/bin/env bash
# The demo: the simulated datalogger with its defaults, Mirva2 acquiring from
# its data port 1 on a station it makes in its station manager (its archive
# allocated there) and serving its archive with its web
# server, Tessival in device mode on that station (the suite's main job), and
# Brannox on a ready demo station, so a new user sees a registration and
# running acquisition within a minute.
# The demo program directories are prepared under the user's data directory
# (or a temporary directory when that cannot be written).
# Without a display the end-to-end drivers first play the user's sessions
# under Xvfb (screenshots show what the programs showed); then the simulated
# datalogger and Mirva2 acquiring with its web server keep running on a
# display of their own until Ctrl-C, so the addresses printed answer.
set -euo pipefail
V610_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="${V610_BIN:-$V610_ROOT/build/bin}"
E2E="$V610_ROOT/tests/e2e"
DATA="${XDG_DATA_HOME:-$HOME/.local/share}"
DEMO_DIR="$DATA/v610-demo"
if ! mkdir -p "$DEMO_DIR" 2>/dev/null; then DEMO_DIR="$(mktemp -d)/v610-demo"; mkdir -p "$DEMO_DIR"; fi
MIRVA_DIR="$DEMO_DIR/mirva2"
# Set when this script runs again inside the headless demo's own display.
HEADLESS="${V610_DEMO_HEADLESS:-}"

if [ -z "$HEADLESS" ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$BIN/v610sim" ]; then
  "$E2E/xsession.sh" check >/dev/null || {
    echo "No display, and Xvfb, D-Bus, at-spi2-core, python3-pyatspi or ImageMagick is missing:"
    echo "scripts/setup.sh lists the packages the demo needs."
    exit 1
  }
  # The end-to-end drivers play the user under Xvfb against simulated
  # dataloggers of their own; what stays of them is printed.
  SHOTS="$DEMO_DIR/screenshots"
  mkdir -p "$SHOTS"
  # played NAME COMMAND...: COMMAND's output in $SHOTS/NAME.log; says when it failed.
  played() {
    local name="$1"; shift
    if "$@" >"$SHOTS/$name.log" 2>&1; then return 0; fi
    echo "  that session failed; its output: $SHOTS/$name.log"
    return 1
  }
  if [ -x "$BIN/brannox" ]; then
    echo "Brannox: Register on a simulated datalogger, code 1234 ..."
    played brannox "$E2E/run_brannox_e2e.sh" "$BIN" "$V610_ROOT" "$SHOTS" &&
      echo "  screenshot: $SHOTS/brannox_main.png"
  fi
  if [ -x "$BIN/mirva2" ]; then
    echo "Mirva2: DEMO_1 made in the station manager, Start, records over NetServ, Stop All, its web server ..."
    played mirva2 "$E2E/run_mirva2_e2e.sh" "$BIN" "$V610_ROOT" "$SHOTS" &&
      echo "  screenshot: $SHOTS/mirva2_overview.png; archived data files (DT*) and a download through" &&
      echo "  the web server (mirva2_download.mseed) in $SHOTS"
  fi
  if [ -x "$BIN/mirva2" ] && [ -x "$BIN/tessival" ] && [ -x "$BIN/tess_device_fetch" ]; then
    echo "The main job: Mirva2 acquiring and archiving, then serving the archive with its web server,"
    echo "and Tessival plotting the station's data in device mode ..."
    played main_job "$E2E/run_tessival_mirva2_e2e.sh" "$BIN" "$BIN/tess_device_fetch" "$V610_ROOT" "$SHOTS" &&
      echo "  Tessival's plot: $SHOTS/tessival_mirva2_plot.png; the archive it was served from:" &&
      echo "  $SHOTS/tessival_mirva2_archive"
  fi
  echo "Screenshots, request logs and the sessions' output are in $SHOTS"
  # The live demo on a display of its own, until Ctrl-C.
  V610_DEMO_HEADLESS=1 exec "$E2E/xsession.sh" run 0 "$0"
fi

# A fresh copy of the demo station each time (the simulator's defaults:
# 127.0.0.2, base port 5610, configuration code 1234).
rm -rf "$DEMO_DIR/DEMO"
cp -r "$V610_ROOT/tools/v610sim/demo/." "$DEMO_DIR/"

PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])' 2>/dev/null || echo "$1"; }
NETSERV="$(free_port 16000)"
WEB="$(free_port 16080)"
if [ -x "$BIN/v610sim" ]; then
  "$BIN/v610sim" --servers "dp1=$NETSERV,$WEB" --log "$DEMO_DIR/requests.log" >"$DEMO_DIR/v610sim.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 50); do grep -q '^BASE ' "$DEMO_DIR/v610sim.out" && break; sleep 0.1; done
  echo "Simulated datalogger: $(tr '\n' ' ' <"$DEMO_DIR/v610sim.out")(request log $DEMO_DIR/requests.log)"
fi

if [ -x "$BIN/mirva2" ] && [ -x "$BIN/v610sim" ]; then
  # Mirva2 starts on an empty program directory; the driver makes DEMO_1
  # in the station manager, allocates its archive, adds it and starts it.
  rm -rf "$MIRVA_DIR"
  mkdir -p "$MIRVA_DIR"
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$BIN/mirva2" -WD="$MIRVA_DIR" >"$MIRVA_DIR/mirva2.out" 2>&1 &
  PIDS+=($!)
  if /usr/bin/python3 -c 'import pyatspi' 2>/dev/null &&
    /usr/bin/python3 "$E2E/mirva2_driver.py" create-start 127.0.0.2 5610 0000061000001234 1001 \
      "$MIRVA_DIR" >"$MIRVA_DIR/driver.out" 2>&1; then
    echo "Mirva2 in $MIRVA_DIR: station DEMO_1 made in the station manager, added and started."
  else
    echo "Mirva2 in $MIRVA_DIR: make DEMO_1 in the Station Manager (datalogger 127.0.0.2, base port"
    echo "  5610, serial 0000061000001234, Disk MB 32, Allocate Disk), Add Station, code 1001, Start."
  fi
  # The station's web server and NetServ start on the ports the datalogger
  # advertises; only an address that answers is printed.
  web_answers() { curl -sf -o /dev/null "http://127.0.0.1:$WEB/FILES.HTM"; }
  netserv_answers() {
    /usr/bin/python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 2).close()' \
      "$NETSERV" 2>/dev/null
  }
  for _ in $(seq 1 60); do web_answers && netserv_answers && break; sleep 1; done
  if web_answers; then
    echo "Mirva2's web server for station DEMO_1: http://127.0.0.1:$WEB/FILES.HTM"
  fi
  if netserv_answers; then
    echo "Mirva2 serves station DEMO_1's records as 512-byte miniSEED on TCP 127.0.0.1:$NETSERV (NetServ)"
  fi
  echo "Mirva2 archives station DEMO_1's records to $MIRVA_DIR/DEMO_1/DATA (data files DT*, index files in"
  echo "IDX; written at every flush interval of 10 minutes and when the station stops)."

  # Tessival in device mode: a library without DataSets whose device station
  # DEMO_1 is Mirva2's web server, chosen as the current one.
  if [ -z "$HEADLESS" ] && [ -x "$BIN/tessival" ] && web_answers; then
    TESS_DIR="$DEMO_DIR/tessival"
    TLIB="$TESS_DIR/DEMOLIB"
    rm -rf "$TESS_DIR"
    mkdir -p "$TLIB/DATASETS" "$TLIB/FOURK" "$TLIB/ASL"
    printf '[DEMOLIB]\r\ndesc=Demo device library\r\ndir=%s/\r\nsource=dialup\r\n' "$TLIB" \
      >"$TESS_DIR/stations.ini"
    cat >"$TLIB/station.ini" <<INI
[directories]
datasets=$TLIB/DATASETS
fourk=$TLIB/FOURK
asldir=$TLIB/ASL
[orvanta]
id=DEMO_1
[v610s]
name_0=DEMO_1
ip_0=127.0.0.2
port_0=$WEB
crell_0=http://127.0.0.1:$WEB
limit_0=14
INI
    "$BIN/tessival" -WD="$TESS_DIR" demolib >"$TESS_DIR/tessival.out" 2>&1 &
    PIDS+=($!)
    echo "Tessival in device mode on station DEMO_1 (http://127.0.0.1:$WEB): press Open, then New Plot;"
    echo "the days, streams and hours come from Mirva2's web server once its archive has a first"
    echo "flush (10 minutes after Start All, or at Stop All)."
  fi
fi

if [ -n "$HEADLESS" ]; then
  echo "The simulated datalogger and Mirva2 with its web server and NetServ keep running (on the"
  echo "virtual display $DISPLAY) until Ctrl-C: try the addresses above with curl."
  wait
  exit 0
fi
if [ ! -x "$BIN/brannox" ]; then
  echo "The demo runs until Ctrl-C."
  wait
  exit 0
fi

echo "Brannox on station DEMO in $DEMO_DIR: press Register, type the code 1234, press Register."
"$BIN/brannox" -WD="$DEMO_DIR"
if [ -x "$BIN/mirva2" ] && [ "${#PIDS[@]}" -gt 1 ]; then
  echo "Brannox has ended; Mirva2 runs until you press Stop All and Close."
  wait "${PIDS[1]}" || true
fi

#!/usr/bin/env bash
# The demo: the simulated datalogger with its defaults, Mirva2 acquiring from
# its data port 1 on a ready station and serving its archive with its web
# server, Tessival in device mode on that station (the suite's main job), and
# Brannox on a ready demo station, so a new user sees a registration and
# running acquisition within a minute.
# The demo program directories are prepared under the user's data directory
# (or a temporary directory when that cannot be written). Without a display
# everything runs under Xvfb and screenshots show what the programs showed.
set -euo pipefail
V610_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="${V610_BIN:-$V610_ROOT/build/bin}"
DATA="${XDG_DATA_HOME:-$HOME/.local/share}"
DEMO_DIR="$DATA/v610-demo"
if ! mkdir -p "$DEMO_DIR" 2>/dev/null; then DEMO_DIR="$(mktemp -d)/v610-demo"; mkdir -p "$DEMO_DIR"; fi
MIRVA_DIR="$DEMO_DIR/mirva2"

# A fresh copy of the demo station each time (the simulator's defaults:
# 127.0.0.2, base port 5610, configuration code 1234).
rm -rf "$DEMO_DIR/DEMO"
cp -r "$V610_ROOT/tools/v610sim/demo/." "$DEMO_DIR/"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$BIN/v610sim" ]; then
  # No display: the end-to-end drivers play the user under Xvfb against
  # simulated dataloggers of their own.
  SHOTS="$DEMO_DIR/screenshots"
  mkdir -p "$SHOTS"
  if [ -x "$BIN/brannox" ]; then
    "$V610_ROOT/tests/e2e/run_brannox_e2e.sh" "$BIN" "$V610_ROOT" "$SHOTS"
  fi
  if [ -x "$BIN/mirva2" ]; then
    echo "Mirva2: Start All pressed on station DEMO_1 (data port 1 of the simulated datalogger)"
    "$V610_ROOT/tests/e2e/run_mirva2_e2e.sh" "$BIN" "$V610_ROOT" "$SHOTS"
    echo "Mirva2 hands each finished record to its NetServ server (TCP, 512-byte miniSEED)"
    echo "and archives it in 4096-byte records to the station's DATA directory (data files DT*)."
  fi
  if [ -x "$BIN/mirva2" ] && [ -x "$BIN/tessival" ] && [ -x "$BIN/tess_device_fetch" ]; then
    echo "The main job: the simulated datalogger, Mirva2 acquiring and archiving, then serving the"
    echo "archive with its web server, and Tessival plotting the station's data in device mode:"
    "$V610_ROOT/tests/e2e/run_tessival_mirva2_e2e.sh" "$BIN" "$BIN/tess_device_fetch" "$V610_ROOT" "$SHOTS"
    echo "Tessival's plot of the device station: $SHOTS/tessival_mirva2_plot.png"
  fi
  echo "Screenshots and the request logs are in $SHOTS"
  exit 0
fi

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
  "$V610_ROOT/tests/e2e/make_mirva2_demo.sh" "$MIRVA_DIR" 127.0.0.2 5610
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$BIN/mirva2" -WD="$MIRVA_DIR" >"$MIRVA_DIR/mirva2.out" 2>&1 &
  PIDS+=($!)
  if /usr/bin/python3 -c 'import pyatspi' 2>/dev/null &&
    /usr/bin/python3 "$V610_ROOT/tests/e2e/mirva2_driver.py" --start-all >/dev/null 2>&1; then
    echo "Mirva2 on station DEMO_1 in $MIRVA_DIR: Start All pressed."
  else
    echo "Mirva2 on station DEMO_1 in $MIRVA_DIR: press Start All."
  fi
  # The station's web server starts on the port the datalogger advertises.
  for _ in $(seq 1 60); do curl -sf -o /dev/null "http://127.0.0.1:$WEB/FILES.HTM" && break; sleep 1; done
  if curl -sf -o /dev/null "http://127.0.0.1:$WEB/FILES.HTM"; then
    echo "Mirva2's web server for station DEMO_1: http://127.0.0.1:$WEB/FILES.HTM"
  fi
  echo "Mirva2 serves station DEMO_1's records as 512-byte miniSEED on TCP 127.0.0.1:$NETSERV (NetServ)"
  echo "and archives them to $MIRVA_DIR/DEMO_1/DATA (data files DT*, index files in IDX; written at"
  echo "every flush interval of 10 minutes and when the station stops)."

  # Tessival in device mode: a library without DataSets whose device station
  # DEMO_1 is Mirva2's web server, chosen as the current one.
  if [ -x "$BIN/tessival" ] && curl -sf -o /dev/null "http://127.0.0.1:$WEB/FILES.HTM"; then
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

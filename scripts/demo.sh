#!/usr/bin/env bash
# The demo: the simulated datalogger with its defaults and Brannox on a ready
# demo station, so a new user sees a registration within a minute. The demo
# program directory is prepared under the user's data directory (or a
# temporary directory when that cannot be written). Without a display both
# run under Xvfb and a screenshot shows what Brannox showed.
set -euo pipefail
V610_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="${V610_BIN:-$V610_ROOT/build/bin}"
DATA="${XDG_DATA_HOME:-$HOME/.local/share}"
DEMO_DIR="$DATA/v610-demo"
if ! mkdir -p "$DEMO_DIR" 2>/dev/null; then DEMO_DIR="$(mktemp -d)/v610-demo"; mkdir -p "$DEMO_DIR"; fi

# A fresh copy of the demo station each time (the simulator's defaults:
# 127.0.0.2, base port 5610, configuration code 1234).
rm -rf "$DEMO_DIR/DEMO"
cp -r "$V610_ROOT/tools/v610sim/demo/." "$DEMO_DIR/"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$BIN/brannox" ] && [ -x "$BIN/v610sim" ]; then
  # No display: the end-to-end driver plays the user under Xvfb against a
  # simulated datalogger of its own.
  SHOTS="$DEMO_DIR/screenshots"
  mkdir -p "$SHOTS"
  "$V610_ROOT/tests/e2e/run_brannox_e2e.sh" "$BIN" "$V610_ROOT" "$SHOTS"
  echo "Screenshots and the request log are in $SHOTS"
  exit 0
fi

SIM_PID=""
cleanup() { [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true; }
trap cleanup EXIT

if [ -x "$BIN/v610sim" ]; then
  "$BIN/v610sim" --log "$DEMO_DIR/requests.log" >"$DEMO_DIR/v610sim.out" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 1 50); do grep -q '^BASE ' "$DEMO_DIR/v610sim.out" && break; sleep 0.1; done
  echo "Simulated datalogger: $(tr '\n' ' ' <"$DEMO_DIR/v610sim.out")(request log $DEMO_DIR/requests.log)"
fi

if [ ! -x "$BIN/brannox" ]; then
  echo "Brannox is not built; the simulated datalogger runs until Ctrl-C."
  wait "$SIM_PID"
  exit 0
fi

echo "Brannox on station DEMO in $DEMO_DIR: press Register, type the code 1234, press Register."
"$BIN/brannox" -WD="$DEMO_DIR"

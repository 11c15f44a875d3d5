#!/usr/bin/env bash
# The desktop session every end-to-end run and the headless demo use: an Xvfb
# display, a D-Bus session bus and the accessibility bus, with the programs'
# accessibility on, so that the drivers (atspi_driver.py) can act as a person.
#
# xsession.sh check
#     exits 77 ("SKIP: ...") when a tool the session or the drivers need is
#     missing: Xvfb, dbus-run-session, dbus-send, ImageMagick's import,
#     at-spi2-core's bus launcher, python3-pyatspi.
# xsession.sh run SECONDS COMMAND [ARGS...]
#     runs COMMAND in a fresh session and ends it after SECONDS (0: no limit,
#     and Ctrl-C ends it).
#     No browser opens inside it (xdg-open does nothing). Gives COMMAND's
#     status, or timeout's 124.
# xsession.sh drive [--append] [--wait SECONDS] [--status] [--end] OUT PROGRAM [ARGS...] -- DRIVER [ARGS...]
#     inside a session: starts PROGRAM with its output in OUT (appended with
#     --append), runs the Python DRIVER and then gives the program SECONDS
#     (10) to end by itself: one still running is ended and the run fails
#     (6). --status fails the run (7) when the program ended with an error;
#     --end ends a program the driver leaves running, without failing.
#     Gives the driver's status otherwise.
# xsession.sh play SECONDS [drive options] OUT PROGRAM [ARGS...] -- DRIVER [ARGS...]
#     one program driven in a fresh session: run SECONDS with drive.
set -euo pipefail
SELF="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
BUS_LAUNCHER=/usr/libexec/at-spi-bus-launcher

check() {
  local tool
  for tool in Xvfb dbus-run-session dbus-send import; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
  done
  [ -x "$BUS_LAUNCHER" ] || { echo "SKIP: at-spi2-core missing"; exit 77; }
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi missing"; exit 77; }
}

run() {
  local seconds="$1"; shift
  SHIM="$(mktemp -d)"
  trap 'rm -rf "$SHIM"' EXIT
  printf '#!/bin/sh\nexit 0\n' >"$SHIM/xdg-open"
  chmod +x "$SHIM/xdg-open"
  export PATH="$SHIM:$PATH"
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  unset QT_QPA_PLATFORM
  local limit=()
  # Without a limit nothing stands between the session and the terminal, so
  # Ctrl-C reaches every program in it.
  [ "$seconds" = 0 ] || limit=(timeout "$seconds")
  # Xvfb picks a free display number itself and reports it once it takes
  # connections: sessions started side by side never race for one number
  # (xvfb-run -a could give two of them the same one).
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$SHIM/display" 2>"$SHIM/xvfb.log" &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true; rm -rf "$SHIM"' EXIT
  local _
  for _ in $(seq 1 600); do
    [ -s "$SHIM/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  local display
  display="$(head -n 1 "$SHIM/display" 2>/dev/null || true)"
  [ -n "$display" ] || { echo "Xvfb did not start"; cat "$SHIM/xvfb.log"; return 1; }
  export DISPLAY=":$display"
  local rc=0
  "${limit[@]}" dbus-run-session -- "$SELF" inside "$@" || rc=$?
  return "$rc"
}

# The accessibility bus on the session bus; COMMAND starts once the bus has
# its name, so that the program and the driver both find it.
inside() {
  "$BUS_LAUNCHER" --launch-immediately &
  local bus=$!
  local _
  for _ in $(seq 1 600); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
  done
  local rc=0
  "$@" || rc=$?
  kill "$bus" 2>/dev/null || true
  return "$rc"
}

drive() {
  local append="" wait=10 status="" end=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --append) append=1; shift ;;
      --wait) wait="$2"; shift 2 ;;
      --status) status=1; shift ;;
      --end) end=1; shift ;;
      *) break ;;
    esac
  done
  local out="$1"; shift
  local program=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do program+=("$1"); shift; done
  [ $# -gt 0 ] || { echo "xsession.sh drive: no -- DRIVER" >&2; return 2; }
  shift
  if [ -n "$append" ]; then
    "${program[@]}" >>"$out" 2>&1 &
  else
    "${program[@]}" >"$out" 2>&1 &
  fi
  local pid=$!
  local rc=0
  /usr/bin/python3 "$@" || rc=$?
  if [ -n "$end" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return "$rc"
  fi
  local _
  for _ in $(seq 1 $((wait * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the program did not exit"
    kill "$pid"
    return 6
  fi
  if [ -n "$status" ]; then
    wait "$pid" || { echo "the program failed"; return 7; }
  fi
  return "$rc"
}

case "${1:-}" in
  check) check ;;
  run) shift; run "$@" ;;
  inside) shift; inside "$@" ;;
  drive) shift; drive "$@" ;;
  play) shift; seconds="$1"; shift; run "$seconds" "$SELF" drive "$@" ;;
  *) sed -n '2,/^set -euo/p' "$SELF" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac

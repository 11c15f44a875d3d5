# The steps every Brannox run under Xvfb shares, sourced by its run script
# once BIN, SRC and OUT are set.

# The work directory (removed at exit, with the simulator) and the session check.
e2e_begin() {
  mkdir -p "$OUT"
  WORK="$(mktemp -d)"
  SIM_PID=""
  trap e2e_end EXIT
  "$SRC/tests/e2e/xsession.sh" check || exit $?
}

e2e_end() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}

# start_sim ADDR ARGS...: the simulated datalogger on ADDR with ports of its
# own choosing and ARGS; sets SIM_PID and BASE, its base port.
start_sim() {
  local addr="$1"
  shift
  "$BIN/v610sim" --address "$addr" --base-port 0 "$@" >"$WORK/sim.out" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 1 50); do grep -q '^BASE ' "$WORK/sim.out" && break; sleep 0.1; done
  BASE="$(sed -n 's/^BASE //p' "$WORK/sim.out")"
  [ -n "$BASE" ] || { echo "the simulator did not start"; cat "$WORK/sim.out"; exit 1; }
}

# demo_station ADDR: PROG, a copy of the demo program directory whose station
# DEMO reaches the simulator at ADDR and BASE over the network; the lines on
# standard input follow in its station.ini. The program's settings and cache
# go to the work directory.
demo_station() {
  PROG="$WORK/prog"
  cp -r "$SRC/tools/v610sim/demo" "$PROG"
  {
    printf '[comlink]\nv610sn=0000061000001234\nv610eth=%s\nbaseport=%s\nv610phy=3\n' "$1" "$BASE"
    cat
  } >"$PROG/DEMO/station.ini"
  export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
}

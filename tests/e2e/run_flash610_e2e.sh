#!/usr/bin/env bash
# One run of flash610 as a person would use it: v610boot on a pseudo-terminal
# that COM2 names, flash610 in a directory with two module files under Xvfb
# with the accessibility bus on, driven by flash610_driver.py.
# Usage: run_flash610_e2e.sh BIN_DIR SOURCE_DIR ARTEFACT_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; OUT="$3"
mkdir -p "$OUT"
WORK="$(mktemp -d)"
BOOT_PID=""
cleanup() {
  [ -n "$BOOT_PID" ] && kill "$BOOT_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# await_line FILE PATTERN SECONDS: waits until FILE holds a line matching the
# (Perl) pattern. The file only grows, so a line once there stays there; the
# seconds bound a hang only.
await_line() {
  local end=$((SECONDS + $3))
  until grep -qP "$2" "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

"$SRC/tests/e2e/xsession.sh" check || exit $?

# Two modules of seeded bytes: 10000 at 0x00000000, 5000 at 0x00004000.
MODS="$WORK/modules"
mkdir -p "$MODS"
/usr/bin/python3 - "$MODS" <<'PY'
import random, sys
r = random.Random(610)
for name, size in (("V610A.MOD", 10000), ("V610B.MOD", 5000)):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(bytes(r.randrange(256) for _ in range(size)))
PY

# The datalogger stays quiet until the driver resets it.
"$BIN/v610boot" --wait-reset --log "$OUT/flash610_boot.log" --dump "$WORK/flash.dump" \
  >"$WORK/boot.out" 2>&1 &
BOOT_PID=$!
await_line "$WORK/boot.out" '^PTY ' 60 || true
PTY="$(sed -n 's/^PTY //p' "$WORK/boot.out")"
[ -n "$PTY" ] || { echo "the boot loader did not start"; cat "$WORK/boot.out"; exit 1; }

export COM2="$PTY"
# The program runs in the directory of the module files.
(cd "$MODS" && "$SRC/tests/e2e/xsession.sh" play 150 --wait 60 --status "$OUT/flash610.out" "$BIN/flash610" -- \
  "$SRC/tests/e2e/flash610_driver.py" "$BOOT_PID" "$OUT/flash610_armed.png")

# The program has ended after sending the boot command, which the boot loader
# may not have read yet: its log and dump are read once it has recorded the
# boot and then ended (it writes its dump as it ends).
BOOT_LINE='^[0-9.]+\t[0-9]+\tF9\t.*\tboot$'
await_line "$OUT/flash610_boot.log" "$BOOT_LINE" 60 || echo "the boot loader recorded no boot"
kill -TERM "$BOOT_PID"
BOOT_RC=0
wait "$BOOT_PID" || BOOT_RC=$?
BOOT_PID=""
[ "$BOOT_RC" = 0 ] || { echo "the boot loader ended with $BOOT_RC"; cat "$WORK/boot.out"; exit 1; }

# The boot loader recorded the boot; its flash holds the modules and is erased elsewhere.
grep -qP "$BOOT_LINE" "$OUT/flash610_boot.log" || { echo "no boot recorded"; exit 1; }
/usr/bin/python3 - "$MODS" "$WORK/flash.dump" <<'PY'
import sys
mods, dump = sys.argv[1], open(sys.argv[2], "rb").read()
want = bytearray(b"\xff" * (2 * 1024 * 1024))
for name, address in (("V610A.MOD", 0), ("V610B.MOD", 0x4000)):
    data = open(f"{mods}/{name}", "rb").read()
    want[address:address + len(data)] = data
if dump != bytes(want):
    sys.exit("the flash differs from the modules")
PY
[ -s "$OUT/flash610_armed.png" ] || { echo "no screenshot"; exit 1; }
echo "screenshot: $OUT/flash610_armed.png"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# Station DEMO_1 as a person makes it: in Mirva2's station manager, its
# archive allocated there (mirva2_driver.py create, in a session of its
# own); then in the station list with its code saved, as "Add Station" and
# "Save Authorization Code" leave them. For the runs that go on with "Start
# All" alone.
# Usage: make_listed_station.sh BIN_DIR SOURCE_DIR PROGRAM_DIR ADDRESS BASE_PORT OUTPUT WORK_DIR
set -euo pipefail
BIN="$1"; SRC="$2"; PROG="$3"; ADDR="$4"; BASE="$5"; OUTPUT="$6"; WORK="$7"
mkdir -p "$PROG"
"$SRC/tests/e2e/xsession.sh" play 300 --append "$OUTPUT" "$BIN/mirva2" -WD="$PROG" -- \
  "$SRC/tests/e2e/mirva2_driver.py" create "$ADDR" "$BASE" 0000061000001234 "$WORK"
grep -qi "^totaldisk=32" "$PROG/DEMO_1/station.ini" || { echo "DEMO_1 was not made"; exit 1; }
printf '[Mirva2_Stations]\r\nname_0=DEMO_1\r\n' >>"$PROG/stations.ini"
/usr/bin/python3 "$SRC/tests/e2e/save_auth_code.py" "$PROG" Logical1 0000061000001234 1001 >/dev/null

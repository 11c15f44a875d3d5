#!/usr/bin/env bash
# The long crash soak of Mirva2: 8 stations against 8 simulated dataloggers,
# 10 kill -9 at random moments over 20 minutes, each followed by a restart
# and Start All; then the archive is read back against the simulators'
# truth and the simulators' logs are searched for refused registrations.
# Prints, per station and restart, the time to the first data
# acknowledgement of the new session.
# Usage: scripts/mirva2_crash_soak.sh [BUILD_DIR] [STATIONS] [KILLS] [SECONDS] [SEED]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
exec "$ROOT/tests/e2e/run_mirva2_crash_soak.sh" "$BUILD/bin" "$ROOT" "$BUILD/soak-artefacts" \
  "$BUILD/bin/check_mirva2_archive" "${2:-8}" "${3:-10}" "${4:-1200}" "${5:-1}"

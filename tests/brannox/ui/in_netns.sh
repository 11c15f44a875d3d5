#!/usr/bin/env bash
# Runs a command in a private network namespace whose loopback carries
# broadcasts (default route on lo); exits 77 (skipped) where none can be made.
set -u
if ! unshare -rn true 2>/dev/null; then echo "SKIP: no private network namespace"; exit 77; fi
exec unshare -rn bash -c 'ip link set lo up && ip route add default dev lo && \
  V610_NETNS_BROADCAST=1 QT_QPA_PLATFORM=offscreen exec "$@"' netns "$@"

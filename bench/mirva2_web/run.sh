#!/bin/sh
# Download throughput of a station's web server against nginx serving the
# same bytes from a file, one connection each over loopback, in one run:
# installs nginx (Debian package) when missing, starts it on a free port,
# runs the benchmark and prints both rates and their ratio (goal: 0.70).
# Usage: run.sh [BUILD_DIR] [DIRECTORY]   (defaults: the repository's build, /var/tmp)
set -eu
BUILD=${1:-$(dirname "$0")/../../build}
DIR=${2:-/var/tmp}
BIN="$BUILD/bin/bench_mirva2_web"
[ -x "$BIN" ] || { echo "build the target bench_mirva2_web first ($BIN)"; exit 1; }
if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nginx-light >/dev/null 2>&1 ||
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nginx >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
WORK=$(mktemp -d "$DIR/mirva2-web-nginx.XXXXXX")
trap 'kill "$(cat "$WORK/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$WORK"' EXIT INT TERM
mkdir -p "$WORK/www"
chmod 755 "$WORK" "$WORK/www" # nginx reads as its worker user
PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $WORK/tmp-body;
  proxy_temp_path $WORK/tmp-proxy;
  fastcgi_temp_path $WORK/tmp-fastcgi;
  uwsgi_temp_path $WORK/tmp-uwsgi;
  scgi_temp_path $WORK/tmp-scgi;
  server { listen 127.0.0.1:$PORT; root $WORK/www; }
}
CONF
"$NGINX" -c "$WORK/nginx.conf" -p "$WORK"
MIRVA2_BENCH_DIR="$DIR" MIRVA2_WEB_BENCH_WWW="$WORK/www" MIRVA2_WEB_BENCH_FILE_PORT="$PORT" \
  "$BIN" --benchmark_format=json 2>/dev/null | /usr/bin/python3 -c '
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(sys.stdin)["benchmarks"]}
ours = runs["BM_DownloadMirva2"]["bytes_per_second"]
theirs = runs["BM_DownloadFile"]["bytes_per_second"]
print("mirva2 web server %8.1f MB/s   nginx (same bytes, one file) %8.1f MB/s   ratio %.2f (goal 0.70)" %
      (ours / 1e6, theirs / 1e6, ours / theirs))
'

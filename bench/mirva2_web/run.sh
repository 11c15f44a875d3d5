#!/bin/sh
# A station's web server under load against nginx serving the same bytes, in
# one run. Starts bench_mirva2_web (a station's web server over a prepared
# archive) and nginx (Debian package; installed with apt-get when missing,
# with wrk) from a temporary configuration: one worker, a high loopback port,
# its pid, logs and temporary files in a temporary directory, run as nobody
# when started by root, closing each connection after its answer as Mirva2's
# HTTP/1.0 server does. Both serve
#   page  NAMING.HTM, the 807-byte file-name template form (nginx: the same
#         bytes from a file). Mirva2 announces no length for its pages and
#         ends them with the connection; nginx sends the page so too (its SSI
#         filter drops the length, chunking off), because wrk handles such an
#         answer with a second, empty connection, which each server then
#         accepts and closes.
#   file  DT0001__.HHZ, a 4 MiB data file
# and wrk loads each with 1, 16 and 256 connections for SECONDS, the two
# servers taking turns, ROUNDS times. Prints every cell (requests per second
# and the 99th percentile of the latency, each round's and the median), the
# ratios Mirva2/nginx, the load average before and after, and a verdict on
# the ratios only: met when Mirva2 reaches at least 0.8 of nginx's requests
# per second and at most 2x its p99 in every cell.
# Usage: run.sh [BUILD_DIR] [DIRECTORY] [SECONDS] [ROUNDS]
#        (defaults: the repository's build, /var/tmp, 5, 3)
set -eu
BUILD=${1:-$(dirname "$0")/../../build}
DIR=${2:-/var/tmp}
SECONDS_PER_CELL=${3:-5}
ROUNDS=${4:-3}
BIN="$BUILD/bin/bench_mirva2_web"
[ -x "$BIN" ] || { echo "build the target bench_mirva2_web first ($BIN)"; exit 1; }
if ! command -v wrk >/dev/null 2>&1 || { ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; }; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nginx wrk >/dev/null
fi
exec /usr/bin/python3 - "$BIN" "$DIR" "$SECONDS_PER_CELL" "$ROUNDS" <<'PY'
import json, os, shutil, socket, statistics, subprocess, sys, tempfile, time

binary, directory, seconds, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
nginx_bin = shutil.which("nginx") or "/usr/sbin/nginx"
connections = [1, 16, 256]
resources = [("page", "naming.htm"), ("file", "DT0001__.HHZ")]

work = tempfile.mkdtemp(prefix="mirva2-web-bench.", dir=directory)
www = os.path.join(work, "www")
os.makedirs(www)
for d in (work, www):
    os.chmod(d, 0o755)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nothing listens on port %d" % port)


def fetch_body(port, path):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET /%s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
    answer = b""
    while True:
        b = s.recv(1 << 16)
        if not b:
            break
        answer += b
    s.close()
    return answer[answer.index(b"\r\n\r\n") + 4:]


def loadavg():
    return " ".join(open("/proc/loadavg").read().split()[:3])


mirva2 = subprocess.Popen([binary, work, www], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          text=True)
nginx = None
try:
    words = mirva2.stdout.readline().split()
    if len(words) < 6 or words[0] != "port":
        raise SystemExit("bench_mirva2_web did not start")
    mirva2_port = int(words[1])
    nginx_port = free_port()
    for sub in ("logs", "tmp"):
        os.makedirs(os.path.join(work, sub))
        os.chmod(os.path.join(work, sub), 0o777)
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes 1;
daemon off;
pid %(w)s/tmp/nginx.pid;
error_log %(w)s/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  default_type application/octet-stream;
  types { text/html htm; }
  client_body_temp_path %(w)s/tmp/body;
  proxy_temp_path %(w)s/tmp/proxy;
  fastcgi_temp_path %(w)s/tmp/fastcgi;
  uwsgi_temp_path %(w)s/tmp/uwsgi;
  scgi_temp_path %(w)s/tmp/scgi;
  server {
    listen 127.0.0.1:%(p)d backlog=%(b)d;
    root %(w)s/www;
    # The page's length unannounced, its end the connection's end, as Mirva2 sends it.
    location = /naming.htm { ssi on; chunked_transfer_encoding off; }
  }
}
""" % {"w": work, "p": nginx_port, "b": socket.SOMAXCONN})
    command = [nginx_bin, "-c", conf, "-p", work, "-e", os.path.join(work, "logs", "error.log")]
    if os.getuid() == 0:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    nginx = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(nginx_port)
    servers = [("mirva2", mirva2_port), ("nginx", nginx_port)]
    for name, path in resources:
        a, b = fetch_body(mirva2_port, path), fetch_body(nginx_port, path)
        if a != b:
            raise SystemExit("%s: the servers' bodies differ (%d and %d bytes)" % (name, len(a), len(b)))
        print("%s: /%s, %d bytes from both servers" % (name, path, len(a)))

    script = os.path.join(work, "report.lua")
    with open(script, "w") as f:
        f.write("""done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format('{"requests": %d, "duration_us": %d, "p99_us": %d, '
    .. '"connect": %d, "read": %d, "write": %d, "status": %d, "timeout": %d}\\n',
    summary.requests, summary.duration, latency:percentile(99),
    e.connect, e.read, e.write, e.status, e.timeout))
end
""")

    def run_wrk(port, path, c, duration=seconds):
        out = subprocess.run(["wrk", "-t", str(min(c, 4)), "-c", str(c), "-d", "%ds" % duration,
                              "--timeout", "10s", "-s", script,
                              "http://127.0.0.1:%d/%s" % (port, path)],
                             capture_output=True, text=True, check=True).stdout
        r = json.loads(out[out.rindex("{"):])
        r["rps"] = r["requests"] / (r["duration_us"] / 1e6)
        r["p99_ms"] = r["p99_us"] / 1000.0
        return r

    # Each server warms its caches on each resource first.
    for name, path in resources:
        for server, port in servers:
            run_wrk(port, path, 16, 1)
    print("load average before: %s (%d CPUs)" % (loadavg(), os.cpu_count()))
    cells = {}
    for rnd in range(rounds):
        for name, path in resources:
            for c in connections:
                for server, port in servers:
                    r = run_wrk(port, path, c)
                    cells.setdefault((name, c, server), []).append(r)
                    errors = r["connect"] + r["read"] + r["write"] + r["status"] + r["timeout"]
                    print("round %d %-4s %3d conn %-6s %9.0f req/s  p99 %8.2f ms  errors %d "
                          "(connect %d read %d write %d status %d timeout %d)  load %s" %
                          (rnd + 1, name, c, server, r["rps"], r["p99_ms"], errors, r["connect"],
                           r["read"], r["write"], r["status"], r["timeout"], loadavg()))
                    sys.stdout.flush()
    print("load average after: %s" % loadavg())
    print()
    print("median of %d rounds of %d s      Mirva2              nginx (1 worker)     ratio Mirva2/nginx" %
          (rounds, seconds))
    print("%-4s %5s  %10s %10s  %10s %10s  %10s %10s" %
          ("", "conn", "req/s", "p99 ms", "req/s", "p99 ms", "req/s", "p99"))
    failed = []
    for name, _ in resources:
        for c in connections:
            m = cells[(name, c, "mirva2")]
            n = cells[(name, c, "nginx")]
            m_rps = statistics.median(x["rps"] for x in m)
            n_rps = statistics.median(x["rps"] for x in n)
            m_p99 = statistics.median(x["p99_ms"] for x in m)
            n_p99 = statistics.median(x["p99_ms"] for x in n)
            r_rps = m_rps / n_rps
            r_p99 = m_p99 / n_p99
            print("%-4s %5d  %10.0f %10.2f  %10.0f %10.2f  %10.2f %10.2f" %
                  (name, c, m_rps, m_p99, n_rps, n_p99, r_rps, r_p99))
            if r_rps < 0.8:
                failed.append("%s at %d: %.2f of nginx's req/s" % (name, c, r_rps))
            if r_p99 > 2.0:
                failed.append("%s at %d: p99 %.2fx nginx's" % (name, c, r_p99))
    print()
    if failed:
        print("verdict: not met (goal: >= 0.8 of nginx's req/s and p99 <= 2x nginx's in every cell): " +
              "; ".join(failed))
    else:
        print("verdict: met (>= 0.8 of nginx's req/s and p99 <= 2x nginx's in every cell)")
finally:
    if nginx:
        nginx.terminate()
        nginx.wait()
    mirva2.stdin.close()
    mirva2.wait()
    shutil.rmtree(work, ignore_errors=True)
PY

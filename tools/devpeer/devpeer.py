#!/usr/bin/env python3
"""A scripted HTTP/1.0 peer for Tessival's device mode: what a storage device
and a datalogger's web server answer where the real server cannot be made to
misbehave on cue.

  devpeer.py --serial SN --code CODE [--file NAME=PATH] [--stall-after N]
             [--split N] [--orvanta TEXT] [--index PATH]
             [--retrieve found|none|page]
             [--port N]

It listens on 127.0.0.1, on --port (a device that comes up where it was
silent before) or else on a free port, prints "PORT <n>" on stdout and then one
line per event on stdout ("REQUEST <line>", "HEADER <line>", "AUTH ok|bad",
"STALL <n>", "SENT <status> <bytes>"), which the tests wait on.

- POST /CRELPWR.HTM: Digest (MD5, qop auth, realm CPWR); without a valid
  Authorization the answer is "401 UNAUTHORIZED" with a fresh challenge.
- GET /retrieve.htm: a 302 to the first --file, a "No Entries" page, or a
  page without a 302.
- GET /<file>: the file with Accept-Ranges and an ETag; Range + If-Range
  give a 206; --stall-after N sends N body bytes of the first full request
  and then holds the connection silent.
- GET /orvanta.xml: the --orvanta text (an <error> body, say).
- GET /index.htm: the datalogger's page, the file --index.
Every answer goes out in --split-byte writes when asked.
"""
import argparse
import hashlib
import os
import secrets
import socket
import sys
import threading
import time

REALM = "CPWR"


def md5(s):
    return hashlib.md5(s.encode("latin-1")).hexdigest()


class Peer:
    def __init__(self, args):
        self.a = args
        self.files = {}
        for served in args.file or []:
            name, path = served.split("=", 1)
            self.files[name] = path
        self.nonces = set()
        self.stalled = False
        self.lock = threading.Lock()

    def event(self, text):
        with self.lock:
            sys.stdout.write(text + "\n")
            sys.stdout.flush()

    def send(self, conn, data):
        n = self.a.split or len(data) or 1
        for i in range(0, len(data), n):
            conn.sendall(data[i:i + n])
            if self.a.split:
                time.sleep(0.001)

    def answer(self, conn, status, fields, body):
        head = "HTTP/1.0 %s\r\n" % status + "".join(f + "\r\n" for f in fields) + "\r\n"
        self.send(conn, head.encode("latin-1") + body)
        self.event("SENT %s %d" % (status.split()[0], len(body)))

    def read_request(self, conn):
        data = b""
        conn.settimeout(10)
        while b"\r\n\r\n" not in data:
            got = conn.recv(4096)
            if not got:
                break
            data += got
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
            self.event("HEADER " + line)
        clen = int(headers.get("content-length", "0") or 0)
        conn.settimeout(0.3)
        try:
            while len(body) < clen or (lines[0].startswith("POST") and clen == 0 and not body):
                got = conn.recv(4096)
                if not got:
                    break
                body += got
        except socket.timeout:
            pass
        return lines[0], headers, body

    def digest_ok(self, auth):
        if not auth.lower().startswith("digest "):
            return False
        params = {}
        for part in auth[7:].split(","):
            k, _, v = part.strip().partition("=")
            params[k.strip().lower()] = v.strip().strip('"')
        if params.get("nonce") not in self.nonces or params.get("realm") != REALM:
            return False
        if params.get("qop") != "auth" or params.get("username", "").upper() != self.a.serial.upper():
            return False
        ha1 = md5("%s:%s:%s" % (params["username"], REALM, self.a.code))
        ha2 = md5("POST:%s" % params.get("uri", ""))
        want = md5(":".join([ha1, params["nonce"], params.get("nc", ""), params.get("cnonce", ""), "auth", ha2]))
        return want == params.get("response") and params.get("uri") == "/CRELPWR.HTM"

    def handle(self, conn):
        try:
            line, headers, body = self.read_request(conn)
            self.event("REQUEST " + line)
            parts = line.split(" ")
            if len(parts) < 2:
                return
            method, target = parts[0], parts[1]
            path, _, query = target.partition("?")
            if path.upper() == "/CRELPWR.HTM":
                if method == "POST" and self.digest_ok(headers.get("authorization", "")):
                    self.event("AUTH ok")
                    self.answer(conn, "200 OK", ["Content-type: text/html"],
                                b"<HTML><BODY>Crell Power Request(s) ON</BODY></HTML>")
                else:
                    if "authorization" in headers:
                        self.event("AUTH bad")
                    nonce = secrets.token_hex(16)
                    self.nonces.add(nonce)
                    self.answer(conn, "401 UNAUTHORIZED",
                                ['WWW-Authenticate: Digest realm="%s", qop="auth", nonce="%s", opaque="%s"'
                                 % (REALM, nonce, secrets.token_hex(16)), "Content-type: text/html"],
                                b"<HTML><BODY>401 UNAUTHORIZED</BODY></HTML>")
            elif path.lower() == "/retrieve.htm":
                first = next(iter(self.files), "none.msd")
                if self.a.retrieve == "found":
                    self.answer(conn, "302 Found", ["Location: /" + first, "Content-type: text/html"],
                                b"<HTML><BODY><h1>File Created</h1></BODY></HTML>")
                elif self.a.retrieve == "none":
                    self.answer(conn, "200 OK", ["Content-type: text/html"], b"<HTML><h1>No Entries</h1></HTML>\r\n")
                else:
                    self.answer(conn, "200 OK", ["Content-type: text/html"], b"<HTML>Busy</HTML>\r\n")
            elif path.lower() == "/index.htm" and self.a.index is not None:
                with open(self.a.index, "rb") as f:
                    self.answer(conn, "200 OK", ["Content-type: text/html"], f.read())
            elif path.lower() == "/orvanta.xml":
                self.answer(conn, "200 OK", ["Content-type: text/xml"], (self.a.orvanta or "").encode("latin-1"))
            elif path.lstrip("/") in self.files:
                self.serve_file(conn, self.files[path.lstrip("/")], headers)
            else:
                self.answer(conn, "404 Not Found", ["Content-type: text/html"], b"<HTML>Not Found</HTML>")
        except (OSError, ValueError):
            pass
        finally:
            conn.close()

    def serve_file(self, conn, path, headers):
        data = open(path, "rb").read()
        st = os.stat(path)
        etag = "%x-%x" % (st.st_size, int(st.st_mtime))
        rng = headers.get("range", "")
        if rng.startswith("bytes=") and headers.get("if-range", "").strip('"') == etag:
            start = int(rng[6:].split("-")[0])
            self.answer(conn, "206 Partial Content",
                        ["Content-Length: %d" % (len(data) - start),
                         "Content-Range: bytes %d-%d/%d" % (start, len(data) - 1, len(data)),
                         'ETag: "%s"' % etag, "Accept-Ranges: bytes"], data[start:])
            return
        fields = ["Content-Length: %d" % len(data), "Accept-Ranges: bytes", 'ETag: "%s"' % etag,
                  "Content-type: application/vnd.miniseed"]
        if self.a.stall_after is not None and not self.stalled:
            self.stalled = True
            head = "HTTP/1.0 200 OK\r\n" + "".join(f + "\r\n" for f in fields) + "\r\n"
            self.send(conn, head.encode("latin-1") + data[:self.a.stall_after])
            self.event("STALL %d" % self.a.stall_after)
            conn.settimeout(None)
            try:
                while conn.recv(1):  # silent until the client gives up
                    pass
            except OSError:
                pass
            return
        self.answer(conn, "200 OK", fields, data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--serial", default="A1B2")
    p.add_argument("--code", default="1234")
    p.add_argument("--file", action="append")
    p.add_argument("--stall-after", type=int)
    p.add_argument("--split", type=int, default=0)
    p.add_argument("--orvanta")
    p.add_argument("--index")
    p.add_argument("--retrieve", choices=["found", "none", "page"], default="found")
    p.add_argument("--port", type=int, default=0)
    args = p.parse_args()
    peer = Peer(args)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(8)
    peer.event("PORT %d" % srv.getsockname()[1])
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=peer.handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()

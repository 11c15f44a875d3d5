#!/usr/bin/python3
"""Follows the links of a station's web pages from "/" as a browser would:
every page reached by a link (HTM pages and pictures, on the same server)
is fetched once with curl, and the sky map SAT.PNG; each must answer 200, a page must be complete
HTML (it ends with its closing HTML tag) and a PNG picture must be a valid
PNG (signature, chunk lengths and CRCs, the IDAT inflating with its
Adler-32 right). Pages are kept in OUT_DIR.

Usage: web_crawl.py PORT OUT_DIR   (exits 0 when every page passes)"""
import os
import re
import struct
import subprocess
import sys
import urllib.parse
import zlib


def fetch(url, path):
    r = subprocess.run(["curl", "-sS", "--max-time", "60", "-o", path, "-w", "%{http_code}", url],
                       capture_output=True, text=True, check=False)
    return r.returncode, r.stdout.strip()


def png_problem(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "no PNG signature"
    at, idat, seen = 8, b"", []
    while at < len(data):
        if at + 12 > len(data):
            return "a chunk is cut short"
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            return "chunk %r longer than the file" % kind
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            return "CRC of chunk %r wrong" % kind
        seen.append(kind)
        if kind == b"IDAT":
            idat += body
        at += 12 + length
    if not seen or seen[0] != b"IHDR" or seen[-1] != b"IEND":
        return "chunks %r" % seen
    try:
        zlib.decompress(idat)  # checks the Adler-32 too
    except zlib.error as e:
        return "IDAT does not inflate: %s" % e
    return None


def crawl(port, out):
    os.makedirs(out, exist_ok=True)
    root = "http://127.0.0.1:%d/" % port
    # The sky map is asked for as the status page's picture is.
    queue, seen, failures = ["/", "/sat.png"], {"/", "/sat.png"}, []
    while queue:
        path = queue.pop(0)
        name = (path.strip("/").replace("/", "_") or "index_root").lower()
        local = os.path.join(out, name)
        rc, code = fetch(urllib.parse.urljoin(root, path), local)
        print("%s %s" % (code, path))
        if rc != 0 or code != "200":
            failures.append("%s answered %s (curl %d)" % (path, code, rc))
            continue
        with open(local, "rb") as f:
            data = f.read()
        if path.lower().endswith(".png"):
            problem = png_problem(data)
            if problem:
                failures.append("%s: %s" % (path, problem))
            continue
        text = data.decode("latin-1")
        if not re.search(r"</HTML>\s*$", text, re.I):
            failures.append("%s does not end its HTML" % path)
        links = re.findall(r'(?:HREF|SRC)\s*=\s*"?([^"\s>]+)', text, re.I)
        for link in links:
            url = urllib.parse.urlparse(urllib.parse.urljoin(urllib.parse.urljoin(root, path), link))
            if url.netloc != "127.0.0.1:%d" % port or url.query:
                continue
            target = url.path or "/"
            if not re.search(r"\.(htm|html|png)$", target, re.I) and target != "/":
                continue  # data files are downloads, not pages
            if target.lower() not in {s.lower() for s in seen}:
                seen.add(target)
                queue.append(target)
    for f in failures:
        print("FAIL:", f)
    print("%d pages followed" % len(seen))
    return failures


if __name__ == "__main__":
    sys.exit(1 if crawl(int(sys.argv[1]), sys.argv[2]) else 0)

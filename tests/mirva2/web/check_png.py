#!/usr/bin/env python3
"""Reads SAT.PNG as a PNG reader would, with no code of the server's.

Checks the signature, every chunk's length and CRC, the zlib stream (inflated
by python's zlib, its Adler-32 checked again by hand) and, when python3-pil is
installed, that PIL opens the file as 176 x 176 mode "1" with the same pixels.
Prints the 4,048 inflated bytes as hex on the last line; exits 1 with a
reason on the first fault.
"""
import struct
import sys
import zlib


def fail(reason):
    print(reason)
    sys.exit(1)


def main(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("bad signature")
    at, chunks = 8, []
    while at < len(data):
        if at + 8 > len(data):
            fail("truncated chunk header at %d" % at)
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            fail("chunk %r runs past the end" % kind)
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + body) & 0xFFFFFFFF:
            fail("bad CRC of %r" % kind)
        chunks.append((kind, body))
        at += 12 + length
    kinds = [k for k, _ in chunks]
    if kinds != [b"IHDR", b"IDAT", b"IEND"]:
        fail("chunks %r" % kinds)
    width, height, depth, colour, comp, filt, lace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (width, height, depth, colour, comp, filt, lace) != (176, 176, 1, 0, 0, 0, 0):
        fail("IHDR %r" % ((width, height, depth, colour, comp, filt, lace),))
    stream = chunks[1][1]
    raw = zlib.decompress(stream)
    if len(raw) != 4048:
        fail("inflated %d bytes" % len(raw))
    (adler,) = struct.unpack(">I", stream[-4:])
    a, b = 1, 0
    for byte in raw:
        a = (a + byte) % 65521
        b = (b + a) % 65521
    if adler != (b << 16 | a):
        fail("bad Adler-32")
    if any(raw[row * 23] != 0 for row in range(176)):
        fail("a filter byte is not 0")
    try:
        from PIL import Image
    except ImportError:
        print("PIL absent")
    else:
        with Image.open(path) as image:
            if image.size != (176, 176) or image.mode != "1":
                fail("PIL reads %r %r" % (image.size, image.mode))
            pixels = image.load()
            for y in range(176):
                for x in range(176):
                    bit = (raw[y * 23 + 1 + x // 8] >> (7 - x % 8)) & 1
                    if (pixels[x, y] != 0) != (bit == 1):
                        fail("PIL pixel (%d, %d) differs" % (x, y))
        print("PIL ok")
    print(raw.hex())


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/python3
"""Keeps a data port's authorization code in auth.ini as an operator who
checked "Save Authorization Code" would have: the code scrambled with the
per-user secret ($XDG_CONFIG_HOME/v610/machine.key, 16 bytes, made when
missing) and the datalogger's serial number, both 16 hexadecimal digits.
An independent writer of the file format the programs share.

Usage: save_auth_code.py PROGRAM_DIR SECTION SERIAL_HEX CODE_HEX"""
import hashlib
import os
import sys


def machine_secret():
    base = os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config")
    path = os.path.join(base, "v610", "machine.key")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, os.urandom(16))
        os.close(fd)
    with open(path, "rb") as f:
        return f.read(16)


def main():
    prog, section, serial_hex, code_hex = sys.argv[1:5]
    serial = int(serial_hex, 16).to_bytes(8, "big")
    code = int(code_hex, 16).to_bytes(8, "big")
    mask = hashlib.md5(machine_secret() + serial).digest()[:8]
    stored = bytes(a ^ b for a, b in zip(code, mask))
    path = os.path.join(prog, "auth.ini")
    key = "%016X" % int(serial_hex, 16)
    entry = "%s=%s" % (key, stored.hex().upper())
    lines = []
    if os.path.exists(path):
        with open(path) as f:
            lines = f.read().splitlines()
    # Replace the key in its section, or add it (and the section).
    current, placed = None, False
    for i, line in enumerate(lines):
        if line.startswith("["):
            current = line.strip()[1:-1].lower()
        elif current == section.lower() and line.split("=", 1)[0].upper() == key:
            lines[i], placed = entry, True
    if not placed:
        at = next((i + 1 for i, l in enumerate(lines) if l.strip().lower() == "[%s]" % section.lower()), None)
        if at is None:
            lines += ["[%s]" % section, entry]
        else:
            lines.insert(at, entry)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, ("\r\n".join(lines) + "\r\n").encode())
    os.close(fd)


if __name__ == "__main__":
    main()

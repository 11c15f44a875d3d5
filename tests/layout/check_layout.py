#!/usr/bin/env python3
"""Who may include whom.

The programs (brannox, mirva2, tessival, flash610, and the client library
lib610) share code only through common/, platform/ and configserver/; a
program never includes another program's header, with one exception: Mirva2
is built on lib610. common/ and platform/ sit below every program, and
configserver/ below the programs that use it.

An include is resolved as the compiler would find it from the file: next to
the including file, under the program's own root (brannox/, mirva2/,
tessival/), then under the tree's root. An include that resolves there only
under another program's root reaches that program through its include path
and is a violation too; one that resolves nowhere in the tree (system, Qt,
generated headers) is not ours and is skipped.

station.ini is read and written through its key table (common/stationini.h):
a file of Brannox or Mirva2 that spells a section and key of that table as
two string literals ("comlink", "myphy") bypasses it and is a violation.

Every include of the tree's own headers is written from the tree's root
("mirva2/core/station.h", not "core/station.h" or "station.h").

Prints every violation and exits 1 when there is one. With --report it also
lists the includes that are written relative to the including file's own
folder rather than to the tree's root or the program's root (reported, not
enforced).
"""

import os
import re
import sys

PROGRAMS = ("brannox", "mirva2", "tessival", "flash610", "lib610")
SHARED = ("common", "platform", "configserver")
# Top folders whose files the rule governs, and what each may include
# besides itself.
MAY_INCLUDE = {
    "brannox": {"common", "platform", "configserver"},
    "mirva2": {"common", "platform", "configserver", "lib610"},
    "tessival": {"common", "platform", "configserver"},
    "flash610": {"common", "platform", "configserver"},
    "lib610": {"common", "platform"},
    "configserver": {"common", "platform"},
    "common": set(),
    "platform": {"common"},
}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def top_folder(rel):
    return rel.split("/", 1)[0]


def resolve(root, rel_file, target):
    """The tree-relative path the include names, and how it was found:
    'file' (next to the including file), 'program' (the program's root) or
    'root'; (None, None) when it is not a file of the tree."""
    here = os.path.dirname(rel_file)
    top = top_folder(rel_file)
    candidates = [("file", os.path.join(here, target))]
    if top in PROGRAMS:
        candidates.append(("program", os.path.join(top, target)))
    candidates.append(("root", target))
    for how, cand in candidates:
        norm = os.path.normpath(cand)
        if norm.startswith(".."):
            continue
        if os.path.isfile(os.path.join(root, norm)):
            return norm, how
    return None, None


KEY_TABLE = "common/stationini.h"
TABLE_ENTRY = re.compile(r'inline constexpr TKey \w+\{"(\w+)", "(\w+)"')
KEY_LITERALS = re.compile(r'"(\w+)"\s*,\s*"(\w+)"')
# The programs that read and write station.ini through the table.
TABLE_USERS = ("brannox", "mirva2")


def table_keys(root):
    try:
        with open(os.path.join(root, KEY_TABLE), encoding="utf-8") as f:
            return set(TABLE_ENTRY.findall(f.read()))
    except OSError:
        return set()


def governed_files(root):
    for top in MAY_INCLUDE:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def check(root):
    """(violations, folder-relative includes, {top folder: {how: count}})."""
    violations, relative, styles = [], [], {}
    keys = table_keys(root)
    for rel in governed_files(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        top = top_folder(rel)
        if top in TABLE_USERS:
            for m in KEY_LITERALS.finditer(text):
                if (m.group(1), m.group(2)) in keys:
                    line = text.count("\n", 0, m.start()) + 1
                    violations.append(f'{rel}:{line}: station.ini key [{m.group(1)}] '
                                      f'{m.group(2)} spelled outside {KEY_TABLE}')
        for m in INCLUDE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            target = m.group(1)
            found, how = resolve(root, rel, target)
            if found is None:
                # Found only through another program's include path: the
                # header a reader expects is not the one compiled.
                for other in PROGRAMS:
                    if other != top and os.path.isfile(os.path.join(root, other, target)):
                        violations.append(f'{rel}:{line}: {top}/ includes "{target}", which is '
                                          f"only {other}/{target}")
                continue
            to = top_folder(found)
            kind = ("own header" if to == top else "shared header") + {
                "file": " next to the file", "program": " from the program's root",
                "root": " from the tree's root"}[how]
            counts = styles.setdefault(top, {})
            counts[kind] = counts.get(kind, 0) + 1
            if how != "root":
                # One spelling for every header: a reader finds the file from
                # the path alone, and no include path can swap it for another.
                violations.append(f'{rel}:{line}: "{target}" is {found}: name it from the '
                                  f"tree's root")
            if to != top and to in MAY_INCLUDE and to not in MAY_INCLUDE[top]:
                violations.append(f'{rel}:{line}: {top}/ includes "{target}" ({found}): '
                                  f"{top}/ may include only {sorted(MAY_INCLUDE[top]) or 'nothing'}")
            if how == "file" and found != os.path.normpath(target) and \
                    found != os.path.normpath(os.path.join(top, target)):
                relative.append(f'{rel}:{line}: "{target}" is relative to the file\'s folder')
    return violations, relative, styles


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), "..", ".."))
    violations, relative, styles = check(root)
    for v in violations:
        print(v)
    if "--report" in argv:
        for r in relative:
            print("note:", r)
        print(f"{len(relative)} include(s) written relative to the including file's folder")
        for top in sorted(styles):
            print(f"{top}/: " + ", ".join(f"{n} {kind}" for kind, n in sorted(styles[top].items())))
    if violations:
        print(f"{len(violations)} violation(s) of the layout rules")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

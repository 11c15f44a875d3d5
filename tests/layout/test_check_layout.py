#!/usr/bin/env python3
"""The include rule against small trees: each case writes a few files and
says which of them the checker must name."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layout  # noqa: E402

TABLE = 'inline constexpr TKey kComPort{"comlink", "myphy", TKind::Integer, "0", 0, 31};\n'

CASES = [
    # (what, {path: text}, files that must be named)
    ("a program may use the shared folders",
     {"mirva2/core/a.cpp": '#include "common/x.h"\n#include "platform/y.h"\n'
                           '#include "configserver/z.h"\n#include "mirva2/core/b.h"\n',
      "mirva2/core/b.h": "", "common/x.h": "", "platform/y.h": "", "configserver/z.h": ""},
     []),
    ("Mirva2 is built on the client library",
     {"mirva2/core/a.cpp": '#include "lib610/libclient.h"\n', "lib610/libclient.h": ""},
     []),
    ("Mirva2 reaches into Brannox by the tree's root",
     {"mirva2/core/a.cpp": '#include "brannox/core/auth.h"\n', "brannox/core/auth.h": ""},
     ["mirva2/core/a.cpp:1"]),
    ("Mirva2 reaches into Brannox through Brannox's include path",
     {"mirva2/core/a.cpp": '#include <vector>\n#include "core/settings.h"\n',
      "brannox/core/settings.h": ""},
     ["mirva2/core/a.cpp:2"]),
    ("Mirva2's own header named from its own root, not the tree's",
     {"mirva2/core/a.cpp": '#include "core/settings.h"\n', "mirva2/core/settings.h": "",
      "brannox/core/settings.h": ""},
     ["mirva2/core/a.cpp:1"]),
    ("a header named from the including file's folder",
     {"tessival/plots/a.cpp": '#include "b.h"\n#include "tessival/plots/b.h"\n',
      "tessival/plots/b.h": ""},
     ["tessival/plots/a.cpp:1"]),
    ("Tessival may not use the client library",
     {"tessival/data/a.cpp": '#include "lib610/libclient.h"\n', "lib610/libclient.h": ""},
     ["tessival/data/a.cpp:1"]),
    ("the client library may not use Brannox",
     {"lib610/a.h": '#  include "brannox/core/slip.h"\n', "brannox/core/slip.h": ""},
     ["lib610/a.h:1"]),
    ("Brannox may not use Mirva2",
     {"brannox/app/a.cpp": '#include "mirva2/core/station.h"\n', "mirva2/core/station.h": ""},
     ["brannox/app/a.cpp:1"]),
    ("common may use nothing above it",
     {"common/a.cpp": '#include "platform/inifile.h"\n', "platform/inifile.h": ""},
     ["common/a.cpp:1"]),
    ("platform may use common, not a program",
     {"platform/a.cpp": '#include "common/md5.h"\n#include "flash610/f.h"\n',
      "common/md5.h": "", "flash610/f.h": ""},
     ["platform/a.cpp:2"]),
    ("the configuration-server client may not use a program",
     {"configserver/a.h": '#include "tessival/data/viewservices.h"\n',
      "tessival/data/viewservices.h": ""},
     ["configserver/a.h:1"]),
    ("a station.ini key spelled outside the table",
     {"common/stationini.h": TABLE,
      "mirva2/core/a.cpp": 'long p = ini.read_integer("comlink", "myphy", 0);\n',
      "brannox/core/b.cpp": 'w_int(si::kComPort, 1);\nini.write_integer( "comlink" ,"myphy", 1);\n'},
     ["mirva2/core/a.cpp:1", "brannox/core/b.cpp:2"]),
    ("keys of other files and through the table are fine",
     {"common/stationini.h": TABLE,
      "mirva2/core/a.cpp": 'ini.read_integer("Mirva2_Form", "top", 10);\n'
                           'si::read_integer(ini, si::kComPort);\n',
      "tessival/data/a.cpp": 'ini.read_integer("comlink", "other", 0);\n'},
     []),
    ("system and generated headers are not the tree's",
     {"tessival/app/a.cpp": '#include "ui_main.h"\n#include <QWidget>\n'}, []),
]


def main():
    failed = 0
    for what, files, want in CASES:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write(text)
            violations, _, _ = check_layout.check(root)
            named = sorted(v.split(": ", 1)[0] for v in violations)
            if named != sorted(want):
                failed += 1
                print(f"FAIL {what}: named {named}, want {sorted(want)}")
                for v in violations:
                    print("   ", v)
    print(f"{len(CASES) - failed} of {len(CASES)} cases pass")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

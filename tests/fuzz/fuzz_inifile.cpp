// INI files as people and other programs leave them: every key that reads
// back before a write reads back the same after it, and the written key
// reads back as written. The first input byte picks the section to write to
// (one of the file's, or a new one); the rest is the file.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/inifile.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_tempdir.h"

namespace {

bool same(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    {
        std::FILE* f = std::fopen((fuzz_temp_dir() + "station.ini").c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    platform::TIniFile ini((fuzz_temp_dir() + "station.ini"));
    const std::vector<std::string> sections = ini.read_sections();
    struct Entry {
        std::string section, key, value;
    };
    std::vector<Entry> before;
    for (const std::string& s : sections)
        for (const std::string& k : ini.read_section_keys(s))
            before.push_back({s, k, ini.read_string(s, k, "\x01")});
    const size_t pick = data[0] % (sections.size() + 1);
    const std::string section = pick < sections.size() ? sections[pick] : "FuzzNew";
    FUZZ_CHECK(ini.write_string(section, "Written", "value 1"));
    FUZZ_CHECK(ini.read_string(section, "Written", "") == "value 1");
    for (const Entry& e : before) {
        if (same(e.section, section) && same(e.key, "Written")) continue;
        FUZZ_CHECK(ini.read_string(e.section, e.key, "\x01") == e.value);
    }
    return 0;
}

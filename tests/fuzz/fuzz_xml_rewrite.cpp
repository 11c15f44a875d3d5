// The XML writer over an existing file: any bytes stand as the file a save
// rewrites section by section. A save either leaves the file as it was, or
// writes one from which a reader reads back every section it wrote with the
// values it wrote; anything else stops the run.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "brannox/config/xmlsections.h"
#include "tests/fuzz/fuzz_msgbox.h"
#include "tests/fuzz/fuzz_tempdir.h"

namespace {

struct Section {
    TXmlTable table;
    std::array<uint8_t, 64> record;
    std::array<uint8_t, 64> expected; // what a reader of a new file gets back
};

std::array<uint8_t, 64> pattern(uint8_t step) {
    std::array<uint8_t, 64> r{};
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = uint8_t(i * step + 1);
    return r;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool save(const std::string& path, bool newer, std::array<Section, 2>& sections) {
    TXmlSupport x;
    init_config_xml_header(x, newer, "1", true);
    x.now_text = [] { return std::string("Tue, 15 Dec 2026 00:26:24 GMT"); };
    open_xml_output(x, path);
    for (Section& s : sections)
        write_xml_section(x, s.table, {s.record.data(), s.record.size()});
    return save_xml_output(x);
}

// The records each section reads back from `path`; false when one is missing.
bool read_back(const std::string& path, bool newer, std::array<Section, 2>& sections,
               std::array<std::array<uint8_t, 64>, 2>& out) {
    TXmlSupport x;
    init_config_xml_header(x, newer, "1", true);
    if (open_xml_input(x, path) != 0) return false;
    for (size_t i = 0; i < sections.size(); ++i) {
        out[i].fill(0);
        if (read_xml_section(x, sections[i].table, {out[i].data(), out[i].size()}, "") != 0)
            return false;
    }
    return true;
}

std::array<Section, 2>& sections(bool newer) {
    static std::array<Section, 2> both[2] = {
        {{{kXmlSlave, pattern(3), {}}, {kXmlInterfaces, pattern(7), {}}}},
        {{{kXmlSlave, pattern(3), {}}, {kXmlInterfaces, pattern(7), {}}}},
    };
    static const bool ready = [] {
        for (bool n : {false, true}) {
            const std::string fresh = fuzz_temp_dir() + "fresh.xml";
            std::remove(fresh.c_str());
            auto& s = both[n ? 1 : 0];
            std::array<std::array<uint8_t, 64>, 2> got{};
            if (!save(fresh, n, s) || !read_back(fresh, n, s, got)) std::abort();
            for (size_t i = 0; i < s.size(); ++i)
                s[i].expected = got[i];
        }
        return true;
    }();
    (void)ready;
    return both[newer ? 1 : 0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    answer_message_boxes();

    const std::string_view old(reinterpret_cast<const char*>(data), size);
    const bool newer = old.find("V615_Configuration") != std::string_view::npos;
    auto& s = sections(newer);
    const std::string path = fuzz_temp_dir() + "rewrite.xml";
    write_all(path, old);
    if (!save(path, newer, s)) {
        if (read_all(path) != old) std::abort(); // a refused save changed the file
        return 0;
    }
    std::array<std::array<uint8_t, 64>, 2> got{};
    if (!read_back(path, newer, s, got)) std::abort(); // saved, but a section is lost
    for (size_t i = 0; i < s.size(); ++i)
        if (got[i] != s[i].expected) std::abort(); // saved, but read back otherwise
    return 0;
}

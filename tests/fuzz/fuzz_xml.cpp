// XML configuration and token files from disk: the line parser reads every
// section table of the files and the token sections of the four data ports
// (the clone editor's header read included) from any bytes; a model read
// from them is encoded and written back as XML.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "brannox/config/xmlsections.h"
#include "brannox/config/xmltokens.h"
#include "tests/fuzz/fuzz_msgbox.h"

namespace {

// One table of each shape: groups nested and inline, every field kind, the
// program values, a section without crc, and a subset.
const TXmlTable* tables() {
    static const TXmlTable all[] = {
        kXmlGlobalV610, kXmlGlobalV615, kXmlInterfaces, kXmlComm,    kXmlData[0],
        kXmlAdvSer1,    kXmlPll,        kXmlAnnounce,   kXmlEnvProc, kXmlCloneAdvSer1,
        kXmlSmuCfg,     kXmlAuxAdCfg,   kXmlWebPageCrc, {},
    };
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    answer_message_boxes();

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TXmlSupport x;
    init_config_xml_header(x, bytes.find("V615_Configuration") != std::string_view::npos, "1",
                           true);
    if (set_xml_input(x, "fuzz.xml", split_xml_lines(bytes)) != 0) return 0;

    // Records as long as the longest table needs: a field never reaches past.
    std::vector<uint8_t> record(500);
    std::string text;
    uint16_t word = 0;
    for (const TXmlTable* t = tables(); !t->empty(); ++t)
        read_xml_section(x, *t, {record.data(), record.size(), &text, &word}, "label");
    read_xml_section(x, kXmlEpUserCfg1, {record.data(), kEpUserConfigSize, nullptr, nullptr}, "");

    auto s = std::make_unique<TSessionGlobals>();
    auto d = std::make_unique<TDeviceGlobals>();
    auto hooks = std::make_unique<TTokenHooks>();
    auto t = std::make_unique<TTokenGlobals>();
    init_globals(*s, *d);
    TEngine e(*s, *d, *hooks);
    hooks->bind(e, *t);
    add_builtin_fir_filters(t->fir_filters);
    d->transfer_caller = 1; // read the input already open
    std::array<TCloneTokenHeader, 4> headers;
    read_clone_token_headers(x, headers, nullptr);
    for (int port = 0; port < 4; ++port) {
        if (load_xml_tokens(x, e, *t, "", port) != 0) continue;
        encode_token_image(*t);
        TXmlSupport w;
        open_xml_output(w, "");
        write_token_xml_section(w, *t, port, nullptr);
        discard_xml_output(w);
    }
    return 0;
}

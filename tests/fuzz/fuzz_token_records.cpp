// Configuration records as they arrive from a DataSet's source files, a
// station library's hour files or a device's token reply: each record handed
// to the token reader (plain or through the device entry), then every
// channel found described and its values formatted. The image never grows
// past the datalogger's token memory and every channel link stays in its list.
#include <string>

#include "tessival/data/tessglobals.h"
#include "tessival/data/tokenread.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace tess;

namespace {

std::string axis(double v) {
    return std::to_string(v);
}

bool in_list(const TTokenState& s, const TTokenChannel* c) {
    for (const TTokenChannel& e : s.channels)
        if (&e == c) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const uint8_t pick = in.u8();
    TViewerGlobals g;
    g.data_port = pick % 5;
    const bool device = pick & 0x08;
    TTokenScanMark mark;
    mark.down = pick & 0x10;
    TTokenState& s = g.empty_dataset.tokens;
    g.tokens.current = &s;
    int records = 0;
    while (!in.empty() && records++ < 64) {
        const std::vector<uint8_t> rec = in.chunk();
        if (device)
            process_device_token_record(g, rec.data(), rec.size(), mark);
        else
            process_token_record(g, rec.data(), rec.size());
        FUZZ_CHECK(g.tokens.used <= kTokenImageSize);
    }
    if (device) (void)finish_device_token_scan(g);
    FUZZ_CHECK(!s.found || !s.channels.empty());
    for (const TTokenChannel& c : s.channels) {
        FUZZ_CHECK(!c.source_link || in_list(s, c.source_link));
        for (const TTokenChannel* d : c.derived)
            FUZZ_CHECK(in_list(s, d) && d->source_link == &c);
        const std::string location(c.location.data(), 2), channel(c.channel.data(), 3);
        const TTokenLookup l =
            find_channel_description(g, 0, location.substr(0, location.find(' ')), channel, "100");
        FUZZ_CHECK(!l.channel || in_list(s, l.channel));
        for (double v : {0.0, -1.5, 2.5, 1e12, -2147483648.0})
            (void)format_channel_value(c, v, &axis);
    }
    return 0;
}

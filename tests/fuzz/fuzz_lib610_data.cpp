// lib610's data packets: the receive window, the blockette walk, the data
// clock and the channel processing (Steim 2 blockettes and segments, single
// values, decimation through a FIR filter, special channels) into records.
// The input is a run of packets, each a 16-bit length and its bytes, as the
// data socket hands them on once the header and CRC have passed; each is
// given a sequence number at most three beyond the one the window expects
// next, and the window's 0.1-s ticks run after it.
#include <memory>
#include <vector>

#include "common/byteorder.h"
#include "lib610/libblockettes.h"
#include "lib610/libfilters.h"
#include "lib610/liblcq.h"
#include "lib610/libseed.h"
#include "lib610/libslider.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace lib610;

namespace {

struct Harness {
    TContextLock lock;
    uint32_t counters[kCounterCount] = {};
    TDataRecordState records;
    TDataPortValues port;
    TChannelStation st;
    TDataDecoder dec;
    std::unique_ptr<TDataWindow> window;
    std::vector<TFirFilter> firs = create_builtin_firs();
    size_t delivered = 0;

    std::vector<std::unique_ptr<TLogicalChannelQueue>> owned;

    TLogicalChannelQueue& add(const char* code, int lcq, uint8_t source, uint8_t param,
                              int32_t rate) {
        auto q = std::make_unique<TLogicalChannelQueue>();
        std::copy(code, code + 3, q->channel);
        q->number = uint8_t(lcq);
        q->source = source;
        q->source_parameter = param;
        q->rate = rate;
        q->main_channel = source >= 0xE0 && source <= 0xE5 ? source & 7 : -1;
        st.channels.push_back(q.get());
        owned.push_back(std::move(q));
        return *owned.back();
    }

    Harness() {
        port.data_sequence = 1;
        port.ack_count = 8;
        port.ack_timeout = 10;
        std::copy_n("FUZZ ", 5, st.station);
        st.records.station = "XX-FUZZ";
        set_archive_exponent(st.records, 12);
        st.records.clock = [] { return 883612800.0; };
        st.records.record_callback = [this](TRecordDescriptor*) { ++delivered; };
        st.records.archive_callback = [this](TRecordDescriptor*) { ++delivered; };
        st.message = [](int, double, const std::string&) {};
        st.quality_pll_off = 10;
        st.quality_lowest = 60;
        dec.st = &st;
        dec.records = &records;
        dec.counters = counters;
        dec.clock.locked = 100;
        TDataWindowHooks h;
        h.lock = &lock;
        h.in_data_state = [] { return true; };
        h.registered = [] { return true; };
        h.port = [this] { return port; };
        h.send = [](const uint8_t*, size_t) { return 0; };
        h.message = st.message;
        h.counters = counters;
        h.records = &records;
        h.blockette = [this](uint8_t c, uint8_t p, uint16_t w, const uint8_t* b, size_t n) {
            return handle_blockette(dec, c, p, w, b, n);
        };
        window = std::make_unique<TDataWindow>(h);
        dec.window = window.get();

        TLogicalChannelQueue& hh = add("HHZ", 1, 0xE0, 5, 100);
        add("HNZ", 2, 0xE0, 7, 1000);
        add("HHN", 3, 0xE1, 5, 100);
        TLogicalChannelQueue& bh = add("BHZ", 4, 0, 0, 10);
        link_decimation(hh, bh, &firs[0]);
        add("LCP", 5, 0x98, 1, 1);
        add("LCQ", 6, 0x98, 2, 1);
        add("VEA", 7, 0x88, 0, 1);
        add("VEB", 8, 0xA0, 1, 1);
        add("VEC", 9, 0xD1, 2, 1);
        add("LRS", 10, 0x90, 0, 1);
        add("VSP", 11, 0xFC, 1, 1);
        add("LEP", 12, 0xE2, 0, 1);
        for (TLogicalChannelQueue* q : st.channels) {
            setup_channel(st, *q);
            setup_record_stream(st.records, q->stream, 2, 1, true, 20);
            q->stream.network_mask = 2;
        }
        build_dispatch(dec);
        window->reset_data_window();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    Harness h;
    for (int k = 0; k < 256 && !in.empty(); ++k) {
        std::vector<uint8_t> p = in.chunk();
        int ticks = 0;
        if (p.size() >= 10) {
            // The sequence number's low bits: a packet that leaves up to three
            // missing before it, and the ticks that pass after it, so that
            // the window's requests for what it passed over run too.
            const uint16_t ahead = p[9] & 3;
            ticks = p[8] & 15;
            put_be16(p.data() + 8, uint16_t(h.window->next_expected() + ahead));
        }
        h.window->receive_data_packet(p.data(), p.size());
        for (int t = 0; t < ticks; ++t)
            h.window->tick_100ms();
    }
    flush_all_lcqs(h.st);
    return 0;
}

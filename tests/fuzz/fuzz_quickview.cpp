// QuickView's reply (202) as the datalogger sends it: each input is a few
// window settings and a run of replies, each decoded, taken into the rings
// and drawn, as the window does once a reply has arrived.
#include "brannox/opercmd/model/quickview.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace quickview;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    static const int kDurations[] = {10, 30, 60, 120};
    TQuickView view;
    view.start();
    view.set_duration(kDurations[in.u8() % 4]);
    const int width = kTraceLeft + 1 + in.u8() * 4;
    const int height = 1 + in.u8() * 2;
    view.set_plot_size(width, height);
    const uint8_t flags = in.u8();
    view.set_boost_position(in.u8() % 21);
    for (int k = 0; k < 8 && !in.empty(); ++k) {
        const std::vector<uint8_t> b = in.chunk();
        TQuickReply r;
        if (!decode_reply(b.data(), b.size(), r)) continue;
        FUZZ_CHECK(r.entries.size() <= (b.size() - kReplyHead) / kEntrySize);
        for (const TQuickEntry& e : r.entries)
            FUZZ_CHECK(e.channel >= 0 && e.channel < kChannels);
        const TTakeResult t = view.take(r);
        FUZZ_CHECK(t.largest <= view.duration());
        for (const TPaintOp& op : view.paint(flags & 1, flags & 2)) {
            if (op.kind != TPaintOp::blue_move && op.kind != TPaintOp::blue_line) continue;
            FUZZ_CHECK(op.x1 >= kTraceLeft && op.x1 <= width);
        }
    }
    return 0;
}

// miniSEED records through Tessival's decoder into one trace, as the reading
// loop hands them on: the header checks, gap and overlap handling, the
// blockette chain and Steim 1, 2 and 3 frames. The first byte picks the
// record length (128 << (byte % 8)), the second the options and the trace's
// hours; the records follow back to back.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <vector>

#include "tessival/data/decompress.h"
#include "tessival/data/tessglobals.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace tess;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const int reclen = 128 << (in.u8() % 8);
    const uint8_t options = in.u8();
    TViewerGlobals g;
    TDataSelection sel;
    sel.rows.push_back(std::make_unique<TStreamRow>());
    sel.traces.push_back(std::make_unique<TTrace>());
    TTrace& tr = *sel.traces.back();
    tr.row = sel.rows.back().get();
    tr.hour_count = options >> 4;
    // A trace that already has a buffer: the decoder grows it only when the
    // records need more, so a run does not start with a million-word one.
    tr.samples.assign(16384, 0);
    sel.current_trace = &tr;
    sel.show_picks = options & 2;
    g.selection = &sel;
    g.show_record_times = options & 1;
    // A machine with 64 MB to spare: the decoder's own memory watch is what
    // stops a reading that would take more.
    g.read_memory_status = [] {
        const int64_t machine = 64LL << 20;
        TMemoryStatus s;
        s.heap_bytes = int64_t(__sanitizer_get_current_allocated_bytes());
        s.physical_bytes = machine;
        s.page_file_total = machine;
        s.page_file_free = std::max<int64_t>(0, machine - s.heap_bytes);
        return s;
    };
    reset_decoder(g);
    g.record_length = reclen;
    while (in.left() >= size_t(reclen) && !g.abort_flag) {
        const std::vector<uint8_t> r = in.bytes(size_t(reclen));
        std::copy(r.begin(), r.end(), g.record.begin());
        decode_and_log(g);
        FUZZ_CHECK(g.decoder.running_count >= 0);
        FUZZ_CHECK(tr.sample_count + g.decoder.staged <= tr.capacity());
    }
    finish_trace(g);
    FUZZ_CHECK(tr.sample_count == int64_t(tr.samples.size()));
    return 0;
}

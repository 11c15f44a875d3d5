// A reply that carries records (records, tokens, a file download, resumed or
// not): the header read line by line, then whole records handed on, read in
// chunks of a size the input picks.
#include <algorithm>

#include "tessival/device/ovtstat.h"
#include "tessival/device/wget.h"

using namespace tess::device;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    TRecordReader::TOptions opt;
    opt.record_length = (pick & 0x80) ? 512 : 256 << (pick & 3);
    opt.length_from_data = pick & 0x80;
    opt.resumed = pick & 0x40;
    const size_t chunk = size_t(pick & 0x3C) * 20 + 1;
    size_t handed = 0;
    TRecordReader r(opt, [&](const uint8_t*, size_t n) {
        if (!valid_record_length(long(n))) __builtin_trap();
        handed += n;
    });
    for (size_t i = 1; i < size; i += chunk)
        r.feed(data + i, std::min(chunk, size - i));
    if (int64_t(handed) > r.body_bytes()) __builtin_trap();
    (void)judge_resumed_reply(r.header(), int64_t(handed));
    return 0;
}

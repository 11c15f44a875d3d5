// The camera picture decoder over records cut from the input (512 bytes
// each, the last one shorter): every picture it completes, every walk of
// hostile next offsets, blockette lengths, data offsets and pixel counts
// must end and stay inside the record, the fragment and the bitmap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessival/plots/camdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    tess::TCameraDecoder dec(
        [&](std::vector<uint8_t>& r) {
            if (at >= size) return false;
            const size_t n = size - at < 512 ? size - at : 512;
            r.assign(data + at, data + at + n);
            at += n;
            return true;
        },
        [](tess::TCameraNote) {});
    // Each call ends at a picture or at the end of the input: at most one
    // more call than there are records.
    for (size_t calls = 0; calls <= size / 512 + 1 && dec.decode_camera_picture(); ++calls) {
    }
    return 0;
}

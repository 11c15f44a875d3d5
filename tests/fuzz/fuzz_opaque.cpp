// Opaque blockettes in records cut from the input (512 bytes each, the last
// one shorter): the hex lines of every record, and the camera decoder over
// the whole stream. Hostile next offsets, blockette lengths, data offsets,
// header fields and pixel counts must end every walk inside the record, the
// blockette and the bitmap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessival/plots/camdec.h"
#include "tessival/plots/opaquedump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; at += 512) {
        // Each record in a buffer of its own size, so a read past it shows.
        std::vector<uint8_t> record(data + at, data + at + (size - at < 512 ? size - at : 512));
        std::vector<std::string> lines;
        tess::add_opaque_record_lines(record.data(), record.size(), lines);
    }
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

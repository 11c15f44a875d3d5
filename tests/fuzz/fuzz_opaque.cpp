// Opaque blockettes in records cut from the input (512 bytes each, the last
// one shorter): the hex lines of every record, and the camera decoder over
// the whole stream. Hostile next offsets, blockette lengths, data offsets,
// header fields and pixel counts must end every walk inside the record, the
// blockette and the bitmap. Each record's first 12 bytes are also taken as a
// day folder's file name (bytes 12 to 15: year, month, day), as the opaque
// stream scan meets them, and each record classifies its stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/plots/blkhours.h"
#include "tessival/plots/camdec.h"
#include "tessival/plots/opaquedump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; at += 512) {
        // Each record in a buffer of its own size, so a read past it shows.
        std::vector<uint8_t> record(data + at, data + at + (size - at < 512 ? size - at : 512));
        std::vector<std::string> lines;
        tess::add_opaque_record_lines(record.data(), record.size(), lines);
        tess::classify_opaque_stream(record.data(), record.size());
        if (record.size() >= 16) {
            const tess::TPackedDate day{uint16_t(record[12] << 8 | record[13]), record[14],
                                        record[15]};
            const std::string_view name(reinterpret_cast<const char*>(record.data()), 12);
            if (const auto h = tess::parse_hour_file_name(name, day))
                tess::format_hour_file_name("/lib/", day, h->hour, h->location, h->channel);
        }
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

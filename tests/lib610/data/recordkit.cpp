/*
 * Builds 512-byte Steim 2 records with the library's own writer and header packer. One call
 * compresses as many samples as fit behind the header and blockette frames, then fills the header
 * from what the writer reports. The splitting function repeats this, carrying position, last
 * sample and sequence number from record to record.
 */
#include "tests/lib610/data/recordkit.h"

#include <cstring>

#include "common/byteorder.h"
#include "lib610/libseed.h"
#include "lib610/libsteim.h"

using namespace lib610;

std::vector<uint8_t> make_data_record(const std::vector<int32_t>& samples, int32_t previous,
                                      double start, int16_t rate, uint8_t quality, int& taken,
                                      int blockette_frames, uint32_t sequence) {
    std::vector<uint8_t> rec(512, 0);
    TSteimWriter w;
    w.previous = previous;
    steim_start_record(w, rec.data(), uint16_t(blockette_frames));
    taken = steim2_compress_record(w, samples.data(), int(samples.size()));
    // Has to follow the compression, since the last sample is known only then.
    steim_store_last_sample(w);
    TSeedHeader h;
    h.sequence = sequence;
    std::memcpy(h.station, "TEST ", 5);
    std::memcpy(h.channel, "BHZ", 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = start;
    h.samples = uint16_t(taken);
    h.rate_factor = rate;
    h.blockette_count = uint8_t(2 + blockette_frames);
    // Frames are 64 bytes. With two blockette frames the data starts at 192, and a writer that
    // ended with frames_used at 8 gives a frame_count of 5.
    h.data_offset = uint16_t(64 * (blockette_frames + 1));
    h.b1000_next = 56;
    h.b1001_next = blockette_frames ? 64 : 0;
    h.timing_quality = quality;
    h.frame_count = uint8_t(w.frames_used - 1 - blockette_frames);
    for (int k = 1; k <= blockette_frames; ++k) {
        put_be16(rec.data() + 64 * k, 201);
        // Each blockette points to the next and the last holds 0: with two frames, the one at 64
        // points to 128.
        put_be16(rec.data() + 64 * k + 2, uint16_t(k < blockette_frames ? 64 * (k + 1) : 0));
    }
    uint8_t* p = rec.data();
    store_data_header(p, h, true);
    return rec;
}

std::vector<std::vector<uint8_t>> make_data_records(const std::vector<int32_t>& samples,
                                                    double start, int16_t rate, uint8_t quality) {
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    int32_t prev = 0;
    uint32_t seq = 1;
    while (pos < samples.size()) {
        std::vector<int32_t> rest(samples.begin() + long(pos), samples.end());
        int taken = 0;
        // The start time advances by the samples already stored: position 300 at rate 100 begins 3
        // seconds after start.
        out.push_back(make_data_record(rest, prev, start + double(pos) / rate, rate, quality, taken,
                                       0, seq++));
        pos += size_t(taken);
        // The next record's first difference is taken from this sample, which keeps the
        // differences continuous across records.
        prev = samples[pos - 1];
    }
    return out;
}

// A record of a stream as the web server's fuzz targets archive it: its fixed
// header announcing a blockette 1000; the rest is zero until the caller fills it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib610/libseed.h"
#include "mirva2/archive/files.h"

inline std::vector<uint8_t> make_web_fuzz_record(uint32_t sequence, const char* channel,
                                                 int16_t rate, double start, uint16_t samples) {
    std::vector<uint8_t> rec(mirva2::kArchiveRecordSize, 0);
    lib610::TSeedHeader h;
    h.sequence = sequence;
    std::memcpy(h.station, "FUZZ ", 5);
    std::memcpy(h.channel, channel, 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = start;
    h.rate_factor = rate;
    h.samples = samples;
    h.encoding = 0;
    h.record_exponent = 12;
    h.blockette_count = 1;
    h.data_offset = 64;
    uint8_t* p = rec.data();
    lib610::store_data_header(p, h, false);
    return rec;
}

// Hand-built records for the decoder's message and edge-case tests: a fixed
// header, a blockette 1000 (and optionally a 1001), and Steim 1 frames whose
// differences all use the 32-bit code, so a test can set every field.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byteorder.h"
#include "common/timebase.h"

#include <cmath>
#include <cstring>

namespace tesstest {

struct TCraft {
    int reclen = 512;
    uint8_t encoding = 10;
    double start = 0; // seconds since 2000
    int16_t factor = 1, multiplier = 1;
    uint8_t activity = 0, io = 0x20, quality = 0;
    int nsamp = -1; // header sample count; -1: the number of samples
    bool b1001 = false;
    uint8_t frame_count = 0; // blockette 1001's frame count
    int64_t xn_delta = 0;    // added to the stored reverse constant
};

inline void put_btime(uint8_t* p, double seconds) {
    const double whole = std::floor(seconds);
    const TDateRec d = seconds_to_date(int64_t(whole));
    put_be16(p, uint16_t(d.year));
    put_be16(p + 2, uint16_t(d.day_of_year));
    p[4] = uint8_t(d.hour);
    p[5] = uint8_t(d.minute);
    p[6] = uint8_t(d.second);
    p[7] = 0;
    put_be16(p + 8, uint16_t(std::lround((seconds - whole) * 10000)));
}

// A record of `samples` whose first difference follows from prev_last.
inline std::vector<uint8_t> craft_record(const TCraft& c, const std::vector<int32_t>& samples,
                                         int32_t prev_last = 0) {
    std::vector<uint8_t> r(size_t(c.reclen), 0);
    uint8_t* p = r.data();
    std::memcpy(p, "000001D ", 8);
    std::memcpy(p + 8, "STA1 00BHZXX", 12);
    put_btime(p + 20, c.start);
    put_be16(p + 30, uint16_t(c.nsamp < 0 ? int(samples.size()) : c.nsamp));
    put_be16(p + 32, uint16_t(c.factor));
    put_be16(p + 34, uint16_t(c.multiplier));
    p[36] = c.activity;
    p[37] = c.io;
    p[38] = c.quality;
    p[39] = c.b1001 ? 2 : 1;
    put_be16(p + 44, 64);
    put_be16(p + 46, 48);
    put_be16(p + 48, 1000);
    put_be16(p + 50, c.b1001 ? 56 : 0);
    p[52] = c.encoding;
    p[53] = 1;
    p[54] = uint8_t(__builtin_ctz(unsigned(c.reclen)));
    if (c.b1001) {
        put_be16(p + 56, 1001);
        p[63] = c.frame_count;
    }
    // Frames from 1: the first holds X0 and XN in words 1 and 2.
    size_t k = 0;
    int32_t prev = prev_last;
    for (int f = 1; f < c.reclen / 64 && k < samples.size(); ++f) {
        uint8_t* fr = p + 64 * f;
        uint32_t ctrl = 0;
        for (int w = (f == 1 ? 3 : 1); w <= 15 && k < samples.size(); ++w, ++k) {
            ctrl |= 3u << (30 - 2 * w);
            put_be32(fr + 4 * w, uint32_t(samples[k]) - uint32_t(prev));
            prev = samples[k];
        }
        put_be32(fr, ctrl);
        if (f == 1) {
            put_be32(fr + 4, uint32_t(samples.empty() ? 0 : samples.front()));
            put_be32(fr + 8, uint32_t(int64_t(samples.empty() ? 0 : samples.back()) + c.xn_delta));
        }
    }
    return r;
}

inline std::vector<int32_t> ramp(int32_t from, int n, int32_t step = 1) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(from + i * step);
    return v;
}

} // namespace tesstest

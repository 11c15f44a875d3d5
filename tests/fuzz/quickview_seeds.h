// Seeds of the QuickView reply target: window settings, then replies (each a
// 16-bit length and its bytes) as the datalogger lays them out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quickview_seeds {

using Bytes = std::vector<uint8_t>;

// The high byte goes first, and put32 keeps that order: 0x01020304 leaves as 01 02 03 04.
inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}

struct Entry {
    uint16_t channel, shift, offset;
    int32_t first;
    int8_t step; // d_k = step x k, kept within a byte
};

// A 12-byte header precedes 52 bytes per entry. A negative count writes the true number of
// entries; another value goes out as given, so six entries under a count of 40 make only 12 + 6 x
// 52 = 324 bytes.
inline Bytes reply(uint32_t base, uint16_t advance, uint16_t mask, const std::vector<Entry>& es,
                   int count = -1) {
    Bytes b;
    put32(b, base);
    put16(b, advance);
    put16(b, uint16_t(count < 0 ? int(es.size()) : count));
    put16(b, mask);
    put16(b, 0);
    for (const Entry& e : es) {
        put16(b, e.channel);
        put16(b, e.shift);
        put16(b, e.offset);
        put16(b, 0);
        put32(b, uint32_t(e.first));
        // The remainder keeps its sign and fits a signed byte: step 6 at k = 22 gives 132, written
        // as 4.
        for (int k = 1; k <= 39; ++k)
            b.push_back(uint8_t(int8_t((e.step * k) % 128)));
        b.push_back(0);
    }
    return b;
}

// Each length prefix has 16 bits, so a reply must stay below 65536 bytes or its length wraps while
// all its bytes are still appended.
inline Bytes input(uint8_t duration, uint8_t width, uint8_t height, uint8_t flags, uint8_t boost,
                   const std::vector<Bytes>& replies) {
    Bytes b{duration, width, height, flags, boost};
    for (const Bytes& r : replies) {
        put16(b, uint16_t(r.size()));
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

inline std::vector<std::pair<std::string, Bytes>> seeds() {
    std::vector<Entry> six;
    for (uint16_t c = 0; c < 6; ++c)
        six.push_back({c, c, 0, 1000 * (c + 1), int8_t(c + 1)});
    std::vector<Bytes> run;
    for (uint32_t s = 0; s < 12; ++s) {
        // The second entry starts at INT32_MAX with positive differences, so adding even the first
        // one exceeds int32_t.
        std::vector<Entry> es = {{0, 3, 0, int32_t(s * 100), 2}, {2, 31, 0, INT32_MAX, 3}};
        run.push_back(reply(700 + s, 1, 0x05, es));
    }
    // Bases 100 and 102 skip 101, channels 9 and 1 lie outside mask 0x01, and the last reply is
    // shorter than a header.
    return {
        {"six_channels", input(0, 100, 200, 0, 0, {reply(500, 1, 0x3F, six)})},
        {"rings_wrap_lock_volts", input(0, 80, 45, 3, 4, run)},
        {"gap_and_stray_channel",
         input(1, 50, 70, 1, 20,
               {reply(100, 1, 0x01, {{0, 0, 0, 5, 1}}), reply(102, 1, 0x01, {{0, 0, 0, 9, -1}}),
                reply(103, 1, 0x01, {{9, 0, 0, 1, 1}, {1, 0, 0, 1, 1}})})},
        {"count_past_the_end", input(3, 10, 20, 0, 0, {reply(1, 2, 0x03, six, 40)})},
        {"flat_and_short",
         input(2, 0, 0, 2, 0, {reply(5, 0, 0x01, {{0, 0, 0, 7, 0}}), Bytes{0, 0, 0, 1, 0}})},
    };
}

} // namespace quickview_seeds

// Token images built byte by byte as the datalogger stores them, for the tests.
#pragma once

#include <cstdint>

#include "common/byteorder.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a token image the way the datalogger stores it.
struct Image {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
    void u32(uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); }
    void f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void chars(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
    void sstr(const std::string& s) { u8(uint8_t(s.size())), chars(s); }
    // A token with a one-byte length that counts itself and the body.
    template <typename F> void token(uint8_t type, F body) {
        u8(type);
        size_t at = b.size();
        u8(0);
        body();
        b[at] = uint8_t(b.size() - at);
    }
    void lcq(const std::string& loc, const std::string& chan, uint8_t num, uint8_t src, uint8_t par,
             uint32_t options, int16_t rate, std::vector<uint8_t> optional = {}) {
        token(128, [&] {
            chars(loc), chars(chan), u8(num), u8(src), u8(par), u32(options), u16(uint16_t(rate));
            b.insert(b.end(), optional.begin(), optional.end());
        });
    }
};

// About 1,000 bytes: blank network and station codes, the fixed tokens,
// comm event names, an IIR filter, a FIR number, a detector, 44 logical
// channel queues (one at rate index 7 on channel 1, decimations), a
// statistics queue and a control detector.
inline Image sample_image() {
    Image im;
    im.u8(1), im.u8(0);                          // version 0
    im.u8(2), im.chars("  "), im.chars("     "); // blank codes
    im.u8(3), im.u16(4000);
    im.u8(5), im.u16(80);
    im.u8(9), im.u16(0);
    im.u8(6);
    for (uint8_t v : {0, 0, 0, 0, 0, 10, 100, 90, 80, 80, 0, 60, 10, 0, 0, 20})
        im.u8(v);
    im.u8(7), im.chars("  LOG  ACE");
    im.u8(8), im.chars("  OCF"), im.u8(3), im.u16(0);
    im.u8(192);
    {
        size_t at = im.b.size();
        im.u16(0);
        im.u8(4), im.sstr("DOOR-OPENED-LONG"); // cut to 11
        im.u8(40), im.sstr("IGNORED");         // numbers above 31 are ignored
        put_be16(im.b.data() + at, uint16_t(im.b.size() - at));
    }
    im.token(129, [&] {
        im.u8(0), im.sstr("HP"), im.u8(1), im.f32(1), im.f32(100), im.f32(0.1f), im.u8(0x82);
    });
    im.token(130, [&] { im.u8(1), im.sstr("DEC10"); });
    im.token(132, [&] {
        im.u8(0), im.u8(0), im.u8(8), im.u8(3), im.u32(100), im.u32(50), im.u16(10), im.u16(0);
        im.u16(5), im.u8(2), im.u8(3), im.u8(4), im.u8(5), im.u8(6), im.sstr("MH");
    });
    // Main channel at rate index 7 whose token rate is not the datalogger's.
    im.lcq("  ", "HHZ", 0, 0xE0, 7, 0x1000, 200, {0, 0, 3});
    // Gap threshold given as 0.
    im.lcq("00", "BHZ", 1, 0xE0, 5, 0x10, 100, {0, 0, 0, 0});
    // Two queues decimated from number 1, one naming an unknown FIR filter.
    im.lcq("00", "LHZ", 2, 0, 0, 0x400, 1, {1, 1});
    im.lcq("00", "VHZ", 3, 0, 0, 0x600, -10, {0, 1, 9});
    // Filler queues to make the image about 1,000 bytes.
    for (int i = 0; i < 40; ++i)
        im.lcq("10", "LX" + std::string(1, char('A' + i % 26)), uint8_t(4 + i), 0x81, 0, 0, 1);
    im.token(135, [&] {
        im.chars("  "), im.chars("ST1"), im.u8(9), im.u8(5), im.u8(3), im.u32(0), im.u16(1);
    });
    im.token(131, [&] {
        im.u8(0), im.u8(1), im.sstr("CTL"), im.u8(0x40), im.u8(0xC3), im.u8(4), im.u8(255);
    });
    im.token(150, [&] { im.u32(0); }); // unknown, skipped by its length
    im.u8(20);                         // a single-byte type
    if (im.b.size() % 2) im.u8(0);
    return im;
}

} // namespace

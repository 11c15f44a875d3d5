// Seeds of the station editors' target, laid out the way
// fuzz_station_editors.cpp reads its input: the modes, the datalogger's
// time, the offset, a schedules record of expired and running windows with
// a few edits, a working unit's manufacturer's area with typed fields, and
// authorization-code texts good and bad.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace station_seeds {

using Bytes = std::vector<uint8_t>;

inline void be16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void be32(Bytes& b, uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}
inline void text(Bytes& b, const std::string& s) {
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

inline Bytes schedules(uint16_t functions, uint16_t count, uint32_t now) {
    Bytes r;
    be16(r, functions);
    be16(r, count);
    const std::array<std::pair<uint32_t, uint32_t>, 3> w = {
        {{now - 3 * 86400, now - 2 * 86400},
         {now - 3600, now + 30 * 86400},
         {now + 7 * 86400, now + 7 * 86400 + 3600}}};
    for (const auto& [a, z] : w) {
        be32(r, a);
        be32(r, z);
    }
    r.resize(444, 0);
    return r;
}

inline Bytes manufacturer_area(bool newer) {
    Bytes r(88, 0);
    auto at16 = [&](size_t o, uint16_t v) {
        r[o] = uint8_t(v >> 8);
        r[o + 1] = uint8_t(v);
    };
    auto at32 = [&](size_t o, uint32_t v) {
        at16(o, uint16_t(v >> 16));
        at16(o + 2, uint16_t(v));
    };
    at16(16, 1);
    r[18] = 1;
    r[19] = 3;
    at16(20, 2);
    r[22] = 1;
    at32(24, 11);
    at32(28, 22);
    at32(60, newer ? 64000000 : 8388608);
    at16(64, 1);
    at16(66, newer ? 615 : 610);
    r[70] = uint8_t(int8_t(-20)); // a step outside the slider's range
    at32(72, 4711);
    at32(76, 7200);
    return r;
}

// Name and bytes of every seed.
inline std::vector<std::pair<std::string, Bytes>> all() {
    std::vector<std::pair<std::string, Bytes>> out;
    const uint16_t time_word = 0x30E8; // seconds >> 12: late 2025
    const uint32_t now = uint32_t(time_word) << 12;
    for (uint8_t modes : {0x00, 0x01, 0x02, 0x07}) {
        Bytes b{modes};
        be16(b, time_word);
        be16(b, 60); // a time-zone offset of an hour
        const Bytes s = schedules(modes & 1 ? 1 : 4, modes == 2 ? 60 : 3, now);
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(3);              // three edits:
        b.push_back(0);              // add ...
        be16(b, (now + 600) / 1000); // ... from this start
        be16(b, 60);                 // ... for a minute
        b.push_back(2);              // delete expired
        b.push_back(1);              // delete selected rows 1 to 1
        b.push_back(1);
        b.push_back(1);
        const Bytes m = manufacturer_area(modes & 1);
        b.insert(b.end(), m.begin(), m.end());
        b.push_back(0x13); // type 1, version 2, property tag
        text(b, "1");
        text(b, "1.3");
        text(b, "4711");
        text(b, modes & 4 ? "twenty-characters-pw" : "Secret-Pass");
        for (const char* c : {"123456789ABC", "0", "00000000189ABCDEF", "0x12", "", "12G"})
            text(b, c);
        out.emplace_back("modes_" + std::to_string(modes), b);
    }
    return out;
}

} // namespace station_seeds

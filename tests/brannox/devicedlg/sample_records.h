// Records a user could have set with the editors (every value within its
// control's range and step), shared by the form, end-to-end and dialog tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byteorder.h"

inline std::array<uint8_t, 160> sample_global_programming(bool newer) {
    std::array<uint8_t, 160> g{};
    uint8_t* p = g.data();
    put_be16(p + 0, 300);    // clock time-out
    put_be16(p + 2, 2048);   // initial VCO
    put_be16(p + 4, 1);      // GPS backup
    put_be16(p + 6, 0x1135); // aux, power open, serial shown, changes need auth, status, fsd
    put_be16(p + 8, newer ? 0x0155 : 0x0255); // channels 1-5 on (V610: 5 with preamp), 6 off
    put_be16(p + 10, 0x0006);                 // 40Hz, 100Hz
    put_be16(p + 12,
             newer ? 0x0040
                   : 0x0905); // V615: 250 SPS; V610: inputs 1 and 3, mux Reference / Calibrator
    put_be16(p + 14, 80);
    put_be16(p + 16, 300);
    put_be16(p + 18, 50);
    put_be16(p + 20, 5);
    put_be16(p + 22, 100);
    put_be16(p + 24, uint16_t(int16_t(-3)));
    put_be16(p + 26, 0x0033); // sensor map: sent unchanged
    put_be16(p + 28, 32);     // sampling phase (shown 50)
    put_be16(p + 30, 3600);   // GPS cold start after 60 minutes
    put_be32(p + 32, uint32_t(-12345));
    for (int ch = 0; ch < 6; ++ch) {
        for (int i = 0; i < 8; ++i)
            put_be16(p + 36 + ch * 16 + i * 2, uint16_t(1000 + ch * 8 + i));
        put_be16(p + 132 + ch * 2, uint16_t(int16_t(-ch)));
        put_be16(p + 144 + ch * 2, 1024);
    }
    if (newer) put_be16(p + 156, 1);
    return g;
}

inline std::string hex_bytes(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Persona lines ("record offset hexbytes") of the simulated datalogger.
inline std::string persona_line(const std::string& record, const uint8_t* p, size_t n) {
    return record + " 0 " + hex_bytes(p, n);
}

// Data port records a user could have set with the dialog; the bytes it
// does not edit hold a pattern.
inline std::array<uint8_t, 52> sample_port_record(int dp, bool newer = false) {
    std::array<uint8_t, 52> a{};
    uint8_t* r = a.data();
    put_be16(r + 0, uint16_t(dp));
    put_be16(r + 2, 0x0110);
    put_be16(r + 4, 64);
    put_be16(r + 6, newer ? 576 : 536); // the newer model always takes 576
    put_be16(r + 10, 200);
    put_be16(r + 12, 2);
    put_be16(r + 14, 20);
    put_be16(r + 16, 128);
    for (int i = 20; i < 32; ++i)
        r[i] = uint8_t(0x40 + i);
    put_be16(r + 32, 8);
    put_be16(r + 34, 10);
    r[44] = 0x12;
    r[45] = 0x34;
    for (int i = 48; i < 52; ++i)
        r[i] = uint8_t(0x70 + i);
    return a;
}

inline std::vector<std::string> port_persona(bool newer = false) {
    std::vector<std::string> lines;
    for (int dp = 0; dp < 4; ++dp) {
        const auto r = sample_port_record(dp, newer);
        lines.push_back(persona_line("dp" + std::to_string(dp), r.data(), r.size()));
    }
    return lines;
}

inline std::vector<std::string> global_persona(bool newer) {
    auto g = sample_global_programming(newer);
    return {persona_line("global", g.data(), g.size())};
}

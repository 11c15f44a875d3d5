// A global programming record a user could have set with the dialog (every
// value within its control's range and step), shared by the form and the
// end-to-end tests.
#pragma once

#include <array>
#include <cstdint>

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

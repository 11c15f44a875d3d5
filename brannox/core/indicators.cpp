/*
 * Turns raw status bytes into colours, a marker position and text, with no state between calls.
 * Short records are caught before any byte is read and give neutral results.
 */
#include "brannox/core/indicators.h"

#include <cmath>

#include "common/byteorder.h"

TLedColour cal_status_colour(bool registered, const uint8_t* gs, size_t length) {
    if (!registered) return TLedColour::button_face;
    if (length < 36) return TLedColour::grey;
    const uint8_t low = gs[35];
    // The order is the priority: with 0x04 and 0x02 both set, red wins.
    if (low & 0x04) return TLedColour::red;
    if (low & 0x02) return TLedColour::green;
    if (low & 0x01) return TLedColour::yellow;
    return TLedColour::grey;
}

TPhaseIndicator phase_indicator(bool registered, const uint8_t* gs, size_t gs_length,
                                const uint8_t* gp, size_t gp_length) {
    TPhaseIndicator p;
    p.registered = registered;
    if (!registered || gs_length < 16 || gp_length < 20) return p;
    int64_t phase = be32(gs + 12);
    // Wraps the upper half to negative: 999,900 becomes -100.
    if (phase >= 500000) phase -= 1000000;
    p.phase_us = int32_t(phase);
    p.maroon = (be16(gs + 2) & 0x0010) != 0;
    const uint16_t scale = be16(gp + 18);
    // Position 18 is the centre, also used for scale 0 to avoid dividing by it. Phase -100 at
    // scale 300 gives 18 - 6 = 12, still green.
    int pos = scale == 0 ? 18 : 18 + int(std::lround(double(phase) / scale * 18.0));
    if (pos < 0) pos = 1;
    if (pos > 36) pos = 36;
    p.marker = pos;
    p.box = (pos >= 12 && pos <= 24)  ? TLedColour::green
            : (pos >= 6 && pos <= 30) ? TLedColour::yellow
                                      : TLedColour::red;
    p.offset_text = std::to_string(p.phase_us) + "\xB5s";
    return p;
}

TLedColour clock_quality_colour(int percent, int lower, int upper) {
    if (percent < lower) return TLedColour::red;
    if (percent < upper) return TLedColour::yellow;
    return TLedColour::green;
}

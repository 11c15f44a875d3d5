/*
 * Formats the PLL block and the front-end block, which share the state names but not the field
 * layout or scaling. front_end_view first copies the received bytes into a full-size zeroed
 * buffer, then has front_end_side_view decode each side from it, so the side decoder can read
 * fixed offsets without knowing the received length.
 */
#include "brannox/status/model/pll.h"

#include <algorithm>
#include <cstring>

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

std::string pll_state_text(uint16_t state) {
    switch (state) {
    case 0x00:
        return "Off";
    case 0x40:
        return "Hold";
    case 0x80:
        return "Track";
    case 0xC0:
        return "Lock";
    default:
        return "Unknown";
    }
}

TPllView pll_view(const uint8_t* p) {
    TPllView v;
    v.state = pll_state_text(be16(p + 26));
    v.initial_vco = fixed_text(be_float(p), 4, 2);
    v.time_error = fixed_text(be_float(p + 4), 8, 6);
    v.rms_vco = fixed_text(be_float(p + 8), 9, 7);
    // The best VCO and the VCO control word are stored 2048 below the value shown.
    v.best_vco = fixed_text(double(be_float(p + 12)) + 2048, 4, 2);
    v.since_lock = fixed_text(be32(p + 20) / 1000.0, 3, 1) + "sec";
    // The stored word is signed, so -2048 shows as 0 and 0 shows as 2048. The front-end control
    // value is a 32-bit count shown without this offset.
    v.vco_control = std::to_string(int(int16_t(be16(p + 24))) + 2048);
    return v;
}

std::string gain_relay_text(unsigned code) {
    static const char* const kText[4] = {"HighV", "HighV-Test", "LowV", "HighV-Fault"};
    return kText[code & 3];
}

TFrontEndSideView front_end_side_view(const uint8_t* s) {
    TFrontEndSideView v;
    v.state = pll_state_text(be16(s + 20));
    v.initial_vco = fixed_text(be_float(s), 4, 2);
    v.time_error = fixed_text(be_float(s + 4), 8, 6);
    v.best_vco = fixed_text(be_float(s + 8), 4, 2);
    v.since_lock = fixed_text(be32(s + 12) / 1000.0, 3, 1) + "sec";
    v.vco_control = std::to_string(be32(s + 16));
    v.since_resync = std::to_string(be32(s + 24));
    v.resyncs = std::to_string(be32(s + 28));
    v.since_boot = std::to_string(be32(s + 32));
    v.comm_errors = std::to_string(be32(s + 36));
    v.input_voltage = fixed_text(int16_t(be16(s + 40)) * 0.1, 3, 1);
    const uint16_t bitmap = be16(s + 42);
    // Highest bit first, so a bitmap of 5 reads "0101"; bits above 3 are not shown.
    for (int bit = 3; bit >= 0; --bit)
        v.sensor_bitmap += (bitmap >> bit) & 1 ? '1' : '0';
    const uint16_t cal = be16(s + 44);
    // The low two bits give the calibrator state, and code 2 has no name, so the whole word is
    // shown as a number. Bits 8 to 13 hold two bits per channel: 0x0901 gives "Relays On", then
    // "HighV-Test", "LowV" and "HighV".
    switch (cal & 3) {
    case 0:
        v.calibrator = "Off";
        break;
    case 1:
        v.calibrator = "Relays On";
        break;
    case 3:
        v.calibrator = "Signal On";
        break;
    default:
        v.calibrator = std::to_string(cal);
        break;
    }
    for (int ch = 0; ch < 3; ++ch)
        v.gain_relay[ch] = gain_relay_text((cal >> (8 + 2 * ch)) & 3);
    return v;
}

TFrontEndView front_end_view(const uint8_t* block, size_t length) {
    uint8_t b[kFrontEndStatusLength] = {};
    // Bytes past the received length stay zero, and a longer block is cut to the buffer size.
    std::memcpy(b, block, std::min(length, kFrontEndStatusLength));
    TFrontEndView v;
    v.a = front_end_side_view(b + 4);
    v.side_b = be16(b) > 1;
    if (v.side_b) v.b = front_end_side_view(b + 64);
    return v;
}

/*
 * Turns the fixed values record into the texts and label styles of the hardware window.
 * hardsoft_view picks each field by byte offset and passes it to a formatter for version words,
 * serial numbers or lookup numbers. The label formatters also decide the clickable flag, which
 * lookup_url later obeys. The only lasting data is the CRC table, built on first use.
 */
#include "brannox/status/model/hardsoft.h"

#include <cstdio>

#include "common/byteorder.h"

uint16_t fixed_feature_flags(const uint8_t* fixed) {
    return be16(fixed + 26);
}

// The minor part is not padded, so 0x0105 reads "1.5" while 0x0132 reads "1.50".
std::string version_word_text(uint16_t word) {
    return std::to_string(word >> 8) + "." + std::to_string(word & 0xFF);
}

const std::array<uint8_t, 256>& one_wire_crc_table() {
    static const std::array<uint8_t, 256> t = [] {
        std::array<uint8_t, 256> v{};
        for (int i = 0; i < 256; ++i) {
            uint8_t c = uint8_t(i);
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? uint8_t((c >> 1) ^ 0x8C) : uint8_t(c >> 1);
            v[size_t(i)] = c;
        }
        return v;
    }();
    return t;
}

// Each single bit takes a whole table step, which is worth eight shifts, so the usual
// byte-at-a-time CRC over the same bytes gives a different value and cannot replace this loop.
uint8_t serial_number_check(const uint8_t* serial) {
    static const int kOrder[8] = {0, 6, 5, 4, 3, 2, 1, 7};
    const auto& t = one_wire_crc_table();
    uint8_t c = 0;
    for (int i : kOrder)
        for (int bit = 0; bit < 8; ++bit)
            c = t[size_t(c ^ ((serial[i] >> bit) & 1))];
    return c;
}

TLookupLabel serial_number_label(const uint8_t* serial) {
    TLookupLabel l;
    char b[24];
    std::snprintf(b, sizeof b, "%08X%08X", be32(serial), be32(serial + 4));
    l.text = b;
    // An all-zero number has to leave here: its check value is 0 as well, so it would otherwise
    // pass and turn blue.
    if (be64(serial) == 0) return l;
    if (serial_number_check(serial) != 0) {
        l.colour = TLookupColour::red;
        return l;
    }
    l.colour = TLookupColour::blue;
    l.underlined = l.clickable = true;
    return l;
}

TLookupLabel lookup_number_label(uint32_t value) {
    TLookupLabel l;
    // The text is signed but the test below is for non-zero, so 0xFFFFFFFF reads "-1" and is still
    // clickable.
    l.text = std::to_string(int32_t(value));
    if (value != 0) {
        l.colour = TLookupColour::blue;
        l.underlined = l.clickable = true;
    }
    return l;
}

std::string lookup_url(const std::string& root, const TLookupLabel& label) {
    return label.clickable ? root + label.text : std::string();
}

THardSoftView hardsoft_view(const uint8_t* f, const uint8_t* gs, bool newer_model, bool acp_present,
                            const std::string& station_id) {
    THardSoftView v;
    v.caption = station_id + " Hardware and Software";
    v.older_lines = !newer_model;
    v.slave_caption = newer_model ? "Core Processor Version" : "Slave Processor Version";
    if (!newer_model) {
        v.amb_serial = serial_number_label(f + 48);
        v.pld_version = version_word_text(be16(f + 32));
    }
    v.system_serial = serial_number_label(f + 40);
    v.sensor_a = serial_number_label(f + 56);
    v.sensor_b = serial_number_label(f + 64);
    v.vapchp1 = lookup_number_label(be32(f + 72));
    v.vapchp2 = lookup_number_label(be32(f + 96));
    v.property_tag = lookup_number_label(be32(f + 36));
    v.system_version = version_word_text(be16(f + 28));
    v.slave_version = version_word_text(be16(f + 30));
    const uint16_t cal = be16(f + 16);
    v.calibrator_type = cal == 0x0021 ? "VCAL610" : cal == 0x0023 ? "VCAL615" : "Unknown";
    v.calibrator_version = version_word_text(be16(f + 18));
    // With any other type word both auxiliary texts stay empty.
    if (be16(f + 20) == 0x0020) {
        v.aux_type = "AUXAD";
        v.aux_version = version_word_text(be16(f + 22));
    }
    switch (be16(f + 24)) {
    case 1:
        v.clock_type = "Motorola M12";
        break;
    case 2:
        // The general status block is read only for clock code 2 with the channel processor
        // present.
        v.clock_type = acp_present && (be16(gs + 32) & 1) ? "External PTP" : "u-blox 8";
        break;
    default:
        v.clock_type = "None";
        break;
    }
    return v;
}

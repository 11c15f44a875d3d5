/*
 * Decodes one interface's 12-byte entry of a 48-byte block and words it for display.
 * crell_entry_texts is the way in: it has crell_entry_fields find and split the entry, then builds
 * the strings from those fields alone. An unknown number or a state word of neither kind ends
 * early with just a status text.
 */
#include "brannox/status/model/crelltext.h"

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

const uint8_t* crell_entry(const uint8_t* block, int n) {
    switch (n) {
    case 0:
        return block;
    case 1:
        return block + 12;
    // Number 2 has no entry: the bytes its place would take, 24 to 35, hold the connection word
    // read at offset 32.
    case 3:
        return block + 36;
    default:
        return nullptr;
    }
}

TCrellEntryFields crell_entry_fields(const uint8_t* block, int n) {
    TCrellEntryFields f;
    const uint8_t* e = crell_entry(block, n);
    if (!e) return f;
    f.last_power_up = be32(e);
    f.power_ups = be32(e + 4);
    f.state = be16(e + 8);
    f.minutes = be16(e + 10);
    const uint16_t bits = be16(block + 32);
    f.connected = (bits >> n) & 1;
    f.accept_any = (bits >> (4 + n)) & 1;
    // Bit 13 is tested first because bits 12, 14 and 15 mean different things for the two kinds.
    // 0xE003 is a continuous crell with 3 time-outs.
    if (f.state & 0x2000) {
        f.kind = TCrellKind::crell;
        f.continuous = (f.state & 0xC000) == 0xC000;
        f.lockout = (f.state & 0x1000) != 0;
        f.time_outs = f.state & 0x0FFF;
    } else if (f.state & 0x8000) {
        f.kind = TCrellKind::dialer;
        f.lockout = (f.state & 0x4000) != 0;
        f.time_outs = f.state & 0x001F;
    }
    return f;
}

std::string crell_power_word(uint16_t state) {
    if ((state & 0xC000) == 0xC000) return "Continuous";
    if (state & 0x8000) return "Automatic On";
    if (state & 0x4000) return "Manual On";
    return "Off";
}

TCrellEntryTexts crell_entry_texts(const uint8_t* block, int n, int32_t time_zone_offset,
                                   const std::string& date_time_format) {
    TCrellEntryTexts t;
    const TCrellEntryFields f = crell_entry_fields(block, n);
    if (f.kind == TCrellKind::neither) {
        t.status = "Not a Crell or Dialer";
        return t;
    }
    if (f.kind == TCrellKind::crell) {
        t.status = crell_power_word(f.state);
        if (!f.continuous && f.lockout) t.status += ", Lockout";
    } else {
        static const char* const kModes[] = {"Off", "Answer", "Manual", "Automatic"};
        // For 0x9823, bits 11-12 give 3, "Automatic", bits 0-4 give 3 time-outs and bits 5-9 give
        // phase 1.
        t.status = kModes[(f.state >> 11) & 3];
        if (f.lockout) t.status += ", Lockout";
    }
    if (f.time_outs != 0) t.status += ", " + std::to_string(f.time_outs) + " Timeouts";
    if (f.kind == TCrellKind::crell) {
        if (f.connected) t.status += ", Connected";
        if (f.accept_any) t.status += ", Accept Any";
    } else {
        const std::string phase = dialing_phase_text((f.state >> 5) & 0x1F);
        if (!phase.empty()) t.status += ", " + phase;
    }
    // Zero is tested before the offset is added, or "Never" would turn into a date.
    if (!f.continuous)
        t.last_power_up =
            f.last_power_up == 0
                ? "Never"
                : date_time_text(int64_t(f.last_power_up) + time_zone_offset, date_time_format);
    t.power_ups = std::to_string(f.power_ups);
    t.minutes = std::to_string(f.minutes) + "Mins";
    return t;
}

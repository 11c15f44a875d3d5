/*
 * Turns status and configuration blocks into finished display texts and grid rows. Values are read
 * at fixed byte offsets, scaled and given their unit; no state is kept, so a caller must pass
 * blocks at least as long as the offsets reach. smu_texts passes its load bits on to
 * loads_off_texts, and the two readers of the device list share one capped count.
 */
#include "mirva2/core/miscpage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mirva2/core/gensup.h"
#include "mirva2/core/statustab.h"

namespace {

// Reads the word as two's complement, so 0xFFF6 becomes -10; used for values that may fall below
// zero, such as temperatures.
int16_t rds16(const uint8_t* p, size_t off) {
    return int16_t(rd16(p, off));
}

// Fixed point with `decimals` decimals right-aligned in at least `width` characters.
std::string fixed(int width, int decimals, double value) {
    char buf[64];
    // The width is only a minimum: width 4 with 2 decimals gives "0.50" but also "123.45".
    // snprintf cuts whatever would not fit the buffer.
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
    return buf;
}

constexpr size_t kMaxDevices = 20;

// The count comes from the block itself, so it is capped before it drives a loop. With 4 bytes of
// count and 20 bytes an entry, the readers stay within the first 404 bytes.
size_t device_count(const uint8_t* list) {
    return std::min<size_t>(rd32(list, 0), kMaxDevices);
}

} // namespace

TAnalogTexts analog_texts(const uint8_t* b, bool newer_model) {
    TAnalogTexts t;
    t.supply = fixed(4, 2, rd16(b, 12) * 0.01) + "V";
    t.input = fixed(4, 2, rd16(b, 16) * 0.15) + "V";
    t.temperature = std::to_string(rds16(b, 18)) + "C";
    t.main_current = std::to_string(rd16(b, 20)) + "ma";
    // The input word counts steps of 0.15 V and the current is in mA, hence 0.15 / 1000 = 0.00015
    // for watts. Words of 80 and 500 mean 12 V and 0.5 A, shown as "6.00W".
    t.main_power = fixed(4, 2, rd16(b, 16) * 0.00015 * rd16(b, 20)) + "W";
    t.antenna = std::to_string(rd16(b, 22)) + "ma";
    // A raw 666 stands for a reading that is not known. Only the two sensor temperatures get this
    // test; the temperature at offset 18 is printed as it is.
    auto temperature = [&](size_t off) {
        const int16_t v = rds16(b, off);
        return v == 666 ? std::string("Unknown") : std::to_string(v) + "C";
    };
    t.sensor_a_temperature = temperature(24);
    t.sensor_b_temperature = temperature(26);
    // The models keep `special` in different places: a word of hundredths at 14 on the newer, a
    // 32-bit number at 28 on the older. The sensor currents count steps of 5 mA, so 30 shows as
    // "150ma"; on the older model their texts stay empty.
    if (newer_model) {
        t.special = fixed(4, 2, rd16(b, 14) * 0.01);
        t.sensor_a_current = std::to_string(rds16(b, 32) * 5) + "ma";
        t.sensor_b_current = std::to_string(rds16(b, 34) * 5) + "ma";
    } else {
        t.special = std::to_string(rd32(b, 28));
    }
    return t;
}

TGeneralTexts general_texts(const uint8_t* g, const uint8_t* fixed_values,
                            const uint8_t* global_programming, int32_t clock_offset,
                            const std::string& date_time_format) {
    TGeneralTexts t;
    // Seconds become hours: 5400 shows as "1.50hrs".
    t.total_hours = fixed(4, 2, rd32(g, 16) / 3600.0) + "hrs";
    t.power_on = fixed(4, 2, rd32(g, 20) / 3600.0) + "hrs";
    // The time is widened to double before the signed offset is added, so neither a negative
    // offset nor a late time wraps at 32 bits.
    t.last_boot = format_time(date_time_format, double(rd32(fixed_values, 0)) + clock_offset);
    t.boots = std::to_string(rd32(fixed_values, 4));
    t.last_resync = format_time(date_time_format, double(rd32(g, 24)) + clock_offset);
    t.resyncs = std::to_string(rd32(g, 28));
    // Either of bits 8 and 9 is enough. With both clear the inputs' text stays empty.
    t.status_inputs_enabled = (rd16(global_programming, 6) & 0x0300) != 0;
    if (t.status_inputs_enabled) {
        const uint16_t inputs = rd16(g, 44);
        // The highest bit comes first, so 0x05 reads "00000101".
        for (int bit = 7; bit >= 0; --bit)
            t.status_inputs += (inputs >> bit) & 1 ? '1' : '0';
    }
    t.amb_control = std::to_string(rd16(g, 6));
    const uint16_t flags = rd16(g, 46);
    static const char* const names[7] = {"ACOK Input",   "Input 1",        "Input 2",
                                         "Analog Fault", "Power On Input", "Analog On Input",
                                         "Trigger Input"};
    // Bit 5 has no name and is passed over, which is why the sixth name belongs to bit 6. The two
    // tables must stay in step.
    static const int bits[7] = {0, 1, 2, 3, 4, 6, 7};
    for (size_t i = 0; i < 7; ++i)
        t.inputs[i] = std::string(names[i]) + ((flags >> bits[i]) & 1 ? " On" : " Off");
    return t;
}

// Joins the names of the set bits, starting a second line once the first holds 8 characters. As
// each name has 4, that happens at the third name: 0x0F gives "Digi, LDSB," and "Aux1, Aux2".
// There is only one break, so the second line takes all the remaining names.
void loads_off_texts(uint8_t bits, std::string& first, std::string& second) {
    static const char* const names[8] = {"Digi", "LDSB", "Aux1", "Aux2",
                                         "Aux3", "Aux4", "Aux5", "Aux6"};
    std::string text;
    bool broken = false;
    for (int bit = 0; bit < 8; ++bit) {
        if (!((bits >> bit) & 1)) continue;
        if (text.size() >= 8 && !broken) {
            first = text;
            text.clear();
            broken = true;
        }
        if (!text.empty()) text += ", ";
        text += names[bit];
    }
    if (broken) {
        second = text;
        if (!text.empty()) first += ",";
    } else {
        first = bits == 0 ? "None" : text;
        // The caller's string may still hold an earlier text, so it is cleared when one line is
        // enough.
        second.clear();
    }
}

TSmuTexts smu_texts(const uint8_t* b) {
    TSmuTexts t;
    switch (rd16(b, 0)) {
    case 1:
        t.phase = "Bulk";
        break;
    case 2:
        t.phase = "Absorption";
        break;
    case 3:
        t.phase = "Float";
        break;
    case 4:
        t.phase = "Equalization";
        break;
    // Every code outside 1 to 4 ends here, 0 included.
    default:
        t.phase = "Not Charging";
    }
    t.battery_temperature = std::to_string(rds16(b, 2)) + "C";
    t.capacity = std::to_string(rd16(b, 4)) + "%";
    t.discharge = std::to_string(rd16(b, 6)) + "%";
    // Both words are in thousandths. The current is signed and the power follows its sign: 12500
    // and -2000 give "-2.000A" and "-25.000W".
    const double volts = rd16(b, 8) / 1000.0, amperes = rds16(b, 12) / 1000.0;
    t.battery_voltage = fixed(4, 2, volts) + "V";
    t.input_voltage = fixed(4, 2, rd16(b, 10) / 1000.0) + "V";
    t.battery_current = fixed(5, 3, amperes) + "A";
    t.battery_power = fixed(5, 3, amperes * volts) + "W";
    t.absorption = fixed(4, 2, rd16(b, 14) / 1000.0) + "V";
    t.float_point = fixed(4, 2, rd16(b, 16) / 1000.0) + "V";
    loads_off_texts(b[19], t.loads_off1, t.loads_off2);
    return t;
}

std::vector<std::array<std::string, 7>> cnp_device_rows(const uint8_t* list) {
    std::vector<std::array<std::string, 7>> rows;
    auto hex4 = [](uint16_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "$%04X", unsigned(v));
        return std::string(buf);
    };
    for (size_t i = 0; i < device_count(list); ++i) {
        const uint8_t* e = list + 4 + 20 * i;
        // The entry stores the low half of the serial number first, while serial_to_hex takes the
        // high half first. Two zero halves leave the cell empty.
        const uint32_t low = rd32(e, 8), high = rd32(e, 12);
        // The high byte is the major number and the low byte the minor, both in decimal: 0x020A
        // shows as "2.10".
        const uint16_t version = rd16(e, 4);
        rows.push_back({std::to_string(rd16(e, 0)), cnp_device_type_text(rd16(e, 2)),
                        std::to_string(version >> 8) + "." + std::to_string(version & 0xFF),
                        low == 0 && high == 0 ? std::string() : serial_to_hex(high, low),
                        hex4(rd16(e, 6)), hex4(rd16(e, 16)), std::to_string(rd16(e, 18))});
    }
    return rows;
}

bool has_power_unit(const uint8_t* list) {
    for (size_t i = 0; i < device_count(list); ++i) {
        const uint16_t type = rd16(list + 4 + 20 * i, 2);
        if (type == 13 || type == 15) return true;
    }
    return false;
}

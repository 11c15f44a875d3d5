/*
 * Formats the power-supply block and the analog block, scaling raw integers to volts, amperes and
 * watts. Each view function reads fixed offsets and leaves the rounding to fixed_text. boom_bar
 * also works out the pixel geometry, so that drawing needs no further arithmetic.
 */
#include "brannox/status/model/pwr.h"

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

namespace {

const char* const kLoadNames[8] = {"Digi", "LDSB", "Aux1", "Aux2", "Aux3", "Aux4", "Aux5", "Aux6"};

std::string volts(uint16_t millivolts) {
    return fixed_text(millivolts * 0.001, 4, 2) + "V";
}

// 666 is a marker for no reading, not a temperature.
std::string temperature_text(int16_t value) {
    return value == 666 ? "Unknown" : std::to_string(value) + "C";
}

} // namespace

TPowerSupplyView power_supply_view(const uint8_t* b) {
    TPowerSupplyView v;
    static const char* const kPhases[5] = {"Not Charging", "Bulk", "Absorption", "Float",
                                           "Equalization"};
    const uint16_t phase = be16(b);
    // A phase code above 4 falls back to entry 0, "Not Charging".
    v.phase = kPhases[phase <= 4 ? phase : 0];
    v.temperature = std::to_string(int16_t(be16(b + 2))) + "C";
    v.capacity = std::to_string(be16(b + 4)) + "%";
    v.discharge = std::to_string(be16(b + 6)) + "%";
    v.battery_voltage = volts(be16(b + 8));
    v.input_voltage = volts(be16(b + 10));
    const double amperes = int16_t(be16(b + 12)) * 0.001;
    v.current = fixed_text(amperes, 5, 3) + "A";
    // Amperes times millivolts times 0.001 gives watts, with the sign of the current: -500 mA at
    // 12600 mV is -6.3 W.
    v.power = fixed_text(amperes * be16(b + 8) * 0.001, 5, 3) + "W";
    v.absorption = volts(be16(b + 14));
    v.float_setpoint = volts(be16(b + 16));
    const uint8_t off = b[19];
    bool second = false;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(off >> bit & 1)) continue;
        // Every name has four letters, so the first line passes 7 characters once it holds two
        // names, and the rest go to the second. Bits 0, 1 and 2 give "Digi, LDSB," and "Aux1"; the
        // closing comma is added after the loop.
        if (!second && v.loads_off1.size() > 7) second = true;
        std::string& line = second ? v.loads_off2 : v.loads_off1;
        if (!line.empty()) line += ", ";
        line += kLoadNames[bit];
    }
    if (v.loads_off1.empty()) v.loads_off1 = "None";
    if (!v.loads_off2.empty()) v.loads_off1 += ",";
    return v;
}

TBoomBar boom_bar(int16_t value) {
    TBoomBar bar;
    int x = (int(value) + 127) / 4;
    if (x < 0) x = 1;
    if (x > 62) x = 62;
    bar.x = x;
    // Lime covers values from -63 to 68; a value of 0 puts the marker at 31.
    bar.lime = x >= 16 && x <= 48;
    // The text goes on the half the marker is not in: markers of negative values end at 31, those
    // of other values start there.
    bar.text_x = value >= 0 ? 2 : 35;
    bar.text = std::to_string(value);
    return bar;
}

TMiscAnalogView misc_analog_view(const uint8_t* b, bool newer_model) {
    TMiscAnalogView v;
    for (int i = 0; i < 6; ++i)
        v.booms[i] = boom_bar(int16_t(be16(b + 2 * i)));
    v.analog_supply = fixed_text(be16(b + 12) * 0.01, 4, 2) + "V";
    const uint16_t input = be16(b + 16), main_current = be16(b + 20);
    v.input_voltage = fixed_text(input * 0.15, 4, 2) + "V";
    v.system_temperature = std::to_string(int16_t(be16(b + 18))) + "C";
    v.main_current = std::to_string(main_current) + "ma";
    v.antenna_current = std::to_string(be16(b + 22)) + "ma";
    // The factor joins 0.15 V per count with 0.001 A per mA: 84 counts and 200 mA give 2.52 W.
    v.main_power = fixed_text(input * 0.00015 * main_current, 4, 2) + "W";
    v.sensor_a_temperature = temperature_text(int16_t(be16(b + 24)));
    v.sensor_b_temperature = temperature_text(int16_t(be16(b + 26)));
    // Offset 28 depends on the model: two signed 16-bit currents in steps of 5 mA, or one 32-bit
    // count. The texts of the other model stay empty.
    if (newer_model) {
        v.backup_voltage = fixed_text(be16(b + 14) * 0.01, 4, 2);
        v.sensor_a_current = std::to_string(int16_t(be16(b + 28)) * 5) + "ma";
        v.sensor_b_current = std::to_string(int16_t(be16(b + 30)) * 5) + "ma";
    } else {
        v.calibrator_timeouts = std::to_string(be32(b + 28));
    }
    return v;
}

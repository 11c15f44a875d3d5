/*
 * Turns the general status block into ready-made strings for several windows. general_status_view
 * also draws on the fixed values and the global programming, and its context decides which
 * optional parts appear. The other functions each word one small piece and keep no state. The
 * block pointers carry no length, so the caller must supply whole blocks.
 */
#include "brannox/status/model/genstat.h"

#include <cstdio>

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

namespace {

std::string on_off(const char* name, bool on) {
    return std::string(name) + (on ? " On" : " Off");
}

} // namespace

bool status_inputs_generated(const uint8_t* global) {
    return ((be16(global + 6) >> 8) & 3) != 0;
}

TGeneralStatusView general_status_view(const uint8_t* gs, const uint8_t* fixed,
                                       const uint8_t* global, const TGeneralStatusContext& c) {
    TGeneralStatusView v;
    v.total_hours = fixed_text(be32(gs + 16) / 3600.0, 4, 2) + "hrs";
    v.power_on_time = fixed_text(be32(gs + 20) / 3600.0, 4, 2) + "hrs";
    v.last_boot = date_time_text(int64_t(be32(fixed)) + c.time_zone_offset, c.date_time_format);
    v.boots = std::to_string(be32(fixed + 4));
    v.last_resync = date_time_text(int64_t(be32(gs + 24)) + c.time_zone_offset, c.date_time_format);
    v.resyncs = std::to_string(be32(gs + 28));
    if (status_inputs_generated(global) && !c.special_port) {
        v.status_inputs_enabled = true;
        // Input 7 comes first, so 0x81 reads "10000001".
        for (int bit = 7; bit >= 0; --bit)
            v.status_inputs += (gs[45] >> bit) & 1 ? '1' : '0';
        v.status_outputs_item = c.expert_mode;
    }
    const uint16_t in = be16(gs + 46);
    v.acok = on_off("ACOK Input", in & 0x0001);
    v.input1 = on_off("Input 1", in & 0x0002);
    v.input2 = on_off("Input 2", in & 0x0004);
    v.analog_fault = on_off("Analog Fault", in & 0x0008);
    v.power_on_input = on_off("Power On Input", in & 0x0010);
    v.analog_on_input = on_off("Analog On Input", in & 0x0040);
    v.trigger_input = on_off("Trigger Input", in & 0x0080);
    // Bit 8 counts only on the newer model; on others it is ignored even when set.
    v.magnetic_switch = c.newer_model && (in & 0x0100);
    v.amb_voltage = std::to_string(be16(gs + 6));
    return v;
}

TFaultCodeView fault_code_view(uint8_t fault_byte) {
    TFaultCodeView v;
    v.subcode = std::to_string(fault_byte & 0x0F);
    const int main = fault_byte >> 4;
    switch (main) {
    case 0:
        v.main_code = "Cleared";
        break;
    // Main code 3 is the front end's: a fault byte of 0x31 reads "Front-End
    // Fault" with subcode 1 (and 1 is the packet memory's error).
    case 1:
        v.main_code = "Packet Memory Error";
        break;
    case 3:
        v.main_code = "Front-End Fault";
        break;
    case 6:
        v.main_code = "Packet Memory Size";
        break;
    default:
        // An unlisted code keeps its number: 0x52 gives "Unknown: 5" with subcode 2.
        v.main_code = "Unknown: " + std::to_string(main);
        break;
    }
    return v;
}

std::string datalogger_time_text(const uint8_t* gs, int32_t time_zone_offset,
                                 const std::string& date_time_format) {
    const uint32_t secs = be32(gs + 8);
    if (secs == 0) return "";
    // The offset at 48 is signed, hence the cast, and the sum is made in 64 bits so that neither
    // offset can wrap it.
    const int64_t t = int64_t(secs) + int64_t(int32_t(be32(gs + 48))) + time_zone_offset;
    char frac[16];
    // The remainder keeps the fraction at six digits even if the count reaches a full second; that
    // second is not carried over.
    std::snprintf(frac, sizeof frac, ".%06u", be32(gs + 12) % 1000000);
    return date_time_text(t, date_time_format) + frac;
}

std::string digitizer_error_text(uint8_t channels) {
    std::string t;
    // 0x05 gives "DigCalErr 13", meaning channels 1 and 3. Bits 6 and 7 are ignored.
    for (int ch = 0; ch < 6; ++ch)
        if (channels & (1u << ch)) t += std::to_string(ch + 1);
    return t.empty() ? t : "DigCalErr " + t;
}

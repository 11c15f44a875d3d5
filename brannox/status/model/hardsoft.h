// The fixed values (TFixedValues, 188 bytes, the reply to command 28): the
// feature flags the whole program decides by, the version words, and the
// Hardware and Software window's texts, serial-number check and web lookups.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kFixedValuesLength = 188;

// Feature flags (bytes 26-27).
constexpr uint16_t kFeatureNewerPorts = 0x0001;
constexpr uint16_t kFeatureDynamicIp = 0x0002;
constexpr uint16_t kFeatureAuxAd = 0x0004;
constexpr uint16_t kFeatureSerialSensor = 0x0010;
constexpr uint16_t kFeatureExtendedLimits = 0x0020;
constexpr uint16_t kFeatureEnvProc = 0x0040;
constexpr uint16_t kFeatureNewerModel = 0x0100;
constexpr uint16_t kFeatureAcp = 0x0200;

uint16_t fixed_feature_flags(const uint8_t* fixed);
// The derived flags, set when the fixed values arrive and never cleared.
inline bool fixed_newer_model(uint16_t flags) {
    return (flags & kFeatureNewerModel) != 0;
}
inline bool fixed_acp_present(uint16_t flags) {
    return (flags & kFeatureAcp) != 0;
}

// A version word (major × 256 + minor) as "major.minor"; 0x0159 reads "1.89".
std::string version_word_text(uint16_t word);
// Firmware gates compare the whole word.
inline bool version_at_least(uint16_t word, uint16_t gate) {
    return word >= gate;
}

// How a serial-number or lookup label looks and whether a click opens a page.
enum class TLookupColour { grey, red, blue };
struct TLookupLabel {
    std::string text;
    TLookupColour colour = TLookupColour::grey;
    bool underlined = false;
    bool clickable = false;
};

// The check value of a stored 8-byte serial number: the bytes in the order
// b0, b6, b5, b4, b3, b2, b1, b7, each least significant bit first, each bit
// taken as c = T[c XOR bit] with the 1-Wire CRC-8 table (x^8 + x^5 + x^4 + 1,
// reflected). 0 passes.
uint8_t serial_number_check(const uint8_t* serial);
// The 256-entry table above; T[1] = 0x5E.
const std::array<uint8_t, 256>& one_wire_crc_table();

// 16 upper-case hexadecimal digits (first word, then second); all zeros grey
// and not clickable; failing the check red and not clickable; else blue,
// underlined and clickable.
TLookupLabel serial_number_label(const uint8_t* serial);
// Signed decimal; non-zero blue, underlined and clickable; zero grey.
TLookupLabel lookup_number_label(uint32_t value);

// The page a click opens: the root followed by the label's text; empty when
// the label is not clickable (nothing opens).
std::string lookup_url(const std::string& root, const TLookupLabel& label);

struct THardSoftView {
    std::string caption; // station identifier + " Hardware and Software"
    std::string slave_caption;
    bool older_lines = false; // the AMB serial number and PLD version lines show
    TLookupLabel system_serial, amb_serial, sensor_a, sensor_b, vapchp1, vapchp2, property_tag;
    std::string pld_version, system_version, slave_version;
    std::string calibrator_type, calibrator_version;
    std::string aux_type, aux_version;
    std::string clock_type;
};
// `general_status` is the last general status block (its clock-source flags
// at offset 32 pick the external PTP clock).
THardSoftView hardsoft_view(const uint8_t* fixed, const uint8_t* general_status, bool newer_model,
                            bool acp_present, const std::string& station_id);

/*
 * Turns two binary replies into texts for display without keeping state between calls. Multi-byte
 * numbers are read big-endian, and values that carry no information get a substitute: an all-zero
 * serial number stays blank and a reference gain below 1 reads "Disabled".
 */
#include "brannox/status/model/cnpdevs.h"

#include <cstdio>

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

TCnpDeviceList cnp_device_list(const uint8_t* data, size_t length, size_t capacity, bool special,
                               const std::set<uint16_t>& programmable) {
    TCnpDeviceList l;
    l.header = {"Port",   "Device Type", "Version",    "Serial Number",
                "Option", "Static",      "Last Heard", special ? "Program" : ""};
    // A partial entry at the end is dropped: 50 bytes hold two entries of 20, and the last 10 are
    // ignored.
    const size_t count = std::min(length / kCnpDeviceEntry, capacity);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = data + i * kCnpDeviceEntry;
        TCnpDeviceRow r;
        r.type = be16(e + 2);
        r.port = std::to_string(be16(e));
        r.device_type = cnp_device_type_text(r.type);
        r.version = std::to_string(e[4]) + "." + std::to_string(e[5]);
        char b[24];
        // The two halves are padded to eight hex digits each, so leading zeros survive and the 16
        // digits fit b with the terminator.
        if (be64(e + 8) != 0) {
            std::snprintf(b, sizeof b, "%08X%08X", be32(e + 8), be32(e + 12));
            r.serial = b;
        }
        std::snprintf(b, sizeof b, "$%04X", be16(e + 6));
        r.option = b;
        std::snprintf(b, sizeof b, "$%04X", be16(e + 16));
        r.stat = b;
        r.last_heard = std::to_string(be16(e + 18));
        if (special) r.program = programmable.count(r.type) ? "Click" : "N/A";
        l.rows.push_back(std::move(r));
    }
    return l;
}

TDigitizerCalibrationView digitizer_calibration_view(const uint8_t* results,
                                                     const uint8_t* manufacturer) {
    TDigitizerCalibrationView v;
    for (size_t c = 0; c < 6; ++c) {
        v.offsets[c] = std::to_string(int32_t(be32(results + 4 * c)));
        const float r = float(int32_t(be32(manufacturer + 32 + 4 * c)));
        const float g = float(int32_t(be32(results + 24 + 4 * c)));
        // The error is a percentage of the reference: 1005 against 1000 gives 0.5. Testing r first
        // also keeps a zero reference out of the division.
        v.gain_errors[c] = r < 1 ? "Disabled" : fixed_text((g - r) / r * 100.0, 5, 3);
    }
    return v;
}

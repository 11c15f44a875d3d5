/*
 * Decodes two big-endian status blocks, one with A/D samples and one with serial sensor entries,
 * and turns a kept sensor record into display texts. The sensor decoder scales raw integers into
 * the caller's records and copies the fields mask, and serial_sensor_view later uses that mask to
 * decide which measurements get a text.
 */
#include "brannox/status/model/auxstat.h"

#include <cmath>

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

bool take_aux_ad_samples(const uint8_t* block, size_t received, std::array<int32_t, 8>& samples) {
    if (received < 8) return false;
    const size_t length = be16(block);
    if (length > kAuxAdStatusLength || length > received) return false;
    if (be16(block + 4) != kAuxAdBoardType) return false;
    // A full block of 40 bytes carries eight samples, and each four bytes less means one sample
    // fewer: a length of 28 gives 8 - 12 / 4 = 5, so the last three samples become zero.
    const int k = 8 - int(kAuxAdStatusLength - length) / 4;
    if (k < 1) return false;
    for (int i = 0; i < 8; ++i)
        samples[size_t(i)] = i < k ? int32_t(be32(block + 8 + 4 * i)) : 0;
    return true;
}

TSerialSensorDecode decode_serial_sensor_status(const uint8_t* block, size_t received,
                                                TSerialSensorRecords& records) {
    if (received < 4) return TSerialSensorDecode::malformed;
    size_t end = std::min<size_t>(be16(block), kSerialSensorStatusLength);
    if (end > received) return TSerialSensorDecode::malformed;
    const int count = be16(block + 2);
    size_t at = 4;
    for (int i = 0; i < count; ++i) {
        if (end - at < 2) return TSerialSensorDecode::malformed;
        const uint8_t* e = block + at;
        const size_t len = be16(e);
        if (len < kSerialSensorEntry || len > end - at) return TSerialSensorDecode::malformed;
        const int port = be16(e + 4);
        if (port > 1) return TSerialSensorDecode::port_stopped;
        const int d = be16(e + 12);
        if (d > 7) return TSerialSensorDecode::malformed;
        TSerialSensorRecord& r = records[size_t(port)];
        // With d = 3 a raw pressure of 14696 becomes 14.696. Humidity and external temperature
        // ignore d and use fixed scales of 0.1 and 0.01.
        const double scale = std::pow(10.0, -d);
        r.units = be16(e + 8);
        r.decimals = d;
        r.sensor_type = be16(e + 2);
        r.fields = be16(e + 14);
        r.pressure = int32_t(be32(e + 16)) * scale;
        // A clear bit leaves the value from an earlier block in the record; the view tests the
        // same bit, so the old value is not shown.
        if (r.fields & 2) r.internal_temperature = int32_t(be32(e + 20)) * scale;
        if (r.fields & 4) r.humidity = int32_t(be32(e + 24)) * 0.1;
        if (r.fields & 8) r.external_temperature = int32_t(be32(e + 28)) * 0.01;
        at += len;
    }
    return TSerialSensorDecode::shown;
}

std::string pressure_units_text(int index) {
    static const char* const kUnits[] = {"",    "psi",   "hPa",   "bar",     "kPa",
                                         "MPa", "in Hg", "mm Hg", "m Wasser"};
    return index >= 0 && index < int(std::size(kUnits)) ? kUnits[index] : "";
}

TSerialSensorView serial_sensor_view(const TSerialSensorRecord& r) {
    TSerialSensorView v;
    // A record that has never been filled has type 0 and gives a view with every text empty.
    if (r.sensor_type == 0) return v;
    v.type = r.sensor_type == 3 ? "MET3, MET3A" : "Series 1000, 6000, 9000";
    const int d = r.decimals;
    if (r.fields & 1)
        v.pressure = fixed_text(r.pressure, d + 2, d) + " " + pressure_units_text(r.units);
    if (r.fields & 2) v.internal_temperature = fixed_text(r.internal_temperature, d + 2, d) + " C";
    if (r.fields & 4) v.humidity = fixed_text(r.humidity, 3, 1) + " %";
    if (r.fields & 8) v.external_temperature = fixed_text(r.external_temperature, 4, 2) + " C";
    return v;
}

/*
 * Builds raw archive records in memory for tests, with known contents at known offsets. Log and
 * blockette records are described in a TTestRecord and encoded by make_archive_record, while the
 * timing record is written by hand into a zeroed buffer. The detection and calibration functions
 * write nothing themselves: they return closures that blockette_record calls later with a place in
 * the record and the offset of the next blockette. The order of the frames therefore decides the
 * chain.
 */
#include "tests/mirva2/web/logrecords.h"

#include <cstring>

#include "lib610/libseed.h"
#include "tests/mirva2/archive/archrecords.h"

using lib610::TCalibrationBlockette;
using lib610::TDetectionBlockette;

std::vector<uint8_t> log_record(uint32_t sequence, double start, const std::string& text) {
    TTestRecord r;
    r.sequence = sequence;
    r.channel = "LOG";
    // The record carries text and no samples, hence a rate of 0.
    r.rate = 0;
    r.start = start;
    r.text = text;
    return make_archive_record(r);
}

std::vector<uint8_t> timing_record(uint32_t sequence, double start, const std::string& model,
                                   double exception_time, uint8_t microseconds) {
    // The size must agree with record_exponent below: 2 to the power 12 is 4096.
    std::vector<uint8_t> rec(4096, 0);
    lib610::TSeedHeader h;
    h.sequence = sequence;
    std::memcpy(h.station, "ARCH ", 5);
    std::memcpy(h.channel, "ACE", 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = start;
    h.rate_factor = 0;
    h.samples = 0;
    h.encoding = 0;
    h.record_exponent = 12;
    // The two are blockette 1000 and the timing blockette. The fixed header takes 48 bytes and
    // blockette 1000 another 8, so the second begins at 56.
    h.blockette_count = 2;
    h.data_offset = 0;
    h.b1000_next = 56;
    uint8_t* p = rec.data();
    lib610::store_data_header(p, h, false);
    lib610::TTimingBlockette b;
    b.vco_correction = 12.5f;
    b.exception_time = exception_time;
    b.microseconds = microseconds;
    b.reception_quality = 87;
    b.exception_count = 3;
    b.exception_type = "VALID";
    b.clock_model = model;
    b.clock_status = "Locked <4 sats>";
    // The position is set afresh, so it does not depend on where storing the header left p.
    p = rec.data() + 56;
    lib610::store_timing_blockette(p, b);
    return rec;
}

std::vector<uint8_t> blockette_record(uint32_t sequence, const std::string& location, double start,
                                      const std::vector<std::pair<uint16_t, TStore>>& frames) {
    TTestRecord r;
    r.sequence = sequence;
    r.location = location;
    // The channel follows from the location, so records with and without one also differ in
    // channel.
    r.channel = location.empty() ? "BHZ" : "HHZ";
    r.rate = 100;
    r.start = start;
    r.stream = 7;
    r.first_sample = uint64_t(start);
    r.sample_count = 500;
    for (const auto& f : frames)
        r.blockettes.emplace_back(f.first, start);
    // The first pass only names the types, so that the record is laid out with room for them;
    // their contents are replaced below.
    std::vector<uint8_t> rec = make_archive_record(r);
    for (size_t k = 0; k < frames.size(); ++k) {
        // The first 64 bytes belong to the header, so frame k starts at 64 * (k + 1). With two
        // frames the first lies at 64 and points to 128, and the second lies at 128 and gets 0,
        // which ends the chain.
        uint8_t* p = rec.data() + 64 * (k + 1);
        // Clearing the frame keeps bytes of the earlier contents from showing through where the
        // closure writes nothing.
        std::memset(p, 0, 64);
        frames[k].second(p, uint16_t(k + 1 < frames.size() ? 64 * (k + 2) : 0));
    }
    return rec;
}

TStore detection(uint16_t type, double onset, float amplitude, float period, float background,
                 const std::string& name) {
    // The arguments are captured by value because the closure runs after this function has
    // returned.
    return [=](uint8_t*& p, uint16_t next) {
        TDetectionBlockette b;
        b.next = next;
        b.onset = onset;
        b.amplitude = amplitude;
        b.period = period;
        b.background = background;
        b.name = name;
        b.flags = 1;
        b.lookback = 2;
        b.pick = 0;
        const uint8_t snr[6] = {1, 2, 3, 4, 5, 6};
        std::memcpy(b.snr, snr, 6);
        if (type == 201)
            lib610::store_murdock_blockette(p, b);
        else
            lib610::store_detection_blockette(p, b);
    };
}

TStore calibration(uint16_t type, double time, uint8_t flags, uint32_t duration, float amplitude,
                   float period, const std::string& coupling, const std::string& noise) {
    return [=](uint8_t*& p, uint16_t next) {
        TCalibrationBlockette b;
        b.type = type;
        b.next = next;
        b.time = time;
        b.steps = 1;
        b.flags = flags;
        b.duration = duration;
        b.period = period;
        b.common.amplitude = amplitude;
        b.common.channel = "CAL";
        b.common.coupling = coupling;
        b.common.rolloff = "3dB@10Hz";
        b.noise_type = noise;
        // The same fields are filled for each type, and the type selects which layout is written.
        // A type other than 300, 310 or 320 becomes an abort blockette.
        switch (type) {
        case 300:
            lib610::store_step_cal_blockette(p, b);
            break;
        case 310:
            lib610::store_sine_cal_blockette(p, b);
            break;
        case 320:
            lib610::store_random_cal_blockette(p, b);
            break;
        default:
            lib610::store_cal_abort_blockette(p, b);
        }
    };
}

/*
 * Builds SEED records with predictable contents, so that a test can recompute what a record must
 * decode to. make_archive_record either places log text behind the header or compresses a run of
 * test_samples behind the requested blockettes, filling in the header fields as it goes and
 * storing them last.
 */
#include "tests/mirva2/archive/archrecords.h"

#include <cmath>
#include <cstring>

#include "common/byteorder.h"
#include "lib610/libseed.h"
#include "lib610/libsteim.h"

using namespace lib610;

std::vector<int32_t> test_samples(int stream, uint64_t first, size_t count) {
    std::vector<int32_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        // A value depends only on the stream and the absolute index, so separately requested runs
        // agree where they overlap. The step adds 200000 for indexes 997 to 1993, then drops out
        // for the next 997.
        const uint64_t k = first + i;
        // A sine with a slow step and a little seeded noise: every Steim width occurs.
        const double x = 3000.0 * std::sin(double(k) * 0.07 + stream) +
                         double((k * 2654435761u + uint64_t(stream) * 40503u) % 61) - 30.0 +
                         ((k / 997) % 2 ? 200000.0 : 0.0);
        v[i] = int32_t(std::lround(x)) + stream * 1000;
    }
    return v;
}

std::vector<uint8_t> make_archive_record(const TTestRecord& r) {
    std::vector<uint8_t> rec(4096, 0);
    TSeedHeader h;
    h.sequence = r.sequence;
    std::memcpy(h.station, "ARCH ", 5);
    // The added blanks pad short codes and keep the fixed-length copies inside the string: an
    // empty location becomes two blanks.
    std::string loc = r.location + "  ", chan = r.channel + "   ";
    std::memcpy(h.location, loc.data(), 2);
    std::memcpy(h.channel, chan.data(), 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = r.start;
    h.rate_factor = r.rate;
    h.record_exponent = 12;
    if (r.sample_count == 0 && r.rate == 0) {
        // A log record: ASCII text behind blockette 1000.
        h.samples = uint16_t(r.text.size());
        h.encoding = 0;
        h.blockette_count = 1;
        // 48 bytes of fixed header plus 8 of blockette 1000. That leaves 4040 bytes, which the
        // text must not exceed.
        h.data_offset = 56;
        h.b1000_next = 0;
        uint8_t* p = rec.data();
        store_data_header(p, h, false);
        std::memcpy(rec.data() + 56, r.text.data(), r.text.size());
        return rec;
    }
    const int frames = int(r.blockettes.size());
    const std::vector<int32_t> samples =
        test_samples(r.stream, r.first_sample, size_t(r.sample_count));
    TSteimWriter w;
    // Steim stores differences, so the first one needs the sample before this record; the stream's
    // very first record starts from 0.
    w.previous = r.first_sample ? test_samples(r.stream, r.first_sample - 1, 1)[0] : 0;
    steim_start_record(w, rec.data(), uint16_t(frames));
    w.max_frames = 63;
    const int taken = steim2_compress_record(w, samples.data(), int(samples.size()));
    steim_store_last_sample(w);
    // The header takes the count the compressor reports, not the count requested.
    h.samples = uint16_t(taken);
    h.blockette_count = uint8_t(2 + frames);
    // With two blockettes the data starts at 192, after the header frame and two blockette frames.
    h.data_offset = uint16_t(64 * (frames + 1));
    h.b1000_next = 56;
    h.b1001_next = frames ? 64 : 0;
    h.timing_quality = 100;
    // frames_used also covers the header and blockette frames: 10 used with 2 blockettes leaves 7
    // data frames.
    h.frame_count = uint8_t(w.frames_used - 1 - frames);
    for (int k = 0; k < frames; ++k) {
        uint8_t* p = rec.data() + 64 * (k + 1);
        const uint16_t type = r.blockettes[size_t(k)].first;
        const double t = r.blockettes[size_t(k)].second;
        // Offsets count from the record's start: of two blockettes, the one at 64 links to 128,
        // and the second ends the chain with 0.
        const uint16_t next = uint16_t(k + 1 < frames ? 64 * (k + 2) : 0);
        if (type == 200 || type == 201) {
            TDetectionBlockette b;
            b.next = next;
            b.onset = t;
            b.name = "TESTDET";
            if (type == 200)
                store_detection_blockette(p, b);
            else
                store_murdock_blockette(p, b);
        } else {
            // Any type other than 200, 201, 300 and 310 ends up stored as a random calibration.
            TCalibrationBlockette b;
            b.type = type;
            b.next = next;
            b.time = t;
            b.common.channel = "BHZ";
            if (type == 300)
                store_step_cal_blockette(p, b);
            else if (type == 310)
                store_sine_cal_blockette(p, b);
            else
                store_random_cal_blockette(p, b);
        }
    }
    uint8_t* p = rec.data();
    store_data_header(p, h, true);
    return rec;
}

// SEED headers, time records and blockettes: written, read back by libmseed
// and by our own readers.
#include <gtest/gtest.h>

#include <cstring>

#include "common/byteorder.h"
#include "lib610/libseed.h"
#include "tests/lib610/data/mseed_check.h"

using namespace lib610;

// The start time is split into whole seconds, tenths of a millisecond and left-over microseconds.
// 12.00012345 lies 123.45 microseconds past the second: one tenth of a millisecond at byte 28 and,
// rounded, 23 microseconds at byte 61.
TEST(SeedTime, SplitAndStore) {
    struct Case {
        double t;
        int second, tenth, micro_byte;
    };
    const Case cases[] = {
        {12.6, 12, 6000, 0}, {12.00012345, 12, 1, 23},
        {12.5, 12, 5000, 0},                        // ties go to the even second, then carry back
        {13.5, 13, 5000, 0}, {59.9999999, 0, 0, 0}, // rounds up into the next minute
    };
    for (const Case& c : cases) {
        TSeedHeader h;
        h.start_time = c.t;
        uint8_t rec[64] = {};
        uint8_t* p = rec;
        // The call moves p past what it wrote, while rec keeps the start. The 64 bytes are the
        // 48-byte fixed header and two blockettes of 8 bytes; the microseconds sit in the second
        // of them.
        store_data_header(p, h, true);
        EXPECT_EQ(p - rec, 64);
        EXPECT_EQ(rec[26], c.second) << c.t;
        EXPECT_EQ(be16(rec + 28), c.tenth) << c.t;
        EXPECT_EQ(rec[61], c.micro_byte) << c.t;
    }
}

TEST(SeedTime, DayOfYearBackToSeconds) {
    struct Case {
        int year, doy;
        int month, day;
    };
    // Day 60 tells leap years apart: 29 February in 2004, 1 March in 2005. Day 366 needs a leap
    // year.
    const Case cases[] = {
        {2004, 60, 2, 29}, {2005, 60, 3, 1}, {2004, 366, 12, 31}, {2010, 1, 1, 1}};
    for (const Case& c : cases) {
        uint8_t t[10] = {};
        put_be16(t, uint16_t(c.year));
        put_be16(t + 2, uint16_t(c.doy));
        // Hour, minute and second stay zero, so only the fraction counts: 1234 tenths of a
        // millisecond are 0.1234 s, and the 56 passed below adds microseconds.
        put_be16(t + 8, 1234);
        TDateRecord d;
        d.year = uint16_t(c.year);
        d.month = uint16_t(c.month);
        d.day = uint16_t(c.day);
        EXPECT_DOUBLE_EQ(seed_time_to_seconds(t, 56),
                         double(date_to_seconds(d)) + 0.1234 + 0.000056);
    }
}

TEST(SeedHeader, SequenceNumbers) {
    struct Case {
        uint32_t n;
        const char* text;
    };
    // The field has six digits and skips zero: the number is taken modulo 999999, and a remainder
    // of 0 is written as 999999. For 4294967295, taking away 4294 * 999999 = 4293995706 leaves
    // 971589.
    const Case cases[] = {{1, "000001"},
                          {999999, "999999"},
                          {1000000, "000001"},
                          {0, "999999"},
                          {4294967295u, "971589"}};
    for (const Case& c : cases) {
        TSeedHeader h;
        h.sequence = c.n;
        uint8_t rec[64];
        uint8_t* p = rec;
        store_data_header(p, h, false);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 6), c.text) << c.n;
    }
}

TEST(SeedHeader, WrittenHeaderReadsBackHereAndInLibmseed) {
    TSeedHeader h;
    h.sequence = 42;
    std::memcpy(h.station, "ABCD ", 5);
    std::memcpy(h.location, "00", 2);
    std::memcpy(h.channel, "HHZ", 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = 315532800.123456;
    h.rate_factor = 100;
    h.activity = 0x40;
    h.io_flags = 0x20;
    h.quality_flags = 0x80;
    // The two blockettes follow the 48-byte header at 48 and 56, so the first links to 56 and the
    // data begin at 64. These three values must agree.
    h.blockette_count = 2;
    h.data_offset = 64;
    h.b1000_next = 56;
    h.timing_quality = 87;
    h.frame_count = 0;
    uint8_t rec[512] = {};
    uint8_t* p = rec;
    store_data_header(p, h, true);
    const uint8_t* q = rec;
    TSeedHeader r;
    load_data_header(q, r, true);
    EXPECT_EQ(std::string(r.sequence_text, 6), "000042");
    EXPECT_EQ(r.sequence, 42u);
    // Doubles of this size are about 6e-8 apart, so the tolerance allows one step of rounding but
    // not a lost microsecond.
    EXPECT_NEAR(r.start_time, h.start_time, 1e-7);
    EXPECT_EQ(r.timing_quality, 87);
    EXPECT_EQ(r.activity, 0x40);
    EXPECT_EQ(r.rate_factor, 100);
    // A second, independent reader shows a layout mistake that the writer and the loader above
    // would share.
    TMseedRecord m = mseed_read(rec, 512);
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.log, "");
    EXPECT_NEAR(m.start, h.start_time, 1e-6);
    EXPECT_DOUBLE_EQ(m.rate, 100.0);
}

TEST(SeedText, LocationChannel) {
    EXPECT_EQ(location_channel_text("  ", "BHZ"), "BHZ");
    EXPECT_EQ(location_channel_text("0 ", "BHZ"), "0-BHZ");
    EXPECT_EQ(location_channel_text("10", "BHZ"), "10-BHZ");
}

TEST(SeedBlockettes, RoundTrip) {
    // The blocks below share this buffer without clearing it, so each load has to follow the store
    // of its own kind.
    uint8_t buf[256];
    {
        TDetectionBlockette b;
        b.amplitude = 12.5f;
        b.period = 0.25f;
        b.background = 3;
        b.flags = 1;
        b.onset = 315532800.5;
        b.snr[0] = 9;
        b.lookback = 2;
        b.pick = 1;
        b.name = "MHDET";
        uint8_t* p = buf;
        store_murdock_blockette(p, b);
        EXPECT_EQ(p - buf, 60);
        const uint8_t* q = buf;
        TDetectionBlockette r;
        load_murdock_blockette(q, r);
        EXPECT_EQ(r.name, "MHDET");
        EXPECT_EQ(r.lookback, 2);
        EXPECT_DOUBLE_EQ(r.onset, b.onset);
        EXPECT_FLOAT_EQ(r.amplitude, 12.5f);
        p = buf;
        store_detection_blockette(p, b);
        EXPECT_EQ(p - buf, 52);
        q = buf;
        load_detection_blockette(q, r);
        EXPECT_EQ(be16(buf), 200);
        EXPECT_EQ(r.name, "MHDET");
    }
    {
        TTimingBlockette b;
        b.exception_time = 315532800.0;
        b.reception_quality = 90;
        b.exception_type = "Valid";
        b.clock_model = "GPS";
        b.clock_status = "locked";
        uint8_t* p = buf;
        store_timing_blockette(p, b);
        EXPECT_EQ(p - buf, 200);
        const uint8_t* q = buf;
        TTimingBlockette r;
        load_timing_blockette(q, r);
        // The texts sit in fixed-width fields of the blockette and must come back without their
        // padding.
        EXPECT_EQ(r.exception_type, "Valid");
        EXPECT_EQ(r.clock_status, "locked");
        EXPECT_EQ(r.reception_quality, 90);
    }
    {
        TCalibrationBlockette b;
        b.time = 315532801.0;
        b.duration = 10000;
        b.common.channel = "HHZ";
        b.common.coupling = "resistive";
        b.noise_type = "white";
        struct W {
            void (*store)(uint8_t*&, const TCalibrationBlockette&);
            void (*load)(const uint8_t*&, TCalibrationBlockette&);
            int type, size;
        };
        // One structure serves all four kinds; the type is not set in b, so the value read back
        // comes from the store and load pair.
        const W ws[] = {{store_step_cal_blockette, load_step_cal_blockette, 300, 60},
                        {store_sine_cal_blockette, load_sine_cal_blockette, 310, 60},
                        {store_random_cal_blockette, load_random_cal_blockette, 320, 64},
                        {store_cal_abort_blockette, load_cal_abort_blockette, 395, 16}};
        for (const W& x : ws) {
            uint8_t* p = buf;
            x.store(p, b);
            EXPECT_EQ(p - buf, x.size);
            const uint8_t* q = buf;
            TCalibrationBlockette r;
            x.load(q, r);
            EXPECT_EQ(q - buf, x.size);
            EXPECT_EQ(r.type, x.type);
            EXPECT_DOUBLE_EQ(r.time, b.time);
            // The abort blockette's 16 bytes hold its type, link and a 10-byte time, which leaves
            // no room for a channel.
            if (x.type != 395) {
                EXPECT_EQ(r.common.channel, "HHZ");
            }
        }
    }
    {
        TOpaqueBlockette b;
        b.record_number = 7;
        b.header_field_count = 1;
        b.header_fields = "GL~";
        const uint8_t data[4] = {1, 2, 3, 4};
        uint8_t* p = buf;
        store_opaque_blockette(p, b, data, 4);
        // The length varies: 15 fixed bytes, 3 of header text and 4 of data make 22, and the data
        // start after the text at 15 + 3 = 18.
        EXPECT_EQ(p - buf, 15 + 3 + 4);
        const uint8_t* q = buf;
        TOpaqueBlockette r;
        load_opaque_blockette(q, r);
        EXPECT_EQ(r.total_length, 22);
        EXPECT_EQ(r.data_offset, 18);
        EXPECT_EQ(r.record_number, 7u);
        EXPECT_EQ(r.first_header_bytes[0], 'G');
    }
}

// Channel processing details: clock quality and the data clock's reports,
// calibration status, event records with pre-event buffers, and values that
// no Steim 2 field can hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "common/byteorder.h"
#include "lib610/libblockettes.h"
#include "tests/lib610/data/mseed_check.h"

using namespace lib610;

namespace {

const double kT = 883612800.0 + 3600; // 01:00:00

// A data decoder joined to a channel station, with everything it puts out kept in vectors. A test
// adds its channels, calls ready once, then feeds a clock stamp and the blockettes of each second.
// The members point at one another, so a Rig cannot be moved.
struct Rig {
    // Owns the queues through pointers, so their addresses stay the same while the vector grows;
    // st.channels and the references from add depend on that.
    std::vector<std::unique_ptr<TLogicalChannelQueue>> owned;
    TChannelStation st;
    TDataRecordState records;
    TDataDecoder dec;
    uint32_t counters[kCounterCount] = {};
    std::vector<std::pair<int, std::string>> messages;
    std::vector<std::pair<TTimingEntry, std::string>> timing;
    std::vector<std::vector<uint8_t>> network, archive;
    std::unique_ptr<TDataWindow> window;

    Rig() {
        TDataWindowHooks h;
        h.records = &records;
        window = std::make_unique<TDataWindow>(h);
        dec.window = window.get();
        st.records.station = "XX-TEST";
        set_archive_exponent(st.records, 12);
        st.records.clock = [] { return kT; };
        st.records.record_callback = [this](TRecordDescriptor* dp) {
            TRecordDescriptor& d = *dp;
            network.emplace_back(d.data, d.data + 512);
        };
        st.records.archive_callback = [this](TRecordDescriptor* dp) {
            TRecordDescriptor& d = *dp;
            // A resume query is left unanswered and is not stored as a record.
            if (d.action != TRecordAction::resume_query)
                archive.emplace_back(d.data, d.data + d.size);
        };
        st.message = [this](int c, double, const std::string& s) { messages.push_back({c, s}); };
        dec.st = &st;
        dec.records = &records;
        dec.counters = counters;
        dec.clock.locked = 100;
        dec.clock.filter = 0;
        // Clock jumps above 15 microseconds get a timing entry; the cases in
        // JumpsMissingDataAndTimemarks lie on both sides of this.
        dec.jump_threshold_us = 15;
        dec.timing_log = [this](TTimingEntry k, const std::string& s) { timing.push_back({k, s}); };
    }
    // The code needs at least three characters. Call this before ready, which sets up the channels
    // present at that moment.
    TLogicalChannelQueue& add(const char* code, uint8_t source, uint8_t param, int32_t rate) {
        auto q = std::make_unique<TLogicalChannelQueue>();
        std::copy(code, code + 3, q->channel);
        q->number = uint8_t(st.channels.size() + 1);
        q->source = source;
        q->source_parameter = param;
        q->rate = rate;
        // Sources 0xE0 to 0xE5 are main channels 0 to 5, for example 0xE2 & 7 = 2; other sources
        // get -1.
        q->main_channel = source >= 0xE0 && source <= 0xE5 ? source & 7 : -1;
        // The plain pointer is taken before the move, after which q is empty.
        st.channels.push_back(q.get());
        owned.push_back(std::move(q));
        return *owned.back();
    }
    void ready() {
        for (TLogicalChannelQueue* q : st.channels) {
            setup_channel(st, *q);
            setup_record_stream(st.records, q->stream, 2, 1, true, 0);
            q->stream.network_mask = 2;
        }
        // Comes last, when each channel has been set up.
        build_dispatch(dec);
    }
    // A data record: its number and a clock blockette at time t.
    void clock(uint32_t n, double t, uint8_t quality = 0xC0, uint16_t minutes = 0) {
        // The stamp holds the time less the record number, and the decoder adds last_sequence
        // back, so this is set first. For n = 2 and t = kT + 1 the stored second is kT - 1.
        records.last_sequence = n;
        uint8_t b[12] = {0x98, quality};
        put_be16(b + 2, minutes);
        const double whole = std::floor(t);
        put_be32(b + 4, uint32_t(int64_t(whole) - n));
        // The fraction is rounded to microseconds. A time less than half a microsecond below a
        // whole second would give 1000000, which the decoder refuses.
        put_be32(b + 8, uint32_t(std::llround((t - whole) * 1e6)));
        handle_blockette(dec, b[0], b[1], minutes, b, 12);
    }
    // An empty text accepts any message with the code.
    bool has(int code, const std::string& text = "") {
        for (auto& m : messages)
            if (m.first == code && (text.empty() || m.second == text)) return true;
        return false;
    }
};

} // namespace

TEST(DataClock, ClockQuality) {
    TClockParams c;
    c.degradation = 10;
    c.highest = 90;
    c.lowest = 30;
    c.locked = 100;
    c.tracking = 80;
    c.holding = 70;
    c.off = 10;
    c.never = 5;
    struct Case {
        uint8_t p;
        uint16_t w;
        uint16_t q;
    };
    // For 0x01 the quality falls by one for each 10 minutes: 90 - 30 / 10 = 87, and after 1000
    // minutes it stops at the lowest, 30. The other status bytes take a fixed value, whatever the
    // minutes: 0xC0 gives locked even with 5000.
    const Case cases[] = {{0x01, 30, 87}, {0x01, 1000, 30}, {0xC0, 5000, 100}, {0x80, 0, 80},
                          {0x42, 0, 70},  {0x02, 0, 10},    {0x00, 0, 5}};
    for (const Case& k : cases)
        EXPECT_EQ(clock_quality(c, k.p, k.w), k.q) << int(k.p) << " " << k.w;
    // With a degradation of 0 there is nothing to divide by, and the quality stays at the highest.
    c.degradation = 0;
    EXPECT_EQ(clock_quality(c, 0x01, 1000), 90);
}

TEST(DataClock, JumpsMissingDataAndTimemarks) {
    struct Case {
        double step;
        bool message;
        std::string text;
        bool timing_entry;
    };
    // A step of 4 microseconds is passed over. One of 10 is reported but stays under the threshold
    // of 15 for a timing entry, and one of 20 gets both. A step of 3 s is 2 s more than due.
    const Case cases[] = {{1.000004, false, "", false},
                          {1.00002, true, "20 usec", true},
                          {1.00001, true, "10 usec", false},
                          {3.0, true, " 2.000000 seconds", true}};
    for (const Case& c : cases) {
        Rig r;
        r.ready();
        r.clock(1, kT);
        // Drops the entries made by the first stamp, so those left come from the step.
        r.timing.clear();
        r.clock(2, kT + c.step);
        EXPECT_EQ(r.has(310), c.message) << c.step;
        if (c.message) {
            EXPECT_TRUE(r.has(310, c.text)) << c.text;
        }
        bool unexpected = false;
        for (auto& e : r.timing)
            unexpected = unexpected || e.first == TTimingEntry::unexpected;
        EXPECT_EQ(unexpected, c.timing_entry) << c.step;
        // Counter 12 goes up by the 2 seconds missing in the last case and not for jumps of
        // microseconds.
        EXPECT_EQ(r.counters[12], c.step > 2 ? 2u : 0u);
    }
    Rig r;
    r.ready();
    // Three stamps from one second before midnight to one after must give one daily entry, not one
    // for each stamp near it.
    const double midnight = 883612800.0 + 86400;
    r.clock(1, midnight - 1);
    r.clock(2, midnight);
    r.clock(3, midnight + 1);
    int daily = 0;
    for (auto& e : r.timing)
        daily += e.first == TTimingEntry::daily;
    EXPECT_EQ(daily, 1);
}

// Clock blockettes that cannot be right are refused with message 313 and
// clear the record time as a lost stamp would; the clock phase queue takes
// nothing from them. Each case is the smallest input that once went wrong.
TEST(DataClock, ImpossibleStampsRefused) {
    struct Case {
        const char* what;
        uint32_t n, offset, usec;
        const char* text;
    };
    // The second due after the first stamp. Offsets of at - 2 with record number 2 add up to it,
    // so in the first two cases the microseconds alone are wrong.
    const uint32_t at = uint32_t(kT) + 1;
    // The third time shows that the sum needs 64 bits: 4294967280 + 2147483647 = 6442450927. In
    // the last case the offset is read as signed: -100 + 2 = -98.
    const Case cases[] = {
        {"microseconds of 2^31", 2, at - 2, 0x80000000u, "98, microseconds 2147483648"},
        {"microseconds of a whole second", 2, at - 2, 1000000, "98, microseconds 1000000"},
        {"time beyond 2^32 s", 0xFFFFFFF0u, 0x7FFFFFFFu, 0, "98, time 6442450927.000000"},
        {"time before 2000", 2, uint32_t(-100), 0, "98, time -98.000000"},
    };
    for (const Case& c : cases) {
        Rig r;
        TLogicalChannelQueue& phase = r.add("LCP", 0x98, 1, 1);
        r.ready();
        r.clock(1, kT + 0.25);
        // The fields are set by hand, because the clock helper works them out from a real time and
        // could not make these.
        r.records.last_sequence = c.n;
        uint8_t b[12] = {0x98, 0xC0};
        put_be32(b + 4, c.offset);
        put_be32(b + 8, c.usec);
        handle_blockette(r.dec, 0x98, 0xC0, 0, b, 12);
        EXPECT_TRUE(r.has(313, c.text)) << c.what;
        EXPECT_EQ(r.records.record_time, 0) << c.what;
        EXPECT_EQ(r.st.data_time, 0) << c.what;
        // A good stamp after the refused one must be taken again as usual.
        r.clock(3, kT + 1.5);
        flush_all_lcqs(r.st);
        std::vector<uint8_t> all;
        for (auto& rec : r.network)
            all.insert(all.end(), rec.begin(), rec.end());
        // The phase is the fraction of the second in microseconds, and from half a second on it
        // counts back from the next: 0.25 gives 250000, 0.5 gives -500000. A sample from the
        // refused stamp would make three.
        EXPECT_EQ(mseed_read_all(all, 512).samples, (std::vector<int32_t>{250000, -500000}))
            << c.what;
        (void)phase;
    }
}

TEST(DataBlockettes, CalibrationWordMarksChannels) {
    Rig r;
    for (int ch = 0; ch < 6; ++ch)
        r.add("HHZ", uint8_t(0xE0 + ch), 5, 100);
    r.ready();
    uint8_t b[4] = {0xA8, 0, 0x00, 0x04};
    handle_blockette(r.dec, 0xA8, 0, 0x0004, b, 4);
    // The word 4 marks channels 1 and 2; the other four must stay unmarked.
    for (int ch = 0; ch < 6; ++ch)
        EXPECT_EQ(r.st.channels[size_t(ch)]->calibration_status, ch == 1 || ch == 2) << ch;
}

// The source picks the blockette type and the parameter picks the value within it, each type
// having its own layout.
TEST(DataBlockettes, SingleValuesPickedBySourceParameter) {
    Rig r;
    TLogicalChannelQueue& a = r.add("VEA", 0x88, 0, 1);
    TLogicalChannelQueue& b = r.add("VEB", 0xA0, 1, 1);
    TLogicalChannelQueue& c = r.add("VEC", 0xD1, 2, 1);
    r.ready();
    for (uint32_t n = 1; n <= 3; ++n) {
        r.clock(n, kT + n);
        uint8_t k88[4] = {0x88, 0, 0x12, 0x34};
        handle_blockette(r.dec, 0x88, 0, 0x1234, k88, 4);
        // Parameter 1 takes the byte 0xFE, which is -2 as a signed byte.
        uint8_t ka0[4] = {0xA0, 0x05, 0xFE, 0x01};
        handle_blockette(r.dec, 0xA0, 0x05, 0xFE01, ka0, 4);
        uint8_t kd1[8] = {0xD1, 0x20, 0, 1, 0, 2, 0xFF, 0xFF}; // third word sign-extended
        handle_blockette(r.dec, 0xD1, 0x20, 1, kd1, 8);
    }
    flush_all_lcqs(r.st);
    std::map<std::string, std::vector<int32_t>> got;
    // Bytes 15 to 17 of the header are the channel code, which sorts the mixed records by channel.
    // Three samples fit one record, so no key is written twice.
    for (auto& rec : r.network)
        got[std::string(reinterpret_cast<char*>(rec.data() + 15), 3)] =
            mseed_read(rec.data(), 512).samples;
    EXPECT_EQ(got["VEA"], std::vector<int32_t>(3, 0x1234));
    EXPECT_EQ(got["VEB"], std::vector<int32_t>(3, -2));
    EXPECT_EQ(got["VEC"], std::vector<int32_t>(3, -1));
    (void)a, (void)b, (void)c;
}

TEST(ChannelRecords, EventRecordsWithPreEventBuffers) {
    Rig r;
    TLogicalChannelQueue& q = r.add("HHZ", 0x88, 0, 1);
    // Two finished records are held back, so that an event can also send what came just before it.
    q.pre_event_count = 2;
    q.max_frames = 1;
    q.options = 1;
    q.always_destinations = kToArchive;
    q.event_destinations = kToNetServ;
    bool on = false;
    // The lambda reads on by reference, so the test starts and ends the event by changing the
    // variable.
    q.control = [&](TLogicalChannelQueue&) { return on; };
    r.ready();
    std::vector<uint8_t> flags;
    auto run_until_records = [&](size_t want) {
        // The count goes on from call to call, so the stamps stay one second apart and no gap ends
        // a record early.
        static uint32_t n = 0;
        while (q.record_counter < want) {
            ++n;
            r.clock(n, kT + n);
            // Wide values so that a one-frame record fills after a few seconds.
            uint8_t v[4] = {0x88, 0, uint8_t(n * 37), uint8_t(n * 101)};
            handle_blockette(r.dec, 0x88, 0, be16(v + 2), v, 4);
        }
    };
    run_until_records(2); // two records, not sent
    EXPECT_TRUE(r.network.empty());
    on = true;
    run_until_records(3); // the event starts: both older records and this one go
    ASSERT_EQ(r.network.size(), 3u);
    run_until_records(4);
    on = false;
    // The fifth record was begun during the event and is finished after it, so it is still sent,
    // marked as the last.
    run_until_records(5);
    ASSERT_EQ(r.network.size(), 5u);
    for (auto& rec : r.network)
        flags.push_back(rec[36]);
    // In byte 36, 0x40 means an event in progress, 0x04 its beginning and 0x08 its end. The
    // beginning is set on the oldest record held back, not on the one during which the event
    // started.
    EXPECT_EQ(flags, (std::vector<uint8_t>{0x44, 0x40, 0x40, 0x40, 0x48}));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r.network[i].data()), 6),
                  "00000" + std::to_string(i + 1));
}

TEST(ChannelRecords, UncompressibleValuesStartANewRecord) {
    Rig r;
    TLogicalChannelQueue& q = r.add("HHZ", 0xE0, 0, 1);
    r.ready();
    // From 5 to 2000000000 the difference is far beyond the 30 bits of the widest Steim 2 field,
    // and from 2000000003 to -2000000000 it does not even fit 32 bits. The step back to 7 is too
    // wide as well.
    const int32_t vals[] = {0, 5, 2000000000, 2000000003, -2000000000, 7, 8, 9, 10, 11, 12, 13};
    uint32_t n = 0;
    for (int32_t v : vals) {
        ++n;
        r.clock(n, kT + n);
        uint8_t b[8] = {0xE0, 0, 0, 0};
        put_be32(b + 4, uint32_t(v));
        handle_blockette(r.dec, 0xE0, 0, 0, b, 8);
    }
    flush_all_lcqs(r.st);
    EXPECT_TRUE(r.has(518, q.name));
    std::vector<uint8_t> all;
    for (auto& rec : r.network)
        all.insert(all.end(), rec.begin(), rec.end());
    TMseedRecord m = mseed_read_all(all, 512);
    EXPECT_EQ(m.log, "");
    // A record stores its first value in full, so starting a new one carries each wide step
    // without loss.
    EXPECT_EQ(m.samples, std::vector<int32_t>(std::begin(vals), std::end(vals)));
    EXPECT_GE(r.network.size(), 3u);
}

// The start is the reference time less the filter delay and less time_index - 1 sample intervals.
// Index 41 at 40 samples per second goes back 40 / 40 = 1 s. A negative rate gives seconds per
// sample, so index 3 at -10 goes back 2 x 10 = 20 s.
TEST(ChannelRecords, RecordStartUsesTheTimeReferenceAndFilterDelay) {
    TLogicalChannelQueue q;
    q.rate = 40;
    q.filter_delay = 0.05;
    q.record_time = 1000.0;
    q.time_index = 1;
    EXPECT_DOUBLE_EQ(record_start_time(q), 1000.0 - 0.05);
    q.time_index = 41;
    EXPECT_DOUBLE_EQ(record_start_time(q), 1000.0 - 0.05 - 1.0);
    q.rate = -10;
    q.time_index = 3;
    EXPECT_DOUBLE_EQ(record_start_time(q), 1000.0 - 0.05 - 20.0);
}

TEST(ChannelRecords, ANewFilterDelayFinishesTheRecordAndMovesLaterTimes) {
    Rig r;
    TLogicalChannelQueue& q = r.add("HHZ", 0xE0, 0, 1);
    r.ready();
    auto feed = [&](uint32_t n, int32_t v) {
        r.clock(n, kT + n);
        uint8_t b[8] = {0xE0, 0, 0, 0};
        put_be32(b + 4, uint32_t(v));
        handle_blockette(r.dec, 0xE0, 0, 0, b, 8);
    };
    for (uint32_t n = 1; n <= 5; ++n)
        feed(n, int32_t(n * 10));
    EXPECT_TRUE(r.network.empty());
    // A record has one start time for all its samples, so those gathered so far must leave before
    // the delay changes.
    change_filter_delay(r.st, q, 0.25);
    // The samples timed with the old delay went out in a record of their own.
    ASSERT_EQ(r.network.size(), 1u);
    TMseedRecord before = mseed_read_all(r.network[0], 512);
    EXPECT_EQ(before.samples, (std::vector<int32_t>{10, 20, 30, 40, 50}));
    EXPECT_DOUBLE_EQ(q.filter_delay, 0.25);
    for (uint32_t n = 6; n <= 8; ++n)
        feed(n, int32_t(n * 10));
    flush_all_lcqs(r.st);
    ASSERT_EQ(r.network.size(), 2u);
    TMseedRecord after = mseed_read_all(r.network[1], 512);
    EXPECT_EQ(after.log, "");
    EXPECT_EQ(after.samples, (std::vector<int32_t>{60, 70, 80}));
    // Sample 6 comes 5 s after sample 1, and the longer delay moves its record 0.25 s back.
    EXPECT_NEAR(after.start - before.start, 5.0 - 0.25, 1e-4);

    // A decimated channel's delay includes its source's, down the chain.
    TLogicalChannelQueue source, decimated, twice;
    source.rate = 100;
    decimated.rate = 10;
    twice.rate = 1;
    link_decimation(source, decimated, nullptr);
    link_decimation(decimated, twice, nullptr);
    // These totals already include the source's delay, so its change is added and does not replace
    // them: 0.4 + 0.1 = 0.5, and 0.9 + 0.1 = 1.0 one step further down.
    decimated.filter_delay = 0.4;
    twice.filter_delay = 0.9;
    change_filter_delay(r.st, source, 0.1);
    EXPECT_DOUBLE_EQ(decimated.filter_delay, 0.5);
    EXPECT_DOUBLE_EQ(twice.filter_delay, 1.0);
}

TEST(ChannelRecords, TimeDiscontinuityFlushes) {
    Rig r;
    r.st.message_options = 0x08;
    TLogicalChannelQueue& q = r.add("LHZ", 0xE0, 0, 1);
    r.ready();
    auto value = [&](uint32_t n, double t) {
        r.clock(n, t);
        uint8_t b[8] = {0xE0, 0, 0, 0, 0, 0, 0, uint8_t(n)};
        handle_blockette(r.dec, 0xE0, 0, 0, b, 8);
    };
    value(1, kT);
    value(2, kT + 1);
    // The sample was due after 1 s, so the message gives the 0.6 s in excess.
    value(3, kT + 2.6); // 1.6 s after the one before
    EXPECT_TRUE(r.has(520, q.name + " 0.600000"));
    // The two samples before the gap are sent at once; joined to the third they would give it the
    // wrong time.
    ASSERT_EQ(r.network.size(), 1u);
    flush_all_lcqs(r.st);
    ASSERT_EQ(r.network.size(), 2u);
    // The new record starts at the time of its own stamp, not at the time reckoned on from the old
    // one.
    EXPECT_NEAR(mseed_read(r.network[1].data(), 512).start, kT + 2.6, 1e-6);
}

TEST(DataBlockettes, SampleWithItsOwnRate) {
    Rig r;
    // The rate is 0 at first and is taken from the blockette.
    TLogicalChannelQueue& q = r.add("VKI", 0x90, 0, 0);
    r.ready();
    // One sample every 5 s, filter delay 4 x 5 ms.
    for (uint32_t n = 1; n <= 4; ++n) {
        r.clock(n, kT + 5 * n);
        // The second byte is the interval in seconds and the next two are the delay count; the
        // value follows from byte 4.
        uint8_t b[8] = {0x90, 5, 0, 4};
        put_be32(b + 4, 1000 + n);
        handle_blockette(r.dec, 0x90, 5, 4, b, 8);
    }
    // Intervals in whole seconds are kept as a negative rate, here 5 s per sample.
    EXPECT_EQ(q.rate, -5);
    EXPECT_DOUBLE_EQ(q.filter_delay, 0.02);
    EXPECT_DOUBLE_EQ(q.expected_interval, 5);
    flush_all_lcqs(r.st);
    ASSERT_EQ(r.network.size(), 1u);
    TMseedRecord m = mseed_read(r.network[0].data(), 512);
    EXPECT_EQ(m.log, "");
    EXPECT_EQ(m.samples, (std::vector<int32_t>{1001, 1002, 1003, 1004}));
    // The delay from the blockette already counts for the first sample, at kT + 5.
    EXPECT_NEAR(m.start, kT + 5 - 0.02, 1e-6);
}

// The auxiliary channel processor's record (special kind 5): each queue of
// source 253 takes the value its parameter selects.
TEST(ChannelValues, AuxiliaryChannelProcessorRecord) {
    Rig r;
    struct Case {
        uint8_t parameter;
        int32_t want;
    };
    // Parameters up to 9 read the processor's own block, 16 and 26 the block of the first device.
    // The negative values show that inputs and temperature are signed.
    const Case cases[] = {{0, -5}, {5, 120}, {6, 101325}, {7, -35},
                          {8, 62}, {9, 44},  {16, 270},   {26, 3300}};
    std::vector<TLogicalChannelQueue*> queues;
    for (const Case& c : cases) {
        char name[4] = {'A', char('A' + queues.size()), 'X', 0};
        queues.push_back(&r.add(name, 0xFD, c.parameter, 1));
    }
    r.ready();
    // A head of 4 bytes, a processor block of 28 and one device block of 28. The total also goes
    // into bytes 2 and 3.
    std::vector<uint8_t> b(4 + 28 + 28, 0);
    b[0] = 0xFD;
    b[1] = 2; // processor 2
    put_be16(b.data() + 2, uint16_t(b.size()));
    uint8_t* body = b.data() + 4;
    put_be16(body + 4, uint16_t(-5));   // analog input 1
    put_be16(body + 14, 120);           // supply voltage
    put_be16(body + 16, 44);            // current
    put_be16(body + 18, uint16_t(-35)); // temperature
    // Must agree with the device blocks that follow, here one.
    body[22] = 1;                       // one device
    body[23] = 62;                      // humidity
    put_be32(body + 24, 101325);        // pressure
    put_be16(body + 28 + 4, 270);       // the device's wind direction
    put_be16(body + 28 + 24, 3300);     // and its reference voltage
    // The stamp comes first, so that the values have a time.
    r.clock(1, kT);
    handle_blockette(r.dec, b[0], b[1], uint16_t(b.size()), b.data(), b.size());
    // One value does not fill a record, so it is read from the queue itself without a flush.
    for (size_t i = 0; i < queues.size(); ++i)
        EXPECT_EQ(queues[i]->samples[0], cases[i].want) << int(cases[i].parameter);
    // A processor number above 31 is no such record.
    b[1] = 32;
    // The refusal shows in two ways: the call returns false, and message 312 names the record.
    EXPECT_FALSE(handle_blockette(r.dec, b[0], b[1], uint16_t(b.size()), b.data(), b.size()));
    EXPECT_TRUE(r.has(312, "ACP"));
}

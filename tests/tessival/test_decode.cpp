// The decoder's record checks, gap and overlap handling and messages, on
// hand-built records.
#include <gtest/gtest.h>

#include <random>

#include "tessival/data/decompress.h"
#include "tests/tessival/craft.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace tesstest;

namespace {

using Lines = std::vector<std::string>;

// 2024-03-07 05:00:00 since 2000.
const double kT0 = 24.0 * 365 * 86400 + 6 * 86400 + 66 * 86400 + 5 * 3600;

// One row of the message test: the records are decoded in order into one fresh trace, and messages
// holds the lines expected from them together, without the line about the missing external time
// reference.
struct TRecordCase {
    const char* name;
    std::vector<std::vector<uint8_t>> records;
    Lines messages;
    bool show_record_times = false;
    bool show_picks = false;
};

// A record header starting at the given time. A count in nsamp goes into the header whatever the
// samples are, which is how the cases below make a header that claims 25 or 15 samples for a
// record of 20.
TCraft at(double start, int nsamp = -1) {
    TCraft c;
    c.start = start;
    c.nsamp = nsamp;
    return c;
}

std::vector<TRecordCase> record_cases() {
    std::vector<TRecordCase> v;
    // At 1 Hz, a covers the 20 seconds from its start with 100 to 119, and b carries on with 120
    // to 139. The third argument of craft_record is the sample that b's first difference is taken
    // from: with 119 that difference is 1 and the records join.
    const auto a = ramp(100, 20), b = ramp(120, 20);
    v.push_back(
        {"contiguous records", {craft_record(at(kT0), a), craft_record(at(kT0 + 20), b, 119)}, {}});
    {
        TCraft c = at(kT0);
        c.xn_delta = 5;
        v.push_back({"XN differs", {craft_record(c, a)}, {"Decompression discrepancy"}});
    }
    // The first difference is 120 - 50 = 70, which from the last sample 119 leads to 189 instead
    // of b's stated start of 120.
    v.push_back({"second record does not follow",
                 {craft_record(at(kT0), a), craft_record(at(kT0 + 20), b, 50)},
                 {"***** Data expansion discrepancy *****"}});
    // Writers that do not carry the last sample across records store a first
    // difference of 0: the record starts at X0 without a word.
    v.push_back(
        {"first difference 0", {craft_record(at(kT0), a), craft_record(at(kT0 + 20), b, 120)}, {}});
    // The first record ends at kT0 + 20 and the next starts at kT0 + 30. After a break in time the
    // samples need not join, so the wrong first difference is not reported on top of the gap.
    v.push_back({"silent after a detected gap",
                 {craft_record(at(kT0), a), craft_record(at(kT0 + 30), b, 50)},
                 {"Possible Gap detected of 10.000 seconds"}});
    {
        TCraft c = at(kT0 + 20);
        c.activity = 0x04;
        v.push_back({"silent when the record begins an event",
                     {craft_record(at(kT0), a), craft_record(c, b, 50)},
                     {}});
    }
    v.push_back({"header claims more samples",
                 {craft_record(at(kT0, 25), a)},
                 {"Number of samples does not agree with header"}});
    v.push_back({"header claims fewer samples", {craft_record(at(kT0, 15), a)}, {}});
    // The block's end time follows the header's count of 15, not the 20 samples in the frames. The
    // clipping line appears here but not in the case before, which differs in the record-times
    // switch alone.
    v.push_back({"header claims fewer, with record times",
                 {craft_record(at(kT0, 15), a)},
                 {"Data block 000001 from 2024-03-07 05:00:00.000000 to 2024-03-07 05:00:15.000000",
                  "clipping bogus trailing samples"},
                 true});
    {
        // The gap is worked out at the new rate: the 20 samples already read last 10 s at 2 Hz, so
        // the record at kT0 + 20 seems to come 10 s late although it follows directly.
        TCraft c = at(kT0 + 20);
        c.factor = 2;
        v.push_back({"rate change",
                     {craft_record(at(kT0), a), craft_record(c, b, 119)},
                     {"Sample rate changed from 1.000Hz to 2.000Hz.",
                      "Possible Gap detected of 10.000 seconds"}});
    }
    // This case and the next bracket the tolerance for a record of one second: 0.001 s late
    // passes, 0.003 s late is reported.
    v.push_back({"gap of 0.001 s after a 1-s record",
                 {craft_record(at(kT0), {1}), craft_record(at(kT0 + 1.001), {2}, 1)},
                 {}});
    v.push_back({"gap of 0.003 s after a 1-s record",
                 {craft_record(at(kT0), {1}), craft_record(at(kT0 + 1.003), {2}, 1)},
                 {"Possible Gap detected of 0.003 seconds"}});
    // One sample of overlap passes without a line, whereas the 20 s step back in the digitizer
    // case below is reported as a negative gap.
    v.push_back({"a second early is silent",
                 {craft_record(at(kT0), a), craft_record(at(kT0 + 19), b, 119)},
                 {}});
    {
        // The same 10 s break as above, but a record that begins an event turns the line into one
        // about a gap between events.
        TCraft c = at(kT0 + 30);
        c.activity = 0x04;
        v.push_back({"gap between events",
                     {craft_record(at(kT0), a), craft_record(c, b, 119)},
                     {"Gap between events of 10.000 seconds"}});
    }
    {
        // Both records carry the same flags and the same start. The second therefore lies 20 s
        // before the expected time, and it repeats the re-synchronization line but not the
        // calibration error.
        TCraft c = at(kT0);
        c.quality = 0x01 | 0x10;
        v.push_back(
            {"digitizer flags",
             {craft_record(c, a), craft_record(c, a)},
             {"Digitizer Calibration Error", "Digitizer re-synchronization caused data loss",
              "Possible Gap detected of -20.000 seconds",
              "Digitizer re-synchronization caused data loss"}});
    }
    {
        // The lines tell of changes, not states: both detectors turn on with the first record and
        // off with the second, whose activity byte is 0. The same pair is used again below with
        // picks hidden, where nothing is logged.
        TCraft on = at(kT0), off = at(kT0 + 20);
        on.activity = 0x40 | 0x01;
        v.push_back({"event and calibration changes with picks shown",
                     {craft_record(on, a), craft_record(off, b, 119)},
                     {"...event detector on in record starting at 2024-03-07 05:00:00",
                      "...calibration status on in record starting at 2024-03-07 05:00:00",
                      "...event detector off in record starting at 2024-03-07 05:00:20",
                      "...calibration status off in record starting at 2024-03-07 05:00:20"},
                     false,
                     true});
        v.push_back(
            {"event changes without picks", {craft_record(on, a), craft_record(off, b, 119)}, {}});
    }
    {
        TCraft c = at(kT0);
        c.b1001 = true;
        c.frame_count = 8; // a 512-byte record has frames 1 to 7
        v.push_back({"too many frames",
                     {craft_record(c, a)},
                     {"Invalid Number of frames in Record, ignored"}});
    }
    {
        TCraft c = at(kT0);
        c.encoding = 12;
        v.push_back(
            {"unknown encoding",
             {craft_record(c, {5})},
             {"Data block 000001 from 2024-03-07 05:00:00.000000 to 2024-03-07 05:00:01.000000",
              "invalid encoding format - assuming level 1"},
             true});
    }
    return v;
}

TEST(DecodeRecord, MessagesOfCraftedRecords) {
    for (const TRecordCase& c : record_cases()) {
        // A new fixture for each case, because the decoder carries its expected time, last sample
        // and flags from record to record.
        TTraceFixture fx;
        fx.g.show_record_times = c.show_record_times;
        fx.sel.show_picks = c.show_picks;
        fx.decode(c.records);
        EXPECT_EQ(fx.messages(), c.messages) << c.name;
    }
}

TEST(DecodeRecord, SamplesStartAtX0AfterADiscrepancy) {
    // The second record's first difference is 120 - 50 = 70 or 120 - 120 = 0. Either way the
    // samples must come out as 100 to 139, since the record's own start value is used in place of
    // the difference.
    for (int32_t prev_last : {50, 120}) { // a wrong first difference, and one of 0
        TTraceFixture fx;
        fx.decode({craft_record(at(kT0), ramp(100, 20)),
                   craft_record(at(kT0 + 20), ramp(120, 20), prev_last)});
        EXPECT_EQ(fx.g.decoder.running_count, 40);
        // The trace is closed before values() is read, because values() runs up to the trace's
        // sample_count.
        finish_trace(fx.g);
        EXPECT_EQ(fx.values(), ramp(100, 40)) << prev_last;
        EXPECT_EQ(fx.g.abort_flag, false);
    }
}

// Counterpart of the message case: besides logging the change, a second record at 2 Hz after one
// at 1 Hz must set the abort flag.
TEST(DecodeRecord, RateChangeCancels) {
    TTraceFixture fx;
    TCraft c = at(kT0 + 20);
    c.factor = 2;
    fx.decode({craft_record(at(kT0), ramp(0, 20)), craft_record(c, ramp(20, 20), 19)});
    EXPECT_TRUE(fx.g.abort_flag);
}

// The trace's storage is not cleared when it grows: whatever it held before
// (here a pattern of plain values, or of gap words) must never show through
// the samples or the gap fill.
TEST(DecodeRecord, GapOfNSamplesGivesNGapWordsAndOneMark) {
    // The stale word 0x0ABCDEF1 has bits 29 to 31 clear, so it would pass for an ordinary sample
    // if it showed through. The gap-word pattern catches the opposite mistake, a sample left
    // unwritten that reads as a gap.
    const struct {
        const char* storage;
        size_t words;
        uint32_t stale;
    } storages[] = {{"fresh", 0, 0},
                    {"a block that held values", size_t(3) << 20, 0x0ABCDEF1u},
                    {"a block that held gap words", size_t(3) << 20, kGapWord}};
    for (const auto& st : storages)
        for (int n : {1, 7, 1500}) {
            SCOPED_TRACE(st.storage);
            TTraceFixture fx;
            if (st.words) {
                fx.trace->samples.assign(st.words, st.stale);
                fx.trace->samples.resize(0); // the storage stays, as after an earlier reading
            }
            fx.decode({craft_record(at(kT0), ramp(0, 20)),
                       craft_record(at(kT0 + 20 + n), ramp(20, 20), 19)});
            finish_trace(fx.g);
            std::vector<int32_t> want = ramp(0, 20);
            // values() turns a gap word into INT32_MIN, so the expected run is 0 to 19, n such
            // entries, then 20 to 39.
            want.insert(want.end(), size_t(n), INT32_MIN);
            const auto tail = ramp(20, 20);
            want.insert(want.end(), tail.begin(), tail.end());
            EXPECT_EQ(fx.values(), want) << n;
            ASSERT_EQ(fx.trace->marks.size(), 1u) << n;
            EXPECT_EQ(fx.trace->marks[0].kind, TMarkKind::Gap);
            // The mark carries the time at which data resume, not the time at which they stop.
            EXPECT_DOUBLE_EQ(fx.trace->marks[0].time, kT0 + 20 + n);
            // Points counts decoded samples only: 20 + 20, whatever the length of the gap.
            EXPECT_EQ(fx.trace->points, 40);
        }
}

// The trace's storage through each way it grows (within the heap, from the
// heap to a mapping of its own, a mapping extended or moved) keeps the words
// written so far; resize() fills only the new words; copies are deep and
// moves leave the source empty.
TEST(SampleBuffer, EveryGrowthKeepsTheWordsWritten) {
    // From the second step on, each start equals the size the step before ended with, so the
    // buffer grows in one chain from 10 to 9000000 words.
    const struct {
        size_t from, to;
    } steps[] = {{10, 1000}, {1000, 300000}, {300000, 5000000}, {5000000, 9000000}};
    TSampleBuffer b;
    size_t written = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.from) + " to " + std::to_string(s.to));
        b.resize_unwritten(s.from);
        // Fills just the words added since the last check. The multiplier is odd, so two different
        // indexes below 2^32 give different words, and a word moved to the wrong place is noticed.
        for (size_t k = written; k < s.from; ++k)
            b[k] = uint32_t(k * 2654435761u);
        written = s.from;
        b.resize_unwritten(s.to);
        ASSERT_EQ(b.size(), s.to);
        ASSERT_GE(b.capacity(), s.to);
        // Mismatches are counted and checked once, instead of running millions of separate
        // expectations.
        size_t bad = 0;
        for (size_t k = 0; k < written; ++k)
            bad += b[k] != uint32_t(k * 2654435761u);
        EXPECT_EQ(bad, 0u);
    }

    TSampleBuffer copy = b;
    // Three words more than the 9000000 copied: those three must be 7 and the last copied word
    // must still match the source.
    copy.resize(9000003, 7);
    EXPECT_EQ(copy[8999999], b[8999999]);
    EXPECT_EQ(std::vector<uint32_t>(copy.end() - 3, copy.end()), std::vector<uint32_t>(3, 7));
    // b[0] was written as 0 * 2654435761 = 0, so it would read 1 only if the two buffers shared
    // storage.
    copy[0] = 1;
    EXPECT_NE(b[0], 1u);

    TSampleBuffer moved = std::move(b);
    EXPECT_TRUE(b.empty()); // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(moved.size(), 9000000u);
    EXPECT_EQ(moved[123456], uint32_t(123456 * 2654435761u));
    // Release drops the storage itself, hence the null data pointer, where resize(0) would leave
    // the capacity in place.
    moved.release();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.data(), nullptr);
}

// Gap fills stay within what the trace may hold: a record stamped far beyond
// the trace's hours is passed over with a line instead of filling the years
// between, and a changed rate ends the reading before its record is touched.
// The smallest inputs: two records, the second a century later at 0.01 Hz.
TEST(DecodeRecord, GapFillBoundedByTheTracesHours) {
    // A hundred years of 365 days plus 24 leap days, 2100 not being a leap year.
    const double century = 36524.0 * 86400; // 2024-03-07 to 2124-03-07
    struct Case {
        const char* what;
        int16_t second_factor;
        Lines messages;
        bool cancelled;
    };
    // A factor of -100 means 100 s per sample, so one sample moves the expected time on by 100 s:
    // 3155673600 - 100 = 3155673500 s of gap. With -200 the first sample is taken to last 200 s,
    // which gives 3155673400.
    const Case cases[] = {
        {"same rate",
         -100,
         {"Possible Gap detected of 3155673500.000 seconds",
          "Record at 2124-03-07 05:00:00.000000 lies outside the selected hours, ignored"},
         false},
        {"rate changes",
         -200,
         {"Sample rate changed from 0.010Hz to 0.005Hz.",
          "Possible Gap detected of 3155673400.000 seconds"},
         true},
    };
    for (const Case& c : cases) {
        TTraceFixture fx;
        TCraft first = at(kT0), second = at(kT0 + century);
        first.factor = -100;
        second.factor = c.second_factor;
        fx.decode({craft_record(first, {7}), craft_record(second, {8}, 7)});
        EXPECT_EQ(fx.messages(), c.messages) << c.what;
        EXPECT_EQ(fx.g.abort_flag, c.cancelled) << c.what;
        // Just the first record's sample is counted: neither gap words nor the second record's 8
        // may have been added.
        EXPECT_EQ(fx.g.decoder.running_count, 1) << c.what;
        EXPECT_TRUE(fx.trace->marks.empty()) << c.what;
        // Filling the gap at 100 s per sample would have taken 31556735 words, far above this
        // limit.
        EXPECT_LE(fx.trace->capacity(), 1048576) << c.what;
    }
}

TEST(DecodeRecord, Overlaps) {
    // A record the trace already covers is skipped whole.
    TTraceFixture covered;
    // The second record runs from second 5 to second 15, inside the 20 seconds already held.
    covered.decode({craft_record(at(kT0), ramp(0, 20)), craft_record(at(kT0 + 5), ramp(5, 10), 4)});
    finish_trace(covered.g);
    EXPECT_EQ(covered.values(), ramp(0, 20));
    EXPECT_TRUE(covered.trace->marks.empty());

    // One that reaches beyond takes the overlapped samples back.
    TTraceFixture partial;
    // The second record starts at second 15, so the last 5 samples are dropped and its 20 are
    // added: 20 - 5 + 20 = 35, with one mark for the place.
    partial.decode(
        {craft_record(at(kT0), ramp(0, 20)), craft_record(at(kT0 + 15), ramp(15, 20), 14)});
    finish_trace(partial.g);
    EXPECT_EQ(partial.values(), ramp(0, 35));
    ASSERT_EQ(partial.trace->marks.size(), 1u);
    EXPECT_EQ(partial.trace->marks[0].kind, TMarkKind::Overlap);
}

TEST(DecodeRecord, SampleWordMarkers) {
    // One marker applies to a sample, by rank: questionable timing (quality 0x80) wins over
    // calibration, and calibration wins over an event. The last two rows set several flags
    // together to check this.
    struct {
        uint8_t activity, quality;
        uint32_t marker;
    } cases[] = {{0, 0, 0},
                 {0x40, 0, 0x40000000u}, // event: bit 30 alone
                 {0x01, 0, 0x60000000u}, // calibration: bits 29 and 30
                 {0x41, 0, 0x60000000u},
                 {0x41, 0x80, 0x20000000u}}; // questionable timing: bit 29 alone
    for (const auto& c : cases) {
        TTraceFixture fx;
        TCraft r = at(kT0);
        r.activity = c.activity;
        r.quality = c.quality;
        fx.decode({craft_record(r, {-3, 4})});
        finish_trace(fx.g);
        ASSERT_EQ(fx.trace->sample_count, 2);
        // The mask clears the upper bits of -3, which in two's complement are all ones, so that
        // the marker can be put there. The next line checks that the sign comes back when the
        // value is read.
        EXPECT_EQ(fx.trace->samples[0], (uint32_t(-3) & kValueMask) | c.marker);
        EXPECT_EQ(sample_value(fx.trace->samples[0]), -3);
        EXPECT_EQ(fx.trace->samples[1], 4u | c.marker);
    }
}

TEST(DecodeRecord, InaccurateTimingIsReportedTenTimes) {
    TTraceFixture fx;
    std::vector<std::vector<uint8_t>> recs;
    for (int k = 0; k < 12; ++k) {
        // One-sample records a second apart, each joined to the one before by k - 1, so timing is
        // the only thing to report. Records 0 to 9 give a line each, record 10 the closing line,
        // and record 11 nothing.
        TCraft c = at(kT0 + k);
        c.quality = 0x80;
        recs.push_back(craft_record(c, {k}, k - 1));
    }
    fx.decode(recs);
    Lines want(10, "Data timed inaccurately");
    want.push_back("Data timed inaccurately message defeated for rest of file");
    EXPECT_EQ(fx.messages(), want);
}

TEST(DecodeRecord, EventAndCalibrationMarksFromBlockettes) {
    TCraft c = at(kT0);
    auto r = craft_record(c, ramp(0, 20));
    // Chain: 1000 at 48 -> 200 at 100 -> 300 at 160.
    r[39] = 3;
    put_be16(r.data() + 50, 100);
    put_be16(r.data() + 100, 200);
    put_be16(r.data() + 102, 160);
    // Blockette 200 keeps its onset time 18 bytes in, at 100 + 18; blockette 300 keeps its start
    // time 4 bytes in, at 160 + 4.
    put_btime(r.data() + 118, kT0 + 3.5);
    put_be16(r.data() + 160, 300);
    put_be16(r.data() + 162, 0);
    put_btime(r.data() + 164, kT0 + 7);
    // Those bytes lie in the data frames; move the data two frames on.
    put_be16(r.data() + 44, 192);
    // The blockettes have overwritten the frames in r, so the two frames are taken from a second,
    // untouched record.
    auto data = craft_record(c, ramp(0, 20));
    std::copy(data.begin() + 64, data.begin() + 64 + 128, r.begin() + 192);
    TTraceFixture fx;
    fx.decode({r});
    // The marks are there before finish_trace, in the order of the chain.
    ASSERT_EQ(fx.trace->marks.size(), 2u);
    EXPECT_EQ(fx.trace->marks[0].kind, TMarkKind::EventOnset);
    EXPECT_DOUBLE_EQ(fx.trace->marks[0].time, kT0 + 3.5);
    EXPECT_EQ(fx.trace->marks[1].kind, TMarkKind::CalibrationStart);
    EXPECT_DOUBLE_EQ(fx.trace->marks[1].time, kT0 + 7);
    finish_trace(fx.g);
    EXPECT_EQ(fx.values(), ramp(0, 20));
}

// Damaged records: every offset stays inside the record and a bad record is
// refused with its message, never read outside the buffer.
TEST(DecodeRecord, DamagedRecordsStayInsideTheRecord) {
    // A damage is a change to a sound 20-sample record. In the cases below, damage to the
    // blockette chain that costs only blockettes keeps the 20 samples, while damage to where the
    // data lie refuses the record with 0.
    struct TDamage {
        const char* name;
        void (*apply)(std::vector<uint8_t>&);
        Lines messages;
        size_t samples;
    };
    const TDamage cases[] = {
        {"blockette chain loops",
         [](std::vector<uint8_t>& r) { put_be16(r.data() + 50, 48); },
         {},
         20},
        {"blockette points backwards",
         [](std::vector<uint8_t>& r) {
             // The chain goes forward from 48 to 56 and then back to 48, a loop of two blockettes.
             put_be16(r.data() + 50, 56);
             put_be16(r.data() + 56, 200);
             put_be16(r.data() + 58, 48);
         },
         {},
         20},
        {"first blockette outside the record",
         [](std::vector<uint8_t>& r) { put_be16(r.data() + 46, 65000); },
         {},
         20},
        {"first blockette at 0",
         [](std::vector<uint8_t>& r) { put_be16(r.data() + 46, 0); },
         {},
         20},
        {"zero blockette count before 1000/1001",
         [](std::vector<uint8_t>& r) {
             // The blockette 1001 is planted at 56, directly after the 8 bytes of blockette 1000,
             // and byte 63 is its frame count.
             r[39] = 0;
             put_be16(r.data() + 50, 56);
             put_be16(r.data() + 56, 1001);
             r[63] = 1;
         },
         {"Invalid Number of frames in Record, ignored"},
         0},
        {"data begin inside the header",
         [](std::vector<uint8_t>& r) { put_be16(r.data() + 44, 48); },
         {"Invalid Number of frames in Record, ignored"},
         0},
        {"data begin past the record",
         [](std::vector<uint8_t>& r) { put_be16(r.data() + 44, 60000); },
         {"Invalid Number of frames in Record, ignored"},
         0},
        {"event blockette cut by the record end",
         [](std::vector<uint8_t>& r) {
             // In a record of 512 bytes, a blockette at 500 has 12 bytes left, and its onset time
             // would start at 518.
             put_be16(r.data() + 50, 500);
             put_be16(r.data() + 500, 200);
         },
         {},
         20},
    };
    for (const TDamage& c : cases) {
        auto r = craft_record(at(kT0), ramp(0, 20));
        c.apply(r);
        TTraceFixture fx;
        fx.decode({r});
        EXPECT_EQ(fx.messages(), c.messages) << c.name;
        EXPECT_EQ(size_t(fx.g.decoder.running_count), c.samples) << c.name;
    }
}

TEST(DecodeRecord, Steim3RecordWithIllegalFlagWordKeepsItsDataWords) {
    // The header claims 0 samples although the frames hold 60. As with the other headers that
    // claim fewer, this alone gives no line.
    TCraft c = at(kT0, 0);
    c.encoding = 19;
    auto r = craft_record(c, {});
    uint8_t* fr = r.data() + 64;
    put_be32(fr, 0x57000000u); // flag word: every word code 01, sub-code 7
    // Each word is four one-byte differences of 1, so the 15 words make the 60 samples expected
    // below, despite the illegal flag word.
    for (int w = 1; w <= 15; ++w)
        put_be32(fr + 4 * w, 0x01010101u);
    // Frames 2 to 7 get filler words, which add no samples to the count.
    for (int f = 2; f < 8; ++f)
        for (int w = 1; w <= 15; ++w)
            put_be32(r.data() + 64 * f + 4 * w, 0xC8000000u);
    TTraceFixture fx;
    fx.decode({r});
    EXPECT_EQ(fx.messages(), Lines{"unpack frame: illegal flag-word replacement subcode"});
    EXPECT_EQ(fx.g.decoder.running_count, 60);
}

// A level-3 record whose frames are all filler words but for the given
// control word and data words of frame 1.
std::vector<uint8_t> steim3_record(uint32_t ctrl, std::vector<std::pair<int, uint32_t>> words) {
    TCraft c = at(kT0, 0);
    c.encoding = 19;
    auto r = craft_record(c, {});
    // Fillers go in first and the given words over them, so a word number from 1 to 15 that is not
    // listed stays a filler. A record of 512 bytes has frames 1 to 7 after the header.
    for (int f = 1; f < 8; ++f)
        for (int w = 1; w <= 15; ++w)
            put_be32(r.data() + 64 * f + 4 * w, 0xC8000000u);
    put_be32(r.data() + 64, ctrl);
    for (auto [w, v] : words)
        put_be32(r.data() + 64 + 4 * w, v);
    return r;
}

TEST(DecodeRecord, Steim3FrameMessages) {
    // The control word holds two bits per word, from the top down: word 1 has bits 29 and 28, word
    // 15 the lowest two. So 2u << 28 gives code 2 to word 1, and 2u gives it to word 15, where no
    // second word follows.
    struct {
        const char* name;
        std::vector<uint8_t> record;
        Lines messages;
        int64_t samples;
    } cases[] = {
        {"two-block code in the last word",
         steim3_record(2u, {{15, 0x12345u}}),
         {"unpack frame: illegal two-block code at end of frame"},
         0},
        {"two-block code with a bad second word",
         steim3_record(2u << 28, {{1, 0x12345u}, {2, 0xC0000001u}}),
         {"unpack frame: illegal secondary subcode spanning two blocks"},
         0},
        {"flag word sub-code 0",
         steim3_record(0x50000000u, {}),
         {"unpack frame: illegal flag-word replacement subcode"},
         0},
        {"valid two-block code",
         steim3_record(2u << 28, {{1, 0x00040000u}, {2, 0x00000000u}}),
         {},
         5},
    };
    for (auto& c : cases) {
        TTraceFixture fx;
        fx.decode({c.record});
        EXPECT_EQ(fx.messages(), c.messages) << c.name;
        EXPECT_EQ(fx.g.decoder.running_count, c.samples) << c.name;
    }
}

TEST(DecodeRecord, RateCodes) {
    // A positive code is samples per second and a negative one seconds per sample. Two positive
    // numbers multiply, 20 * 5 = 100; 1 with -60 is one sample in 60 s; two negative ones, -2 and
    // -5, give 10 s per sample, so -10.
    struct {
        int16_t factor, multiplier;
        int32_t code;
    } cases[] = {{100, 1, 100}, {-10, 1, -10}, {1, -60, -60}, {0, 0, 0},
                 {20, 5, 100},  {1, 1, 1},     {-2, -5, -10}};
    for (const auto& c : cases) {
        TCraft r = at(kT0);
        r.factor = c.factor;
        r.multiplier = c.multiplier;
        const auto rec = craft_record(r, {1});
        EXPECT_EQ(get_rate_code(rec.data()), c.code) << c.factor << " " << c.multiplier;
    }
}

} // namespace

namespace {

// Records with random damage in the header, the blockettes and the frames:
// each is decoded or refused, never read outside its buffer (the sanitizer
// builds check the reads).
TEST(DecodeRecord, RandomlyDamagedRecords) {
    // A fixed seed, so that a failure can be repeated with the same damage.
    std::mt19937 rng(2024);
    for (int reclen : {256, 512, 4096}) {
        TCraft c = at(kT0);
        c.reclen = reclen;
        c.b1001 = true;
        c.frame_count = 2;
        const auto good = craft_record(c, ramp(7, 20));
        for (int k = 0; k < 2000; ++k) {
            // Starts from the sound record again, so damage does not pile up over the 2000 rounds.
            auto r = good;
            const int flips = 1 + int(rng() % 6);
            for (int i = 0; i < flips; ++i) {
                // About half of the hits fall in the first 64 bytes, where the counts and offsets
                // are; spread evenly over 4096 bytes they would rarely strike there.
                const size_t at = (rng() & 1) ? rng() % 64 : rng() % r.size();
                r[at] = uint8_t(rng());
            }
            TTraceFixture fx;
            fx.decode({r});
            // A loose ceiling on the count, 4 * kMaxFrameDiffs + 65535 for a 256-byte record:
            // damage may change how much is decoded, but not without bound.
            EXPECT_LE(fx.g.decoder.running_count, int64_t(reclen / 64) * kMaxFrameDiffs + 65535);
        }
    }
}

} // namespace

namespace {

// The decoder on its own: every finding comes back in the result, with its
// code, in the order found; the decoder logs nothing and calls none of the
// viewer's hooks; and the viewer's caller logs exactly the results' lines.
struct TFindingCase {
    const char* name;
    std::vector<std::vector<uint8_t>> records;
    std::vector<TDecodeFinding> findings; // over all records
    bool cancel = false;                  // the last record ends the reading
    bool decoded = true;                  // the last record's data were read
    bool show_record_times = false;
    bool show_picks = false;
    bool memory_short = false; // the memory watch answers "short"
};

std::vector<TFindingCase> finding_cases() {
    using F = TDecodeFinding;
    std::vector<TFindingCase> v;
    const auto a = ramp(100, 20), b = ramp(120, 20);
    v.push_back(
        {"clean records", {craft_record(at(kT0), a), craft_record(at(kT0 + 20), b, 119)}, {}});
    // 64 bytes hold the header alone, with no room for a frame.
    v.push_back({"shorter than a header and a frame",
                 {std::vector<uint8_t>(64, 0)},
                 {F::InvalidLength},
                 false,
                 false});
    v.push_back({"longer than the decoder takes",
                 {std::vector<uint8_t>(size_t(kMaxRecordLength) * 2, 0)},
                 {F::InvalidLength},
                 false,
                 false});
    {
        TCraft c = at(kT0);
        c.b1001 = true;
        c.frame_count = 8;
        v.push_back(
            {"frames past the record", {craft_record(c, a)}, {F::InvalidFrames}, false, false});
    }
    {
        // Neither cancelled nor decoded: the record is passed over and the reading may go on,
        // unlike the rate change below, which cancels.
        TCraft first = at(kT0), second = at(kT0 + 36524.0 * 86400);
        first.factor = second.factor = -100;
        v.push_back({"stamped a century on",
                     {craft_record(first, {7}), craft_record(second, {8}, 7)},
                     {F::PossibleGap, F::OutsideHours},
                     false,
                     false});
    }
    // The gap is 1500 samples long, so the fill reaches the point where memory is asked about. The
    // answer ends the reading before the record's own samples are read.
    v.push_back({"memory runs short in a gap fill",
                 {craft_record(at(kT0), a), craft_record(at(kT0 + 20 + 1500), b, 119)},
                 {F::PossibleGap, F::MemoryShort},
                 true,
                 false,
                 false,
                 false,
                 true});
    v.push_back(
        {"header claims more samples", {craft_record(at(kT0, 25), a)}, {F::SampleCountMismatch}});
    {
        TCraft c = at(kT0);
        c.xn_delta = 5;
        v.push_back(
            {"reverse constant differs", {craft_record(c, a)}, {F::DecompressionDiscrepancy}});
    }
    {
        TCraft c = at(kT0 + 20);
        c.factor = 2;
        v.push_back({"rate changes",
                     {craft_record(at(kT0), a), craft_record(c, b, 119)},
                     {F::RateChanged, F::PossibleGap},
                     true,
                     false});
    }
    v.push_back({"record times and clipping",
                 {craft_record(at(kT0, 15), a)},
                 {F::RecordTimes, F::ClippedTrailingSamples},
                 false,
                 true,
                 true});
    {
        TCraft c = at(kT0 + 30);
        c.activity = 0x04;
        v.push_back({"gap between events",
                     {craft_record(at(kT0), a), craft_record(c, b, 119)},
                     {F::GapBetweenEvents}});
    }
    v.push_back({"second record does not follow",
                 {craft_record(at(kT0), a), craft_record(at(kT0 + 20), b, 50)},
                 {F::ExpansionDiscrepancy}});
    {
        std::vector<std::vector<uint8_t>> recs;
        // Twelve records give eleven findings: ten of the timing and one that says the rest are
        // left out.
        std::vector<TDecodeFinding> want(10, F::TimedInaccurately);
        want.push_back(F::TimingMessagesDefeated);
        for (int k = 0; k < 12; ++k) {
            TCraft c = at(kT0 + k);
            c.quality = 0x80;
            recs.push_back(craft_record(c, {k}, k - 1));
        }
        v.push_back({"inaccurate timing", recs, want});
    }
    {
        TCraft c = at(kT0);
        c.quality = 0x01 | 0x10;
        v.push_back(
            {"digitizer flags", {craft_record(c, a)}, {F::CalibrationError, F::Resynchronization}});
    }
    {
        TCraft on = at(kT0);
        on.activity = 0x40 | 0x01;
        v.push_back({"event and calibration with picks",
                     {craft_record(on, a)},
                     {F::EventDetector, F::CalibrationStatus},
                     false,
                     true,
                     false,
                     true});
    }
    {
        TCraft c = at(kT0);
        c.encoding = 12;
        v.push_back({"unknown encoding",
                     {craft_record(c, {5})},
                     {F::RecordTimes, F::InvalidEncoding},
                     false,
                     true,
                     true});
    }
    // Decoded stays true for the three frame errors here: the record was read, with a finding,
    // rather than refused.
    v.push_back({"two-block code at the frame's end",
                 {steim3_record(2u, {{15, 0x12345u}})},
                 {F::TwoBlockAtEnd}});
    v.push_back({"two-block code with a bad second word",
                 {steim3_record(2u << 28, {{1, 0x12345u}, {2, 0xC0000001u}})},
                 {F::TwoBlockSubcode}});
    v.push_back({"flag word sub-code 0", {steim3_record(0x50000000u, {})}, {F::FlagWordSubcode}});
    return v;
}

TEST(DecodeRecord, FindingsComeBackInTheResult) {
    for (const TFindingCase& c : finding_cases()) {
        SCOPED_TRACE(c.name);
        // The viewer's hooks, each counting its calls: the decoder must not
        // reach any of them.
        TTraceFixture fx;
        int hook_calls = 0;
        // These replace the fixture's hooks, so that a call from inside the decoder would show in
        // the count.
        fx.g.process_messages = [&] { ++hook_calls; };
        fx.g.read_memory_status = [&] {
            ++hook_calls;
            return TMemoryStatus{};
        };
        fx.g.on_memory_status = [&](const std::string&, TStatusColour) { ++hook_calls; };
        TDecodeOptions options;
        options.show_record_times = c.show_record_times;
        options.show_picks = c.show_picks;
        int memory_asked = 0;
        // Memory is asked about through the options, not through the viewer's hook, and the calls
        // are counted for the check below.
        options.memory_short = [&] {
            ++memory_asked;
            return c.memory_short;
        };

        std::vector<TDecodeNote> notes;
        TDecodeResult last;
        int64_t samples = 0;
        for (const auto& r : c.records) {
            // The decoder state and the trace carry over from record to record, while the result
            // is new each time, so the notes and sample counts are added up here.
            last = decode_record(r, fx.g.decoder, *fx.trace, options);
            notes.insert(notes.end(), last.notes.begin(), last.notes.end());
            samples += last.samples;
        }
        std::vector<TDecodeFinding> codes;
        for (const TDecodeNote& n : notes)
            codes.push_back(n.code);
        EXPECT_EQ(codes, c.findings);
        EXPECT_EQ(last.cancel, c.cancel);
        EXPECT_EQ(last.decoded, c.decoded);
        // Gap words are left out of both numbers; they come back in gap_words.
        EXPECT_EQ(samples, fx.trace->points);
        if (c.memory_short) {
            // Of the 1500 gap words 1000 are written, then memory is asked about once and the fill
            // stops.
            EXPECT_EQ(memory_asked, 1);
            EXPECT_EQ(last.gap_words, 1000);
        }
        EXPECT_TRUE(fx.log.empty());
        EXPECT_EQ(fx.g.message_count, 0);
        EXPECT_EQ(hook_calls, 0);
        EXPECT_FALSE(fx.g.abort_flag);

        // The viewer's caller logs the same lines in the same order, and a
        // finding that ends the reading sets its abort flag.
        TTraceFixture viewer;
        viewer.g.show_record_times = c.show_record_times;
        viewer.sel.show_picks = c.show_picks;
        if (c.memory_short)
            viewer.g.read_memory_status = [] {
                TMemoryStatus s;
                s.page_file_total = 1LL << 34; // nothing of it free
                return s;
            };
        viewer.decode(c.records);
        std::vector<std::string> texts;
        for (const TDecodeNote& n : notes)
            texts.push_back(n.text);
        // The log is compared whole, without the filter of messages(), so any extra line from the
        // viewer's side would fail here.
        EXPECT_EQ(viewer.log, texts);
        EXPECT_EQ(viewer.g.abort_flag, c.cancel);
    }
}

} // namespace

// Event and threshold detectors; the Murdock-Hutt detector is compared call by
// call with an independent reference model on shared vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "lib610/libdetect.h"
#include "tests/lib610/data/pyref.h"

using namespace lib610;

namespace {

// Feeds hand-made sample blocks to detectors and checks when they start, stop and report. Each
// test builds a definition, has init_detector_instance turn it into a fresh state, then passes
// blocks to a run function and reads the outcome from that state, where new_report tells whether
// the report belongs to the latest call. Samples must go in by rising time, since state carries
// over between calls. For the Murdock-Hutt kind, the same signal and settings are also written as
// text to a Python script, and both sides are compared line by line.
TDetectorDef threshold_def() {
    TDetectorDef d;
    d.kind = TDetectorKind::threshold;
    d.filhi = 1000;
    d.fillo = -1000;
    d.n_hits = 3;
    d.iwin = 100;
    d.wait_blk = 5;
    d.name = "THR";
    return d;
}

// The settings written to the reference model are read from this definition, so a changed number
// reaches both sides of that comparison. The block size and disabled tests start from it too.
TDetectorDef vbb_def() {
    TDetectorDef d;
    d.kind = TDetectorKind::murdock_hutt;
    d.filhi = 8;
    d.fillo = 80;
    d.iwin = 160;
    d.n_hits = 4;
    d.xth1 = 20;
    d.xth2 = 15;
    d.xth3 = 10;
    d.xthx = 15;
    d.def_tc = 500;
    d.wait_blk = 507;
    d.val_avg = 8;
    d.name = "MHVBB";
    return d;
}

} // namespace

TEST(ThresholdDetector, HitsHysteresisAndTail) {
    TDetectorDef d = threshold_def();
    TDetectorState inst;
    init_detector_instance(inst, d, 1, 1, 1, false);
    EXPECT_FALSE(inst.startup); // a threshold detector starts without suppression
    // One sample and the state expected right after it: whether the detector is on, and whether
    // this very sample produced a report.
    struct Step {
        int32_t v;
        bool detecting;
        bool reports;
    };
    // With n_hits 3, the third sample over 1000 starts the detection. The 950s are under 1000 but
    // less than iwin (100) below it, so they do not count towards the end. Of the six 899s, five
    // (wait_blk) still detect and the sixth ends it. The last 1001 is a first hit again, so it
    // starts nothing.
    const Step steps[] = {{1001, false, false}, {1002, false, false}, {1003, true, true},
                          {950, true, false},   {950, true, false},   {899, true, false},
                          {899, true, false},   {899, true, false},   {899, true, false},
                          {899, true, false},   {899, false, false},  {1001, false, false}};
    double t = 1000;
    for (const Step& s : steps) {
        // Blocks of one sample at rate 1 let the state be checked after each sample. The last
        // argument is the filter delay that the onset has to make up for.
        bool det = run_and_flag_detector(inst, &s.v, nullptr, 1, t, 0.25);
        EXPECT_EQ(det, s.detecting) << "sample at " << t;
        EXPECT_EQ(inst.new_report, s.reports) << "sample at " << t;
        EXPECT_EQ(inst.active, s.detecting);
        if (s.reports) {
            // The amplitude is that of the sample completing the hits. That is the third step, at
            // t = 1002, so the onset expected below is 1002 - 2 - 0.25 = 999.75.
            EXPECT_FLOAT_EQ(inst.report.amplitude, 1003);
            EXPECT_FLOAT_EQ(inst.report.background, 1000); // the threshold
            EXPECT_FLOAT_EQ(inst.report.period, 0);
            EXPECT_EQ(inst.report.flags, 0);
            // the first of the three hits, less the filter delay
            EXPECT_DOUBLE_EQ(inst.report.onset, t - 2 - 0.25);
        }
        t += 1;
    }
    // The long stay in detection and the lone hit after it add nothing to the count.
    EXPECT_EQ(inst.detection_count, 1u);
}

TEST(ThresholdDetector, OnsetIsTheFirstOfTheHitsInABlock) {
    TDetectorDef d = threshold_def();
    TDetectorState inst;
    init_detector_instance(inst, d, 1, 1, 10, false);
    // The hits are at indexes 3, 4 and 5, below fillo. At 10 samples a second, index 3 lies 0.3 s
    // into the block, hence the onset 500.3. The amplitude is the third hit, -1700, although -1800
    // follows in the same block.
    int32_t block[10] = {0, 0, 0, -1500, -1600, -1700, -1800, 0, 0, 0};
    run_detector(inst, block, nullptr, 10, 500.0, 0);
    ASSERT_TRUE(inst.new_report);
    EXPECT_DOUBLE_EQ(inst.report.onset, 500.3);
    EXPECT_FLOAT_EQ(inst.report.amplitude, -1700);
    EXPECT_FLOAT_EQ(inst.report.background, -1000);
}

TEST(MurdockHutt, ThresholdMultipliers) {
    // The second argument counts in eighths: 1600 * 12 / 8 = 2400, and 0x80 gives 16 times the
    // value.
    EXPECT_EQ(mh_threshold(1600, 2 * 6), 2400);
    EXPECT_EQ(mh_threshold(1600, 0x80), 25600);
    EXPECT_EQ(mh_threshold(1600, 0x01), 200);
    EXPECT_EQ(mh_threshold(1600, 0x100), 0); // only the low 8 bits count
}

TEST(MurdockHutt, BlockSizes) {
    struct Case {
        int rate;
        bool fl;
        int block, per_call;
        bool accumulate;
    };
    // Without the flag, the block is the smallest multiple of the rate that is at least 20: 21 for
    // rate 3, 20 for rate 10. The flag brings rate 3 back to 20 with per_call 1, and makes rate 40
    // accumulate although its block size stays 40.
    const Case cases[] = {{1, false, 20, 1, true},   {-10, false, 20, 1, true},
                          {3, false, 21, 3, true},   {3, true, 20, 1, true},
                          {40, false, 40, 1, false}, {40, true, 40, 1, true},
                          {10, false, 20, 10, true}};
    TDetectorDef d = vbb_def();
    for (const Case& c : cases) {
        TDetectorState inst;
        init_detector_instance(inst, d, 0, 1, c.rate, c.fl);
        EXPECT_EQ(inst.block_size, c.block) << c.rate;
        EXPECT_EQ(inst.per_call, c.per_call) << c.rate;
        EXPECT_EQ(inst.accumulate, c.accumulate) << c.rate;
        EXPECT_TRUE(inst.startup);
    }
}

TEST(MurdockHutt, DisabledDetectorDoesNothing) {
    TDetectorDef d = vbb_def();
    TDetectorState inst;
    // The fourth argument is 0 here and 1 in the other tests; it is what disables the detector.
    init_detector_instance(inst, d, 0, 0, 40, false);
    int32_t v[40] = {};
    EXPECT_FALSE(run_and_flag_detector(inst, v, nullptr, 40, 0, 0));
    EXPECT_EQ(inst.detection_count, 0u);
}

namespace {

// One second of samples, handed over in a single call; t0 is the time of the first one.
struct Call {
    double t0;
    std::vector<int32_t> v;
};

// Noise, then a decaying 2 Hz burst starting at `onset`.
std::vector<Call> event_signal(int rate, double start, int seconds, double onset, double amp) {
    // A fixed seed repeats the same noise on each run, so a mismatch can be reproduced.
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0, 20);
    std::vector<Call> calls;
    for (int s = 0; s < seconds; ++s) {
        Call c;
        c.t0 = start + s;
        for (int i = 0; i < rate; ++i) {
            // Time is worked out from the call's start and the sample index, so the burst keeps
            // its phase across calls. It starts at zero phase and falls to 1/e of its amplitude
            // after 8 s.
            double t = c.t0 + double(i) / rate;
            double x = noise(rng);
            if (t >= onset)
                x += amp * std::exp(-(t - onset) / 8) * std::sin(2 * M_PI * 2 * (t - onset));
            c.v.push_back(int32_t(std::lround(x)));
        }
        calls.push_back(c);
    }
    return calls;
}

// Gives one line per call, compared as a string, so the order of fields and the six decimals must
// agree with what the script prints. Without a new report only the detecting flag is written,
// which keeps an older report still held in the state out of the line.
std::string format_call(bool det, const TDetectorState& inst) {
    if (!inst.new_report) return det ? "1" : "0";
    const TDetectionReport& r = inst.report;
    char b[200];
    std::snprintf(b, sizeof b, "%d %.6f %d %.6f %d %d %d %d %d %d %d %d %d %d", det ? 1 : 0,
                  r.onset, int(r.amplitude), double(r.period), int(r.background), r.flags, r.snr[0],
                  r.snr[1], r.snr[2], r.snr[3], r.snr[4], r.snr[5], r.lookback, r.pick);
    return b;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    std::string line;
    // Empty lines are dropped, so that the number of lines can be compared with the number of
    // calls.
    while (std::getline(in, line))
        if (!line.empty()) v.push_back(line);
    return v;
}

std::string reference_script() {
    std::string path = std::string(V610_TEST_SOURCE_DIR) + "/detector_ref.py";
    FILE* f = std::fopen(path.c_str(), "r");
    std::string s;
    // A script that cannot be opened gives an empty string; nothing fails at this point.
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

} // namespace

TEST(MurdockHutt, MatchesReferenceModelAndFindsTheOnset) {
    if (!python_available()) GTEST_SKIP() << "no python";
    struct Case {
        int rate;
        double amp;
    };
    for (const Case& c : {Case{40, 3000}, Case{20, 3000}, Case{100, 500}}) {
        const double onset = 315532800.0 + 200.0;
        std::vector<Call> calls = event_signal(c.rate, 315532800.0, 300, onset, c.amp);
        TDetectorDef d = vbb_def();
        TDetectorState inst;
        init_detector_instance(inst, d, 0, 1, c.rate, false);
        std::vector<std::string> mine;
        std::ostringstream input;
        // The default of six digits would print each of the 300 start times as 3.15533e+08 and so
        // lose the seconds.
        input.precision(17);
        // The header carries the rate and the detector settings. The int casts keep a byte-sized
        // field from being printed as a character.
        input << "0 " << c.rate << " 0 " << d.filhi << " " << d.fillo << " " << int(d.iwin) << " "
              << int(d.n_hits) << " " << int(d.xth1) << " " << int(d.xth2) << " " << int(d.xth3)
              << " " << int(d.xthx) << " " << d.def_tc << " " << d.wait_blk << " " << int(d.val_avg)
              << "\n";
        std::vector<double> onsets;
        std::vector<bool> active;
        for (const Call& call : calls) {
            bool det =
                run_and_flag_detector(inst, call.v.data(), nullptr, int(call.v.size()), call.t0, 0);
            mine.push_back(format_call(det, inst));
            if (inst.new_report) onsets.push_back(inst.report.onset);
            // The active flag is kept apart from det, because the text lines hold only det.
            active.push_back(inst.active);
            input << call.t0;
            for (int32_t v : call.v)
                input << " " << v;
            input << "\n";
        }
        std::vector<std::string> ref = split_lines(run_python(reference_script(), input.str()));
        // Sizes come first, and stop the test if they differ, because the loop below indexes ref
        // by the length of mine.
        ASSERT_EQ(ref.size(), mine.size()) << "rate " << c.rate;
        for (size_t i = 0; i < mine.size(); ++i)
            EXPECT_EQ(mine[i], ref[i]) << "rate " << c.rate << " second " << i;
        // One detection, picked near the true onset (within a cycle of the burst),
        // and active: the initial stretch of detecting has ended long before.
        ASSERT_EQ(onsets.size(), 1u) << "rate " << c.rate;
        EXPECT_NEAR(onsets[0], onset, 0.5) << "rate " << c.rate;
        EXPECT_FALSE(active[0]);
        bool any = false;
        // Each call is one second, so index 200 is the call in which the burst begins.
        for (size_t i = 200; i < 205; ++i)
            any = any || active[i];
        EXPECT_TRUE(any);
    }
}

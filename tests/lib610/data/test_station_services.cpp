// What a running station gives the application besides its data records,
// against the simulated datalogger: statistics of known traffic, one-second
// data, the records of the log, timing, detection, calibration and
// configuration queues.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/byteorder.h"
#include "lib610/libmsgs.h"
#include "lib610/libstats.h"
#include "tests/lib610/data/mseed_check.h"
#include "tests/lib610/data/station_rig.h"

using namespace lib610;
using namespace lib610_test;

namespace {

// A token of the kinds 128 and 135 as the datalogger stores it (the length
// counts itself and the body).
std::vector<uint8_t> queue_token(uint8_t type, const char* location, const char* channel,
                                 uint8_t number, uint8_t source, uint8_t parameter,
                                 uint32_t options, int16_t rate) {
    std::vector<uint8_t> t{type,
                           15,
                           uint8_t(location[0]),
                           uint8_t(location[1]),
                           uint8_t(channel[0]),
                           uint8_t(channel[1]),
                           uint8_t(channel[2]),
                           number,
                           source,
                           parameter,
                           uint8_t(options >> 24),
                           uint8_t(options >> 16),
                           uint8_t(options >> 8),
                           uint8_t(options),
                           uint8_t(uint16_t(rate) >> 8),
                           uint8_t(rate)};
    return t;
}

void add_tokens(Station& st, std::initializer_list<std::vector<uint8_t>> tokens) {
    std::vector<uint8_t> image = st.sim->token_image(0);
    for (const auto& t : tokens)
        image.insert(image.end(), t.begin(), t.end());
    if (image.size() % 2) image.push_back(0);
    st.sim->set_token_image(0, image);
}

int32_t os_value(Station& st, size_t offset) {
    TOperatingStatistics os;
    uint8_t e;
    get_station_state(st.ctx, e, &os);
    int32_t v;
    std::memcpy(&v, os.data() + offset, 4);
    return v;
}

std::string temp_path(const char* name) {
    return ::testing::TempDir() + name + std::to_string(::getpid());
}

} // namespace

// Known traffic through a registered station: the checksum errors of the
// packets the datalogger sent damaged, and record gaps, in the minute values,
// the hour values and the statistics queues' records.
TEST(StationServices, StatisticsOfKnownTraffic) {
    v610sim::SimConfig cfg;
    const std::string data_log = temp_path("stats-data-log");
    cfg.data_log_file = data_log;
    Station st(cfg);
    add_tokens(st, {queue_token(135, "  ", "STC", 9, 127, 16, 0x40000000, -10),
                    queue_token(135, "  ", "STG", 9, 127, 0, 0x40000000, -10)});
    ASSERT_TRUE(st.run_to_running());
    // Before a full minute the values are not known; the latencies are.
    EXPECT_EQ(os_value(st, kOsCounters + 12 * kStatChecksumErrors), -1);
    st.run_until([] { return false; }, 3);
    EXPECT_NE(os_value(st, kOsDataLatency), kNotAvailable);
    EXPECT_NE(os_value(st, kOsStatusLatency), kNotAvailable);
    // Wait for a minute to begin, then damage the data packets of 2 seconds
    // and leave two records out, all inside that minute.
    const int32_t minutes = os_value(st, kOsMinutesUsed);
    ASSERT_TRUE(st.run_until([&] { return os_value(st, kOsMinutesUsed) > minutes; }, 70));
    st.run_until([] { return false; }, 15);
    const double damaged_from = st.sim->datalogger_time();
    st.sim->set_faults("data:crc=100");
    st.run_until([] { return false; }, 2);
    st.sim->set_faults("");
    const double damaged_to = st.sim->datalogger_time();
    st.run_until([] { return false; }, 10);
    st.sim->inject_data(0, v610sim::DataInjection::RecordGap);
    st.run_until([] { return false; }, 5);
    st.sim->inject_data(0, v610sim::DataInjection::RecordGap);
    const int32_t minute = os_value(st, kOsMinutesUsed);
    ASSERT_TRUE(st.run_until([&] { return os_value(st, kOsMinutesUsed) > minute; }, 60));
    // The damaged packets, counted from the datalogger's own log.
    int damaged = 0;
    {
        std::ifstream in(data_log);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            double t;
            char fault[16] = {};
            if (std::sscanf(line.c_str(), "%lf %*d %*u %*u %*s %15s", &t, fault) == 2 &&
                std::string(fault) == "crc" && t >= damaged_from - 1 && t <= damaged_to + 1)
                ++damaged;
        }
    }
    ASSERT_GT(damaged, 5);
    const size_t checksum = kOsCounters + 12 * kStatChecksumErrors;
    const size_t gaps = kOsCounters + 12 * kStatGaps;
    EXPECT_EQ(os_value(st, checksum), damaged);     // the last minute
    EXPECT_EQ(os_value(st, checksum + 4), damaged); // the last hour
    EXPECT_EQ(os_value(st, checksum + 8), -1);      // no whole hour yet
    EXPECT_EQ(os_value(st, gaps), 2);
    EXPECT_EQ(os_value(st, gaps + 4), 2);
    EXPECT_EQ(os_value(st, kOsTotalGaps), 2);
    // The statistics queues: the records of their 10-s values, one every 10 s.
    request_state(st.ctx, 0, 27);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
    request_state(st.ctx, 1, 27);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 1; }, 5));
    std::lock_guard<std::mutex> g(st.m);
    for (const auto& [key, want] : std::map<std::string, int>{{"-STC", damaged}, {"-STG", 2}}) {
        SCOPED_TRACE(key);
        TMseedRecord r = mseed_read_all(st.network[key], 512);
        EXPECT_EQ(r.log, "");
        ASSERT_GT(r.samples.size(), 10u);
        int64_t sum = 0;
        for (int32_t v : r.samples)
            sum += v;
        EXPECT_EQ(sum, want);
        EXPECT_NEAR(std::fmod(r.start, 10.0), 0.0, 1e-6); // on the statistics tick
    }
    std::remove(data_log.c_str());
}

// One-second data: every selected queue hands one block per second with that
// second's values, the statistics queues one every 10 s.
TEST(StationServices, OneSecondData) {
    v610sim::SimConfig cfg;
    cfg.persona = {"dp0 20 0021",    // channel 1 at 100 and 1 sps
                   "fixed 26 0040"}; // an environmental processor
    cfg.special_channels = {5};
    Station st(cfg, 20, [](TCreateParameters& p) { p.one_second_options = 1 | 4 | 8; });
    add_tokens(st, {queue_token(128, "EP", "VKI", 20, 0xFC, 5, 0x40000000, 1),
                    queue_token(135, "  ", "STB", 9, 127, 2, 0, -10)});
    ASSERT_TRUE(st.run_to_running());
    st.run_until([] { return false; }, 40);
    request_state(st.ctx, 9, 0);
    st.step(10);
    std::lock_guard<std::mutex> g(st.m);
    const auto truth = st.sim->truth();
    struct Want {
        const char* channel;
        int truth_channel, rate;
        uint16_t option;
    };
    for (const Want& w : {Want{"HHZ", 1, 100, 1}, Want{"LHZ", 1, 1, 4}, Want{"VKI", 105, 1, 8}}) {
        SCOPED_TRACE(w.channel);
        std::vector<const TOneSecondData*> blocks;
        for (const auto& d : st.seconds)
            if (d.channel == w.channel) blocks.push_back(&d);
        ASSERT_GT(blocks.size(), 20u);
        for (size_t i = 0; i < blocks.size(); ++i) {
            const TOneSecondData& d = *blocks[i];
            EXPECT_TRUE(d.options & w.option);
            EXPECT_EQ(d.count, uint32_t(w.rate));
            EXPECT_EQ(d.size, 72 + 4 * d.count);
            EXPECT_EQ(d.station_name, "XX-DEMO");
            if (i > 0) {
                EXPECT_NEAR(d.time, blocks[i - 1]->time + 1, 1e-6);
            }
            const double delay = w.truth_channel > 100 ? 0.02 : 0;
            const std::vector<int32_t> want =
                truth_of(truth, w.truth_channel, w.rate, d.time + delay - 1e-6, d.count);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), d.values)) << d.time;
        }
    }
    std::vector<const TOneSecondData*> stats;
    for (const auto& d : st.seconds)
        if (d.channel == "STB") stats.push_back(&d);
    ASSERT_GE(stats.size(), 3u);
    for (size_t i = 0; i < stats.size(); ++i) {
        EXPECT_EQ(stats[i]->size, 76u);
        EXPECT_EQ(stats[i]->clock_quality, 100);
        if (i > 0) {
            EXPECT_NEAR(stats[i]->time, stats[i - 1]->time + 10, 1e-6);
        }
    }
}

// The datalogger's calibrations: blockettes 300, 310, 320 and 395 in records
// of their own and in the data records of a queue that wants them, counted
// on every queue of the calibrated channel; waveform 6 gives nothing.
TEST(StationServices, CalibrationRecordsFromTheDatalogger) {
    v610sim::SimConfig cfg;
    Station st(cfg, 20, [](TCreateParameters& p) {
        p.separate_event_records = 1;
        p.blockettes_in_data = 1;
        p.netserv_options = 3;
    });
    add_tokens(st, {queue_token(128, "00", "HHX", 20, 0xE0, 5, 0x40000004, 100)});
    ASSERT_TRUE(st.run_to_running());
    st.run_until([] { return false; }, 3);
    struct Cal {
        uint16_t waveform;
        int want; // blockette, 0 none
    };
    const Cal cals[] = {{3, 300}, {0, 310}, {1, 320}, {2 | 0x80, 320}, {4, 320}, {6, 0}};
    std::vector<int> wanted;
    for (const Cal& c : cals) {
        v610sim::CalibrationStart start;
        start.waveform = c.waveform;
        start.channels = 1;
        start.monitor = 1;
        start.amplitude = -3;
        st.sim->calibration_start(start);
        st.run_until([] { return false; }, 3);
        st.sim->calibration_abort();
        st.run_until([] { return false; }, 3);
        if (c.want) {
            wanted.push_back(c.want);
            wanted.push_back(395);
        } else {
            wanted.push_back(395); // the abort of a waveform that gave nothing
        }
    }
    {
        std::vector<TLcqListEntry> list;
        ASSERT_EQ(get_lcq_list(st.ctx, list), 0);
        for (auto& e : list)
            if (e.channel == "HHX" || e.channel == "HHZ") {
                EXPECT_EQ(e.values[4], int(wanted.size())) << e.channel;
            }
    }
    request_state(st.ctx, 9, 0);
    st.step(20);
    std::lock_guard<std::mutex> g(st.m);
    std::vector<int> got;
    bool in_data = false;
    for (const auto& d : st.deliveries) {
        if (d.key != "00-HHX") continue;
        TMseedRecord r = mseed_read(d.bytes.data(), 512);
        EXPECT_EQ(r.log, "");
        if (d.kind == 2) {
            ASSERT_EQ(r.blockettes.size(), 2u);
            got.push_back(r.blockettes[1]);
            if (r.blockettes[1] == 310) {
                TCalibrationBlockette b;
                const uint8_t* p = d.bytes.data() + 64;
                load_sine_cal_blockette(p, b);
                EXPECT_EQ(b.flags, 16);
                EXPECT_FLOAT_EQ(b.common.amplitude, 12); // -6 x -3 - 6 dB
                // The first queue of the monitor channel, its lists taken
                // from the last (1,000 sps) backwards.
                EXPECT_EQ(b.common.channel, "FHZ");
                EXPECT_EQ(b.common.rolloff, "3DB@10Hz");
            }
        } else if (d.kind == 0 && r.blockettes.size() > 2) {
            in_data = true;
        }
    }
    EXPECT_EQ(got, wanted);
    EXPECT_TRUE(in_data);
    // The queue that does not want them has no calibration records.
    for (const auto& d : st.deliveries) {
        if (d.key == "00-HHZ") {
            EXPECT_EQ(d.kind, 0);
        }
    }
}

// Timing records from the datalogger's clock: a valid time mark waits for
// the satellite status, a time jump goes out at once; the archive gathers
// them, and the station's messages fill the message records.
TEST(StationServices, TimingAndMessageRecords) {
    v610sim::SimConfig cfg;
    // Satellites 4, 7 and 9 with signal-to-noise 35, 12 and 40.
    Station st(cfg);
    st.sim->set_status_block(6, {0, 3,  0, 28, 0, 4,  0, 10, 0, 20, 0, 35, 0, 7,
                                 0, 10, 0, 20, 0, 12, 0, 9,  0, 10, 0, 20, 0, 40});
    ASSERT_TRUE(st.run_to_running());
    st.run_until([] { return false; }, 30);
    st.sim->set_clock_quality(0x80); // tracking
    st.run_until([] { return false; }, 30);
    st.sim->inject_data(0, v610sim::DataInjection::TimeJump);
    st.run_until([] { return false; }, 10);
    request_state(st.ctx, 0, 27);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
    request_state(st.ctx, 1, 27);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 1; }, 5));
    const std::vector<uint8_t> ace = st.store.concatenated("-ACE");
    ASSERT_FALSE(ace.empty());
    std::vector<std::string> types, statuses;
    for (size_t off = 0; off < ace.size(); off += 4096) {
        TMseedRecord r = mseed_read(ace.data() + off, 4096);
        EXPECT_EQ(r.log, "");
        TSeedHeader h;
        const uint8_t* p = ace.data() + off;
        load_data_header(p, h, false);
        for (int i = 0; i + 1 < h.blockette_count; ++i) {
            TTimingBlockette b;
            const uint8_t* q = ace.data() + off + 56 + 200 * i;
            load_timing_blockette(q, b);
            types.push_back(b.exception_type);
            statuses.push_back(b.clock_status);
        }
    }
    // At 00:00 the first record makes the daily time mark, sent without the
    // satellites when the first valid one (the first clock report) follows;
    // that one waits for them, as does the change to tracking; the jump goes
    // out at once.
    const std::vector<std::string> want_types = {"Daily Timemark", "Valid Timemark",
                                                 "Valid Timemark", "UnExp Timemark"};
    const std::vector<std::string> want_statuses = {"", "SNR=35,40", "SNR=35,40",
                                                    "Jump of  5.000000 Seconds"};
    EXPECT_EQ(types, want_types);
    EXPECT_EQ(statuses, want_statuses);
    // Every message the station numbered up to its end is in the message records.
    TMseedRecord log = mseed_read_all(st.store.concatenated("-LOG"), 4096);
    EXPECT_EQ(log.log, "");
    std::lock_guard<std::mutex> g(st.m);
    int found = 0;
    for (const TClientMessage& m : st.all_messages) {
        const std::string line = message_line(m.code, m.data_time, m.suffix);
        if (log.text.find(line + "\r\n") != std::string::npos) ++found;
    }
    EXPECT_EQ(found, int(st.all_messages.size()));
    EXPECT_GT(found, 15);
    for (int code : {200, 201, 207, 123, 107, 108, 310, 202})
        EXPECT_NE(log.text.find("{" + std::to_string(code) + "}"), std::string::npos) << code;
}

// An event-only queue driven by a control detector over a threshold detector
// sends, when the event starts, its pre-event records and the record in which
// it started, then the event's records, then the first record after it:
// activity flags 0x44, 0x40, 0x48. The detector's detections come as records
// of their own with blockette 200.
TEST(StationServices, ControlDetectorDrivesAnEventOnlyQueue) {
    v610sim::SimConfig cfg;
    Station st(cfg, 20, [](TCreateParameters& p) {
        p.netserv_event_only = 1;
        p.separate_event_records = 1;
    });
    // Threshold detector 1: above 10^8 (the signal's step every other minute).
    const std::vector<uint8_t> detector = {133, 20, 1, 255, 0, 1, 0x05, 0xF5, 0xE1, 0x00, 0x80,
                                           0,   0,  0, 0,   0, 0, 0,    2,    'T',  'H'};
    // Control detector 1: instance 1, logged.
    const std::vector<uint8_t> control = {131, 9, 1, 1, 3, 'E', 'V', 'T', 0x41, 255};
    // The event-only queue: 2 pre-event records, control detector 1, detector
    // 1 as instance 1 (run, messages), detection blockettes wanted.
    std::vector<uint8_t> queue = queue_token(128, "20", "EHZ", 30, 0xE0, 5,
                                             0x40000000 | 0x1000 | 0x200 | 0x8 | 0x2 | 0x1, 100);
    queue[1] = 21;
    queue.insert(queue.end(), {0, 2, 1, 1, 1, 0x09});
    add_tokens(st, {detector, control, queue});
    ASSERT_TRUE(st.run_to_running());
    st.run_until([] { return false; }, 300);
    request_state(st.ctx, 9, 0);
    st.step(20);
    EXPECT_TRUE(st.has_message(118, "EVT On"));
    EXPECT_TRUE(st.has_message(118, "EVT Off"));
    std::lock_guard<std::mutex> g(st.m);
    const auto truth = st.sim->truth();
    std::vector<int> flags;
    int detections = 0;
    for (const auto& d : st.deliveries) {
        if (d.key != "20-EHZ") continue;
        TMseedRecord r = mseed_read(d.bytes.data(), 512);
        EXPECT_EQ(r.log, "");
        if (d.kind == 1) {
            EXPECT_EQ(r.blockettes, (std::vector<int>{1000, 200}));
            ++detections;
            continue;
        }
        flags.push_back(r.activity & 0x4C);
        EXPECT_TRUE(r.samples == truth_at(truth, 1, 100, r.start, r.samples.size()));
    }
    // The first event (the detector's start-up stretch is not one) and the
    // next: each a run 0x44, 0x40, ..., 0x48.
    ASSERT_GE(flags.size(), 6u);
    int events = 0;
    for (size_t i = 0; i < flags.size();) {
        ASSERT_EQ(flags[i], 0x44) << i;
        size_t j = i + 1;
        while (j < flags.size() && flags[j] == 0x40)
            ++j;
        ASSERT_GE(j - i, 3u); // two pre-event records and the one the event began in
        if (j == flags.size()) break;
        EXPECT_EQ(flags[j], 0x48) << j;
        ++events;
        i = j + 1;
    }
    EXPECT_GE(events, 1);
    EXPECT_GE(detections, 2);
}

// The configuration records: written when the data starts (the tokens ask
// for it), and those the datalogger sends in its data stream; the archive
// gathers them and libmseed reads them.
TEST(StationServices, ConfigurationRecords) {
    v610sim::SimConfig cfg;
    Station st(cfg);
    ASSERT_TRUE(st.run_to_running());
    st.run_until([] { return false; }, 5);
    st.sim->inject_data(0, v610sim::DataInjection::ConfigRecords);
    st.run_until([] { return false; }, 5);
    request_state(st.ctx, 0, 27);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
    const std::vector<uint8_t> a = st.store.concatenated("-OCF");
    ASSERT_FALSE(a.empty());
    std::vector<std::string> tags;
    for (size_t off = 0; off + 4096 <= a.size(); off += 4096) {
        TMseedRecord r = mseed_read(a.data() + off, 4096);
        EXPECT_EQ(r.log, "");
        for (size_t at = be16(a.data() + off + 50); at != 0;) {
            tags.push_back(std::string(reinterpret_cast<const char*>(a.data() + off + at + 15), 2));
            at = be16(a.data() + off + at + 2);
        }
    }
    // At the start GL, FX, L1 and the token image; then the data stream's GL and FX.
    ASSERT_GE(tags.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 4),
              (std::vector<std::string>{"GL", "FX", "L1", "T1"}));
    EXPECT_EQ(std::vector<std::string>(tags.end() - 2, tags.end()),
              (std::vector<std::string>{"GL", "FX"}));
}

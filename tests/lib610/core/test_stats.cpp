// Communication statistics: the 10-s, minute, hour and day values of the
// counters against values computed by hand, the rings' wrap, the
// communication efficiency, the "not available" values and the GPS summary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib610/libmsgs.h"
#include "lib610/libstats.h"
#include "lib610/libstrucs.h"
#include "lib610/libtokens.h"

using namespace lib610;

namespace {

struct StatsFixture : ::testing::Test {
    platform::FakeClock clock;
    TStationContext ctx;
    void SetUp() override {
        ctx.clock = &clock;
        ctx.sampling = create_sampling_state(ctx);
        ctx.station_name = "XX-TEST";
    }
    int32_t value(size_t off) {
        compute_statistics(ctx);
        int32_t v;
        std::memcpy(&v, ctx.operating_statistics.data() + off, 4);
        return v;
    }
    // last minute, last hour, last day of a counter
    std::array<int32_t, 3> of(int counter) {
        compute_statistics(ctx);
        std::array<int32_t, 3> v;
        std::memcpy(v.data(), ctx.operating_statistics.data() + kOsCounters + 12 * counter, 12);
        return v;
    }
    // One 10-s tick with the counters grown by `add` (index, amount).
    void tick(std::initializer_list<std::pair<int, uint32_t>> add = {}) {
        for (auto& a : add)
            ctx.counters[a.first] += a.second;
        ctx.statistics_time += 10;
        clock.advance_ms(10000);
        statistics_tick(ctx);
    }
    void minutes(int n, std::initializer_list<std::pair<int, uint32_t>> per_tick = {}) {
        for (int i = 0; i < 6 * n; ++i)
            tick(per_tick);
    }
    // The own data port's packets sent and re-sent as its status block says.
    void port_block(uint32_t sent, uint32_t resent) {
        ctx.session.status_arrived |= 1u << 8;
        std::memcpy(ctx.session.status[8].data(), &sent, 4);
        std::memcpy(ctx.session.status[8].data() + 4, &resent, 4);
    }
};

} // namespace

TEST_F(StatsFixture, NothingKnownBeforeTheFirstMinute) {
    EXPECT_EQ(value(kOsDataLatency), kNotAvailable);
    EXPECT_EQ(value(kOsStatusLatency), kNotAvailable);
    EXPECT_EQ(value(kOsSecondsSinceTimemark), -1);
    EXPECT_EQ(value(kOsBufferFill), -1);
    for (int c = 0; c < 18; ++c)
        EXPECT_EQ(of(c), (std::array<int32_t, 3>{-1, -1, -1})) << c;
    EXPECT_EQ(ctx.operating_statistics[0], 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx.operating_statistics.data() + 1), 7),
              "XX-TEST");
    // Latencies once the times are known.
    note_status_time(ctx);
    note_data_time(ctx, clock.seconds_since_2000() - 3);
    clock.advance_ms(2000);
    EXPECT_EQ(value(kOsDataLatency), 5);
    EXPECT_EQ(value(kOsStatusLatency), 2);
}

// Hand-computed values: each row grows the counters per 10-s tick for a number
// of minutes and gives the expected last minute, last hour and last day.
TEST_F(StatsFixture, MinuteHourAndDayValuesAsATable) {
    struct Case {
        const char* what;
        int counter;
        uint32_t per_tick;
        int minutes;
        std::array<int32_t, 3> want;
    };
    const Case cases[] = {
        // Five minutes in: the hour's bytes sent over those five minutes / 300.
        {"bytes sent, 5 minutes", 3, 1200, 5, {120, 120, -1}},
        {"gaps, 5 minutes", 0, 1, 5, {6, 30, -1}},
        // An hour and a half: the first hour is a day value; the hour ring wrapped once.
        {"gaps, 90 minutes", 0, 1, 90, {6, 360, 360}},
        // The minute ring wraps: the last hour keeps only the latest 60 minutes.
        {"checksum errors, 61 minutes", 16, 2, 61, {12, 720, 720}},
        {"bytes received, 2 hours", 2, 600, 120, {60, 60, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.stats = TStatistics{};
        std::memset(ctx.counters, 0, sizeof ctx.counters);
        minutes(c.minutes, {{c.counter, c.per_tick}});
        EXPECT_EQ(of(c.counter), c.want);
        EXPECT_EQ(value(kOsMinutesUsed), std::min(c.minutes, 60));
        EXPECT_EQ(value(kOsHoursUsed), std::min(c.minutes / 60, 24));
    }
}

TEST_F(StatsFixture, TheDayRingWrapsAfter24Hours) {
    // Gaps every tick for 25 hours: the day is 24 hours of 360 gaps.
    minutes(25 * 60, {{0, 1}});
    EXPECT_EQ(of(0), (std::array<int32_t, 3>{6, 360, 24 * 360}));
    EXPECT_EQ(value(kOsHoursUsed), 24);
}

TEST_F(StatsFixture, DutyCycleAndThroughputAreScaled) {
    ctx.state = TStationState::running;
    // One time stamp a second: throughput 100 %; every tick in state 10: 1,000 per mille.
    minutes(3, {{11, 10}});
    EXPECT_EQ(of(10), (std::array<int32_t, 3>{1000, 1000, -1}));
    EXPECT_EQ(of(11), (std::array<int32_t, 3>{100, 100, -1}));
}

TEST_F(StatsFixture, CommunicationEfficiency) {
    struct Case {
        const char* what;
        bool block;
        TStationState state;
        uint32_t sent_per_tick, resent_per_tick;
        int32_t want_minute;
    };
    const Case cases[] = {
        {"no data port status", false, TStationState::running, 0, 0, -1},
        {"idle a whole minute", true, TStationState::idle, 0, 0, -1},
        {"running, nothing moved", true, TStationState::running, 0, 0, 0},
        {"one in four re-sent", true, TStationState::running, 30, 10, 750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.stats = TStatistics{};
        std::memset(ctx.counters, 0, sizeof ctx.counters);
        ctx.session.status_arrived = 0;
        ctx.state = c.state;
        uint32_t sent = 1000, resent = 100;
        if (c.block) port_block(sent, resent);
        minutes(1); // the baselines
        for (int i = 0; i < 6; ++i) {
            sent += c.sent_per_tick;
            resent += c.resent_per_tick;
            if (c.block) port_block(sent, resent);
            tick();
        }
        EXPECT_EQ(of(7)[0], c.want_minute);
        EXPECT_EQ(ctx.stats.counter[7].ten_seconds,
                  c.sent_per_tick ? 750 : 0); // the last 10-s value
    }
}

TEST_F(StatsFixture, CoordinatesFromTheGpsTexts) {
    struct Case {
        const char* text;
        bool latitude;
        bool ok;
        double want;
    };
    const Case cases[] = {
        {"4530.1234N", true, true, 45.50205667}, {"4530.1234S", true, true, -45.50205667},
        {"930.0000N", true, true, 9.5},          {"12030.0000W", false, true, -120.5},
        {"12030.0000N", false, false, 0},        {"123456.0N", true, false, 0},
        {"45x0.1234N", true, false, 0},          {"", true, false, 0},
    };
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_EQ(parse_coordinate(c.text, c.latitude, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_NEAR(v, c.want, 1e-6) << c.text;
        }
    }
}

TEST_F(StatsFixture, GpsSummaryFromTheStatusBlock) {
    auto text = [&](size_t off, const std::string& t) {
        ctx.session.status[1][off] = uint8_t(t.size());
        std::memcpy(ctx.session.status[1].data() + off + 1, t.data(), t.size());
    };
    const uint16_t on = 1;
    std::memcpy(ctx.session.status[1].data() + 2, &on, 2);
    text(30, "3-D");
    text(36, "123.5M");
    text(48, "4530.1234N");
    text(62, "00730.0000E");
    const uint32_t mark = uint32_t(host_seconds(ctx) - 30);
    std::memcpy(ctx.session.status[1].data() + 76, &mark, 4);
    set_gps_power_state(ctx, 4); // cold start: state 8
    update_gps_summary(ctx);
    EXPECT_EQ(ctx.stats.gps_power_state, 5); // a fix ends the cold start
    EXPECT_EQ(ctx.stats.gps_fix_state, 9);
    EXPECT_NEAR(ctx.stats.latitude, 45.50205667, 1e-6);
    EXPECT_NEAR(ctx.stats.longitude, 7.5, 1e-9);
    EXPECT_DOUBLE_EQ(ctx.stats.elevation, 123.5);
    EXPECT_EQ(value(kOsSecondsSinceTimemark), 30);
    // The receiver off: the fix keeps its "off" form.
    const uint16_t off = 0;
    std::memcpy(ctx.session.status[1].data() + 2, &off, 2);
    text(30, "OFF");
    update_gps_summary(ctx);
    EXPECT_EQ(ctx.stats.gps_power_state, 0);
    EXPECT_EQ(ctx.stats.gps_fix_state, 4);
}

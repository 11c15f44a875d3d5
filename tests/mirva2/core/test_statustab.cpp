// The library callbacks and the Overview page's computations.
#include "tests/mirva2/core/mirva2_fixture.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "lib610/libstats.h"
#include "mirva2/core/statustab.h"

namespace {

// The suffix ends in "#n", which listed() reads back, so a test can tell from the displayed text
// alone which messages a list holds. The host time grows with the sequence by one second per
// message.
lib610::TClientMessage message(uint32_t sequence, uint16_t code = 200) {
    lib610::TClientMessage m;
    m.sequence = sequence;
    m.code = code;
    m.host_time = 820540800 + sequence; // 2026-01-01 00:00:00 + n s
    m.suffix = " #" + std::to_string(sequence);
    return m;
}

// The sequence numbers of the listed lines ("... #n").
std::vector<uint32_t> listed(const std::vector<std::string>& lines) {
    // The number is read after the last '#', so a '#' earlier in the line does no harm. Without a
    // '#', npos + 1 wraps to 0 and stoul gets the whole line, which throws unless it starts with a
    // number.
    std::vector<uint32_t> v;
    for (const std::string& l : lines)
        v.push_back(uint32_t(std::stoul(l.substr(l.rfind('#') + 1))));
    return v;
}

// Both ends are included: range(173, 300) gives 128 numbers, exactly one full ring of that depth.
std::vector<uint32_t> range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> v;
    for (uint32_t n = first; n <= last; ++n)
        v.push_back(n);
    return v;
}

} // namespace

TEST(StationNews, EachKindFilesItsFieldsAndFlag) {
    TStationRecord s;
    auto news = [&](uint8_t kind, uint32_t flag, int32_t value) {
        lib610::TStateNews n;
        n.kind = kind;
        n.flag_word = flag;
        n.value = value;
        on_station_news(s, n);
    };
    // The value 0x107 must leave 7 as the state, so its 0x100 bit is kept out of library_state.
    news(lib610::kNewsState, 1, 0x107);
    EXPECT_EQ(s.library_state, 7);
    EXPECT_TRUE(s.newer_model);
    EXPECT_TRUE(s.reconfiguration);
    // Status bits accumulate over several news: 0x3 and then 0x100 give 0x103, so a second notice
    // does not lose the blocks named by the first.
    news(lib610::kNewsStatusBlocks, 0, 0x3);
    news(lib610::kNewsStatusBlocks, 0, 0x100);
    EXPECT_EQ(s.status_news_bits, 0x103u);
    EXPECT_TRUE(s.status_news);
    news(lib610::kNewsConfigBlocks, 0, 0x2);
    news(lib610::kNewsConfigBlocks, 0, 0x4);
    EXPECT_EQ(s.config_news_bits, 0x4u); // replaced, not ORed
    news(lib610::kNewsCommandActivity, 0, 1);
    EXPECT_TRUE(s.command_in_progress && s.command_news);
    // Only the low part of the flag word is the ping's kind: 0x10001 files kind 1. The value is
    // the round trip in milliseconds.
    news(lib610::kNewsPing, 0x10001, 125);
    EXPECT_EQ(s.ping.kind, 1);
    EXPECT_EQ(s.ping.round_trip_ms, 125);
    // One notice carries the whole time: the flag word holds the microseconds and the value the
    // seconds.
    news(lib610::kNewsDataTime, 250000, 820540860);
    EXPECT_EQ(s.newest_data_time, 820540860u);
    EXPECT_EQ(s.newest_data_microseconds, 250000);
    EXPECT_TRUE(s.data_time_news);
    news(lib610::kNewsStatistics, 0, 0);
    EXPECT_TRUE(s.statistics_news && s.page_refresh);

    // Kind 7 and above change nothing.
    TStationRecord before;
    // The unknown kinds go to a fresh record, where any change from the defaults shows. The value
    // 9 would turn up in library_state if kind 7 were taken for a state.
    lib610::TStateNews n;
    n.kind = 7;
    n.value = 9;
    on_station_news(before, n);
    n.kind = 200;
    on_station_news(before, n);
    EXPECT_EQ(before.library_state, 0);
    EXPECT_FALSE(before.status_news || before.config_news || before.page_refresh);
}

// A message's slot is (sequence - 1) modulo the depth. With 128 slots, messages 1 and 129 both
// belong in slot 0, and the later one takes it over.
TEST(MessageRing, NewestDepthMessagesListedInOrder) {
    ProgramDir dir;
    TStationRecord s;
    s.message_ring.assign(128, {});
    on_station_message(s, message(1));
    EXPECT_EQ(s.message_ring[0].sequence, 1u);
    on_station_message(s, message(129));
    EXPECT_EQ(s.message_ring[0].sequence, 129u);
    for (uint32_t n = 2; n <= 300; ++n)
        if (n != 129) on_station_message(s, message(n));
    // Message 129 went in ahead of 2 to 128, yet the list comes out in sequence order. Of 300
    // messages the last 128 remain, and 300 - 128 + 1 = 173 is the oldest of them.
    EXPECT_EQ(listed(build_message_list(s)), range(173, 300));
    EXPECT_EQ(s.newest_message_shown, 300u);
    EXPECT_EQ(s.message_lines_shown, 128u);
}

TEST(MessageRing, LateMessagesNeitherLowerTheNewestNorReplaceANewerOne) {
    ProgramDir dir;
    TStationRecord s;
    // With 64 slots, 70 and 6 share slot 5, since 69 modulo 64 is 5, while 5 goes to slot 4.
    s.message_ring.assign(64, {});
    on_station_message(s, message(70));
    on_station_message(s, message(5)); // older, other slot: filed
    on_station_message(s, message(6)); // same slot as 70: 70 stays
    EXPECT_EQ(s.newest_message_filed, 70u);
    EXPECT_EQ(s.message_ring[5].sequence, 70u);
    // Message 5 is in the ring but not in the list: the 64 numbers ending at 70 begin at 7, so
    // anything older is left out even when its slot was never reused.
    EXPECT_EQ(listed(build_message_list(s)), (std::vector<uint32_t>{70}));
    // Sequence 0 is what an unfilled slot holds, and 0 - 1 would wrap round in the slot
    // calculation, so such a message must leave the newest number alone.
    on_station_message(s, message(0)); // not a numbered message
    EXPECT_EQ(s.newest_message_filed, 70u);
}

TEST(MessageRing, ConcurrentFilingKeepsTheNewestDepthInOrder) {
    ProgramDir dir;
    TStationRecord s;
    // The ring gets its depth before any thread starts, because the slots are computed from its
    // size.
    s.message_ring.assign(128, {});
    // Six threads file 300 messages, numbered in one sequence as the library
    // numbers them and handed on in whatever order the threads run.
    std::atomic<uint32_t> next{1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            // fetch_add hands each number to exactly one thread, and a thread ends on its first
            // number above 300. A thread may be held up between taking a number and filing it, so
            // message 1 can arrive after 129 has taken slot 0 and must not push it out.
            for (uint32_t n; (n = next.fetch_add(1)) <= 300;)
                on_station_message(s, message(n));
        });
    // The UI thread lists while they file.
    for (int i = 0; i < 20; ++i)
        build_message_list(s);
    // Joining first makes the last listing predictable. The lists built during filing depend on
    // timing, so their results are dropped and they only exercise the locking.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(listed(build_message_list(s)), range(173, 300));
}

TEST(MessageRing, DepthChangeStartsTheListOver) {
    ProgramDir dir;
    dir.station("ABC_1", "Mirva");
    ASSERT_EQ(add_station("ABC_1"), 0);
    TStationRecord& s = *globals().table.at(0);
    for (uint32_t n = 1; n <= 10; ++n)
        on_station_message(s, message(n));
    // Listing once moves newest_message_shown off 0, so that the 0 expected after the depth change
    // proves a reset.
    build_message_list(s);
    change_message_depth(1024);
    EXPECT_EQ(globals().message_depth, 1024u);
    EXPECT_EQ(s.message_ring.size(), 1024u);
    EXPECT_EQ(s.newest_message_shown, 0u);
    // The slot follows the new depth: 999 modulo 1024 is 999, where a depth of 64 would have given
    // 39.
    on_station_message(s, message(1000));
    EXPECT_EQ(s.message_ring[999].sequence, 1000u);
    // Stored depths that are not a power of two from 64 to 4096.
    EXPECT_EQ(valid_message_depth(100), 64u);
    // Depths are rounded down to a power of two and then kept within the limits: 100 gives 64
    // although 128 is nearer, and 5000 gives 4096.
    EXPECT_EQ(valid_message_depth(5000), 4096u);
    EXPECT_EQ(valid_message_depth(0), 64u);
    EXPECT_EQ(valid_message_depth(512), 512u);
}

TEST(MessageRing, LineShowsTimesCodeTextAndSuffix) {
    ProgramDir dir;
    // In these formats "mm" is the month and "nn" the minutes. They are set here so that the
    // expected lines do not depend on the defaults.
    globals().message_time_format = "yyyy-mm-dd hh:nn:ss";
    globals().data_time_format = "yyyy-mm-dd hh:nn:ss";
    lib610::TClientMessage m = message(3, 117);
    m.host_time = 820540800 + 3661; // 2026-01-01 01:01:01
    // rfind with position 0 matches only at the start of the line, so the message text that
    // follows the code stays out of the comparison. The bracketed data time appears only once
    // data_time has been set.
    EXPECT_EQ(message_list_line(m).rfind("2026-01-01 01:01:01:{117} ", 0), 0u);
    m.data_time = 820540800 + 59;
    EXPECT_EQ(message_list_line(m).rfind("2026-01-01 01:01:01:{117}[2026-01-01 00:00:59] ", 0), 0u);
    EXPECT_EQ(message_list_line(m).substr(message_list_line(m).size() - 3), " #3");
}

TEST(ClockQuality, FromTheFlagsAndMinutesSinceLock) {
    // This is a copy, so entries can be changed below while the gauge colours are still checked
    // against the untouched defaults.
    std::array<uint8_t, 16> s = kDefaultClockProcessing;
    struct Case {
        uint16_t flags, minutes;
        int want;
    };
    // The aged cases fit a loss of one point per ten full minutes: flags 0x01 after 35 minutes
    // give 60 - 3 = 57, and 0x41 after 100 minutes give 50. After 1000 minutes the value stops at
    // 10 instead of going below zero.
    const Case cases[] = {
        {0xC1, 0, 100}, {0x81, 0, 90},   {0x40, 0, 0},     {0x42, 0, 80},  {0x00 | 0x02, 0, 80},
        {0x41, 0, 60},  {0x41, 100, 50}, {0x41, 1000, 10}, {0x01, 35, 57}, {0x00, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compute_clock_quality(s, c.flags, c.minutes), c.want)
            << std::hex << c.flags << std::dec << " " << c.minutes;
    s[4] = s[5] = 0; // no degradation: the highest stays
    EXPECT_EQ(compute_clock_quality(s, 0x01, 1000), 60);
    EXPECT_EQ(clock_gauge_colour(kDefaultClockProcessing, 9), TColour::red);
    // The edge to lime lies at exactly 60: 59 is still yellow.
    EXPECT_EQ(clock_gauge_colour(kDefaultClockProcessing, 59), TColour::yellow);
    EXPECT_EQ(clock_gauge_colour(kDefaultClockProcessing, 60), TColour::lime);
}

TEST(OverviewLook, CalSquarePhaseAndGauges) {
    // With the first argument false the bits do not count: 7 gives the plain face colour here and
    // red in the next line.
    EXPECT_EQ(cal_status_colour(false, 7), TColour::btn_face);
    EXPECT_EQ(cal_status_colour(true, 7), TColour::red);
    EXPECT_EQ(cal_status_colour(true, 3), TColour::lime);
    EXPECT_EQ(cal_status_colour(true, 1), TColour::yellow);
    EXPECT_EQ(cal_status_colour(true, 0), TColour::grey);

    struct Phase {
        uint32_t us, drift;
        int32_t offset;
        int position;
        TColour fill;
    };
    // Microseconds from half a second up count as early, so 999000 becomes -1000 and exactly
    // 500000 becomes -500000. The centre is 18 and one full drift moves the mark by 18: 500 of
    // 1000 gives 27, 200 gives 21.6, rounded to 22, and 2000 is held at 36. A drift of 0 leaves
    // the mark in the centre, which avoids a division by zero.
    const Phase phases[] = {
        {0, 0, 0, 18, TColour::lime},
        {100, 0, 100, 18, TColour::lime},
        {500000, 1000, -500000, 1, TColour::red},
        {999000, 1000, -1000, 0, TColour::red},
        {500, 1000, 500, 27, TColour::yellow},
        {2000, 1000, 2000, 36, TColour::red},
        {200, 1000, 200, 22, TColour::lime},
    };
    for (const Phase& p : phases) {
        TPhaseMark m = phase_mark(p.us, p.drift);
        EXPECT_EQ(m.offset_us, p.offset) << p.us;
        EXPECT_EQ(m.position, p.position) << p.us;
        EXPECT_EQ(m.fill, p.fill) << p.us;
    }
    // A total of zero cannot give a percentage, so -1 stands for "not known" and no division takes
    // place.
    EXPECT_EQ(buffer_percent(0, 0), -1);
    EXPECT_EQ(buffer_percent(1, 200), 1); // 0.5 rounds up
    EXPECT_EQ(buffer_percent(100, 200), 50);

    // Lime is a band with a limit at both ends, and a yellow strip lies between it and red on each
    // side: 9.4 and 18.2 are yellow, 9.2 and 18.5 red.
    struct Volt {
        float v;
        TColour c;
    };
    for (Volt x :
         {Volt{12.0f, TColour::lime}, Volt{9.4f, TColour::yellow}, Volt{9.2f, TColour::red},
          Volt{18.2f, TColour::yellow}, Volt{18.5f, TColour::red}})
        EXPECT_EQ(voltage_gauge(x.v).colour, x.c) << x.v;
    EXPECT_EQ(voltage_gauge(12.0f).text, "12.00");
    // The current goes in as amperes and is shown in whole milliamperes, so 0.1234 reads "123".
    EXPECT_EQ(current_gauge(0.1234f).text, "123");
    EXPECT_EQ(current_gauge(0.015f).colour, TColour::yellow);
    EXPECT_EQ(current_gauge(0.210f).colour, TColour::yellow);
    EXPECT_EQ(current_gauge(0.220f).colour, TColour::red);
    EXPECT_EQ(temperature_gauge(-12).colour, TColour::yellow);
    EXPECT_EQ(temperature_gauge(-16).colour, TColour::red);
    EXPECT_EQ(temperature_gauge(49).colour, TColour::lime);
    EXPECT_EQ(temperature_gauge(55).colour, TColour::red);

    // The call fills one flag for each group of three masses. The first group, 20, 21 and 19,
    // counts as not connected and is greyed, while a 20 in the second group is lime because 60 and
    // -90 beside it show a connected sensor.
    std::array<bool, 2> connected{};
    auto g = mass_gauges({20, 21, 19, 20, 60, -90}, connected);
    EXPECT_FALSE(connected[0]);
    EXPECT_TRUE(connected[1]);
    EXPECT_EQ(g[0].colour, TColour::inactive_caption);
    EXPECT_EQ(g[3].colour, TColour::lime);
    EXPECT_EQ(g[4].colour, TColour::yellow);
    EXPECT_EQ(g[5].colour, TColour::red);
    EXPECT_EQ(g[5].text, "-90");
}

TEST(OverviewNumbers, CountsDurationsAndGrid) {
    struct Count {
        int64_t v;
        const char* text;
    };
    // A negative count means no value and gives an empty text. Counts stay plain up to 99999 and
    // turn to K at 100000 and to M at ten million; just below that, 9999.999K rounds to
    // "10000.0K".
    for (Count c : {Count{-1, ""}, Count{0, "0"}, Count{99999, "99999"}, Count{100000, "100.0K"},
                    Count{9999999, "10000.0K"}, Count{10000000, "10.00M"}})
        EXPECT_EQ(format_count(c.v), c.text) << c.v;
    struct Duration {
        int64_t s;
        const char* text;
    };
    // The text starts at the largest unit that is not zero and pads the smaller ones to two
    // digits, so 3600 gives "1h00m00s". A minus sign stands once, in front of the whole duration.
    for (Duration d : {Duration{42, "42s"}, Duration{2 * 3600 + 5 * 60 + 7, "2h05m07s"},
                       Duration{86400 + 2 * 3600 + 3 * 60 + 4, "1d02h03m04s"},
                       Duration{-65, "-1m05s"}, Duration{0, "0s"}, Duration{3600, "1h00m00s"}})
        EXPECT_EQ(format_duration(d.s), d.text) << d.s;

    // Each entry holds the minute, hour and day figures of one counter. Column 0 of the grid is
    // the row's label, so values[12] appears in column 13. Entry 7 is in tenths of a percent, 955
    // giving "95.5%", and entry 11 in hundredths, 12345 giving "123.45".
    TStatisticsSummary st;
    st.values[0] = {3, 12, 99};
    st.values[7] = {955, -1, 0};
    st.values[11] = {12345, 0, 0};
    st.values[12] = {100000, 5, 5};
    auto grid = statistics_grid(st);
    EXPECT_EQ(grid[0][0], "Interval");
    EXPECT_EQ(grid[0][13], "MissData");
    EXPECT_EQ(grid[1][0], "Minute");
    EXPECT_EQ(grid[1][1], "3");
    EXPECT_EQ(grid[1][8], "95.5%");
    EXPECT_EQ(grid[1][12], "123.45");
    EXPECT_EQ(grid[1][13], "100.0K");
    EXPECT_EQ(grid[1][2], ""); // -1: not available
    EXPECT_EQ(grid[2][0], ""); // fewer than 2 minutes
    EXPECT_EQ(grid[2][1], "");
    st.minutes = 45;
    st.hours = 24;
    grid = statistics_grid(st);
    EXPECT_EQ(grid[2][0], "45min");
    EXPECT_EQ(grid[2][1], "12");
    EXPECT_EQ(grid[3][0], "Day");
    EXPECT_EQ(grid[3][1], "99");
    // The row is filled now, but this figure is still -1 and stays blank on its own.
    EXPECT_EQ(grid[2][8], "");
    // A full 60 minutes changes the label from "45min" style to "Hour", just as 24 hours made row
    // 3 "Day".
    st.minutes = 60;
    EXPECT_EQ(statistics_grid(st)[2][0], "Hour");

    EXPECT_EQ(calibration_error_text(0), "");
    // The digits are a list, not the number thirteen: 0x05 has bits 0 and 2 set, which are written
    // as 1 and 3.
    EXPECT_EQ(calibration_error_text(0x05), "Digitzer Cal. Error on 13");
}

TEST(OverviewNumbers, BootAndDataTimes) {
    ProgramDir dir;
    TStatisticsSummary st;
    bool fresh = true;
    // A boot time of 0 means none is known yet, so the text is empty instead of showing the epoch.
    EXPECT_EQ(boot_time_text(st, 820540800, fresh), "");
    st.boot_time = 820540800; // 2026-01-01 00:00
    // 43200 seconds are half a day, hence "0.50d". The last argument is set by the call: still
    // true after half a day, false after three.
    EXPECT_EQ(boot_time_text(st, 820540800 + 43200, fresh), "2026-01-01 00:00/0.50d");
    EXPECT_TRUE(fresh);
    EXPECT_EQ(boot_time_text(st, 820540800 + 3 * 86400, fresh), "2026-01-01 00:00/3.00d");
    EXPECT_FALSE(fresh);
    // Microseconds are padded to six digits; without the zeros, 2500 would read as a quarter of a
    // second.
    EXPECT_EQ(format_data_time(820540800 + 61, 2500), "2026-01-01 00:01:01.002500");
}

TEST(StatusMask, BlocksOfTheVisiblePage) {
    TStationRecord s;
    s.create.data_port = 2;
    s.datalogger_interface = 3;
    // Only the visible page changes between calls, so a difference between two masks comes from
    // the page or from the copy edited in between.
    auto mask_on = [&](int page) {
        s.visible_page = uint16_t(page);
        return page_status_mask(s);
    };
    EXPECT_EQ(mask_on(kPageOverview), 0u);
    EXPECT_EQ(mask_on(kPageClock), 1u << 6);
    EXPECT_EQ(mask_on(kPageMiscStatus), 1u << 2);
    EXPECT_EQ(mask_on(kPageInterface), 1u << 7 | 1u << 15);
    EXPECT_EQ(mask_on(kPageData), 1u << 10 | 1u << 16);
    // Block 20 only from a datalogger that has an environmental processor.
    EXPECT_EQ(mask_on(kPageEnvProc), 0u);
    const uint16_t envproc = 0x0040;
    // The flags are a 16-bit word at byte 26 of the fixed values. The copy is a plain byte array,
    // so memcpy is used instead of a cast pointer.
    std::memcpy(s.config_copy[1].data() + 26, &envproc, 2);
    EXPECT_EQ(mask_on(kPageEnvProc), 1u << 20);
    // The fixed values' flags add the dynamic-IP, serial-sensor and auxiliary blocks.
    const uint16_t flags = 0x0002 | 0x0010 | 0x0004, board = 32;
    // This overwrites the earlier flags, so the 0x0040 that asked for block 20 is gone.
    std::memcpy(s.config_copy[1].data() + 26, &flags, 2);
    std::memcpy(s.config_copy[1].data() + 20, &board, 2);
    EXPECT_EQ(mask_on(kPageInterface), 1u << 7 | 1u << 15 | 1u << 17);
    EXPECT_EQ(mask_on(kPageData), 1u << 10 | 1u << 16 | 1u << 19 | 1u << 18);
    // A newer model drops blocks 2 and 15 from the masks, while block 17 stays because it depends
    // on the flags.
    s.newer_model = true;
    EXPECT_EQ(mask_on(kPageMiscStatus), 0u);
    EXPECT_EQ(mask_on(kPageInterface), 1u << 7 | 1u << 17);
}

namespace {

// The offset counts bytes and is not checked: the caller must leave four bytes from it within the
// block. The value is stored in the host's byte order.
void put32_at(lib610::TOperatingStatistics& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

void put16_at(lib610::TOperatingStatistics& b, size_t at, uint16_t v) {
    std::memcpy(b.data() + at, &v, 2);
}

} // namespace

TEST(OverviewStatistics, TakenFromTheLibrarysBlock) {
    // The library's block as its statistics module fills it, field by field.
    lib610::TOperatingStatistics raw{};
    // The name is stored as a length byte followed by its characters, with no terminating zero.
    raw[lib610::kOsStationName] = 7;
    std::memcpy(raw.data() + lib610::kOsStationName + 1, "XX-DEMO", 7);
    put32_at(raw, lib610::kOsPropertyTag, 610123);
    put32_at(raw, lib610::kOsBootTime, 820540800);
    put32_at(raw, lib610::kOsSerial, 0x00001234); // low word first
    put32_at(raw, lib610::kOsSerial + 4, 0x00000610);
    // Each counter takes 12 bytes, three 32-bit figures for minute, hour and day. The value 100 *
    // c + k names its own place, so 1201 can only be counter 12, hour, and a swapped row or column
    // would show.
    for (uint32_t c = 0; c < 18; ++c)
        for (uint32_t k = 0; k < 3; ++k)
            put32_at(raw, lib610::kOsCounters + 12 * c + 4 * k, 100 * c + k);
    put32_at(raw, lib610::kOsCounters + 12 * 7 + 4, uint32_t(-1)); // no hour of efficiency
    put32_at(raw, lib610::kOsMinutesUsed, 45);
    put32_at(raw, lib610::kOsHoursUsed, 3);
    put32_at(raw, lib610::kOsDataLatency, 2);
    put32_at(raw, lib610::kOsStatusLatency, uint32_t(lib610::kNotAvailable));
    put32_at(raw, lib610::kOsTotalGaps, 17);
    put32_at(raw, lib610::kOsSecondsSinceTimemark, 5);
    put16_at(raw, lib610::kOsGpsPowerState, 5);
    put16_at(raw, lib610::kOsGpsFixState, 9);

    TStatisticsSummary st;
    // The block is given no value for the host bias, so taking the statistics must leave this one
    // as it is.
    st.host_bias = 3600; // the record's own, kept
    take_library_statistics(raw, st);
    EXPECT_EQ(st.station_name, "XX-DEMO");
    EXPECT_EQ(st.property_tag, 610123u);
    EXPECT_EQ(st.boot_time, 820540800u);
    EXPECT_EQ(st.system_serial, 0x0000061000001234u);
    EXPECT_EQ(st.values[0], (std::array<int32_t, 3>{0, 1, 2}));
    EXPECT_EQ(st.values[12], (std::array<int32_t, 3>{1200, 1201, 1202}));
    EXPECT_EQ(st.values[17], (std::array<int32_t, 3>{1700, 1701, 1702}));
    EXPECT_EQ(st.values[7][1], -1);
    EXPECT_EQ(st.minutes, 45);
    EXPECT_EQ(st.hours, 3);
    EXPECT_EQ(st.data_latency, 2);
    EXPECT_EQ(st.status_latency, kNotAvailable);
    EXPECT_EQ(st.total_gaps, 17u);
    EXPECT_EQ(st.gps_age, 5);
    EXPECT_EQ(st.gps_power, 5);
    EXPECT_EQ(st.gps_fix, 9);
    EXPECT_EQ(st.host_bias, 3600);
    // The grid shows them: the accumulated minutes in row 2, hours in row 3.
    const auto grid = statistics_grid(st);
    EXPECT_EQ(grid[2][0], "45min");
    EXPECT_EQ(grid[3][0], "3hr");
    EXPECT_EQ(grid[1][13], "1200");
    EXPECT_EQ(grid[2][8], "");

    // A block whose name is longer than its 9 characters, and counts of
    // minutes and hours beyond a day, are cut.
    raw[lib610::kOsStationName] = 200;
    put32_at(raw, lib610::kOsMinutesUsed, 1000);
    put32_at(raw, lib610::kOsHoursUsed, 1000);
    // An age of -1 must pass through as -1, not as a huge unsigned count.
    put32_at(raw, lib610::kOsSecondsSinceTimemark, uint32_t(-1));
    take_library_statistics(raw, st);
    EXPECT_EQ(st.station_name.size(), 9u);
    EXPECT_EQ(st.minutes, 60);
    EXPECT_EQ(st.hours, 24);
    EXPECT_EQ(st.gps_age, -1);
}

TEST(OverviewStatistics, PllStateAndConnectionTime) {
    // The state is bits 6 and 7 of the flags, shifted down: 0x8E gives 2. In 0xFF3F just those two
    // bits are clear, so the result is 0 whatever the others hold.
    struct Pll {
        uint16_t flags;
        uint8_t state;
    };
    for (Pll p : {Pll{0x00, 0}, Pll{0x41, 1}, Pll{0x8E, 2}, Pll{0xC0, 3}, Pll{0xFF3F, 0}})
        EXPECT_EQ(pll_state_of(p.flags), p.state) << p.flags;
    // The sign tells the state: positive seconds while running, negative since it stopped. A start
    // of 0 or one later than now gives 0, and fractions are cut, so 1000 - 400.6 gives 599.
    struct Connection {
        bool running;
        double since, now;
        int32_t seconds;
    };
    for (Connection c : {Connection{false, 0, 1000, 0}, Connection{true, 0, 1000, 0},
                         Connection{true, 400, 1000, 600}, Connection{false, 400, 1000, -600},
                         Connection{true, 1000, 999, 0}, Connection{true, 400.6, 1000, 599}})
        EXPECT_EQ(connection_seconds(c.running, c.since, c.now), c.seconds)
            << c.running << " " << c.since << " " << c.now;
}

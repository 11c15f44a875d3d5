// Reading selected hours into a trace: staging and buffer growth, the
// station library's hour and event files with their neighbour hours, the
// memory watch and its time slice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tessival/data/decompress.h"
#include "tessival/data/utils.h"
#include "tests/tessival/craft.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace tesstest;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// 2024-03-07 00:00:00 since 2000.
const double kDay = 24.0 * 365 * 86400 + 6 * 86400 + 66 * 86400;

// One hour of a 1/60 Hz stream: three records of 20 samples continuing the
// ramp that starts at the day's first sample.
std::vector<std::vector<uint8_t>> hour_records(double day, int hour, int reclen = 512) {
    std::vector<std::vector<uint8_t>> recs;
    for (int k = 0; k < 3; ++k) {
        TCraft c;
        c.reclen = reclen;
        // Twenty samples a minute apart last 1200 s, so hour 5 yields records at 05:00, 05:20 and
        // 05:40, and the first record of hour 6 follows without a gap.
        c.start = day + hour * 3600 + k * 1200;
        c.factor = -60;
        // One sample a minute makes hour * 60 the ramp value at the full hour: the last record of
        // hour 4 starts at 240 + 40 = 280.
        const int32_t first = hour * 60 + k * 20;
        recs.push_back(craft_record(c, ramp(first, 20), first - 1));
    }
    return recs;
}

// Path of the file that holds one hour of the day. The folder is appended straight to dir, so dir
// must bring its own trailing separator. The hour has to be 0 to 23.
std::string hour_file(const std::string& dir, double day, int hour,
                      const std::string& suffix = "00.BHZ") {
    TCalendarFields f = seconds_to_calendar(int64_t(day));
    f.hour = uint8_t(hour);
    std::string folder, file;
    day_file_names(f, suffix, folder, file);
    return dir + folder + "/" + file;
}

// Reading from a station library in a temporary folder. A test writes its hour files first, then
// calls select once, then read_waveform_data.
struct TLibraryFixture : TTraceFixture {
    TempDir dir;
    TLibraryFixture() {
        g.halvenor_mode = true;
        g.data_dir = dir.str();
        g.network = "XX";
        g.station = "STA1";
        set_record_size(g, 9);
    }
    // Appends one day block and starts the trace at block 0, so a second call would not move the
    // trace on. Hours past 23 are not marked, though hour_count keeps the full count.
    void select(double day, int first_hour, int count) {
        TDayBlock b;
        const TCalendarFields f = seconds_to_calendar(int64_t(day));
        b.date = {f.year, f.month, f.day};
        for (int h = first_hour; h < first_hour + count && h < 24; ++h)
            b.hours[size_t(h)].selected = 1;
        row->days.push_back(b);
        trace->first_day = 0;
        trace->first_hour = first_hour;
        trace->hour_count = count;
    }
};

TEST(StationLibrary, DayFileNames) {
    TCalendarFields f;
    f.year = 2024;
    f.month = 12;
    f.day = 31;
    f.hour = 23;
    std::string folder, file;
    // Month, day and hour take one digit each, running on beyond F: 12 is C, 31 is V and 23 is N.
    // The suffix is appended as it stands.
    day_file_names(f, "00.BHZ", folder, file);
    EXPECT_EQ(folder, "D241231");
    EXPECT_EQ(file, "CCVN0000.BHZ");
}

TEST(StationLibrary, SelectedHoursJoinTheirNeighbours) {
    TLibraryFixture fx;
    for (int h = 4; h <= 7; ++h)
        write_file(hour_file(fx.g.data_dir, kDay, h), hour_records(kDay, h));
    fx.select(kDay, 5, 2);
    read_waveform_data(fx.g);
    // The last record of 04, hours 05 and 06, the first record of 07.
    EXPECT_EQ(fx.values(), ramp(4 * 60 + 40, 160));
    EXPECT_DOUBLE_EQ(fx.trace->start_time, kDay + 4 * 3600 + 2400);
    // The end lies one sample period past the last sample: 04:40 plus 160 minutes is 07:20.
    EXPECT_DOUBLE_EQ(fx.trace->end_time, kDay + 7 * 3600 + 1200);
    EXPECT_EQ(fx.log, Lines{"Decompressing 00-BHZ"});
    EXPECT_EQ(fx.g.record_length, 512);
}

TEST(StationLibrary, EachHourFileIsReadWithItsOwnRecordLength) {
    // Hours written with different record lengths, read after a reading that
    // left another length behind.
    TLibraryFixture fx;
    set_record_size(fx.g, 8);
    const int lengths[] = {1024, 4096, 512, 256};
    for (int h = 4; h <= 7; ++h)
        write_file(hour_file(fx.g.data_dir, kDay, h), hour_records(kDay, h, lengths[h - 4]));
    fx.select(kDay, 5, 2);
    read_waveform_data(fx.g);
    EXPECT_EQ(fx.values(), ramp(4 * 60 + 40, 160));
    EXPECT_EQ(fx.log, Lines{"Decompressing 00-BHZ"});
}

TEST(StationLibrary, AnHourFileWithoutARecordLengthIsPassedOverWithAMessage) {
    TLibraryFixture fx;
    auto bad = hour_records(kDay, 5);
    for (auto& r : bad)
        put_be16(r.data() + 48, 1001); // no blockette 1000
    write_file(hour_file(fx.g.data_dir, kDay, 5), bad);
    write_file(hour_file(fx.g.data_dir, kDay, 6), hour_records(kDay, 6));
    fx.select(kDay, 5, 2);
    read_waveform_data(fx.g);
    // Hour 05 contributes nothing, so the trace begins with 360 at 06:00. Hours 04 and 07 have no
    // file, and an absent neighbour is not reported.
    EXPECT_EQ(fx.values(), ramp(6 * 60, 60));
    EXPECT_EQ(fx.messages(),
              (Lines{"Decompressing 00-BHZ", "File " + hour_file(fx.g.data_dir, kDay, 5) +
                                                 " has an Invalid Record Length"}));
}

TEST(StationLibrary, FirstHourOfTheDayReadsNoNeighbour) {
    TLibraryFixture fx;
    const double next = kDay + 86400;
    write_file(hour_file(fx.g.data_dir, kDay, 23), hour_records(kDay, 23));
    write_file(hour_file(fx.g.data_dir, next, 0, "__.BHZ"), hour_records(next, 0));
    write_file(hour_file(fx.g.data_dir, next, 1, "__.BHZ"), hour_records(next, 1));
    // Without a location the files are looked for under __.BHZ, and the log names network and
    // station in place of the location code.
    fx.row->location.clear();
    fx.select(next, 0, 1);
    read_waveform_data(fx.g);
    // The ramp restarts with the day given to hour_records, so hour 00 holds 0 to 59. Hour 01
    // would go on with 60; it is not joined either.
    EXPECT_EQ(fx.values(), ramp(0, 60));
    EXPECT_EQ(fx.log, Lines{"Decompressing XX-STA1/BHZ"});
}

TEST(StationLibrary, LastHourOfTheDayReadsTheNextDaysFirstRecord) {
    TLibraryFixture fx;
    const double next = kDay + 86400;
    write_file(hour_file(fx.g.data_dir, kDay, 22), hour_records(kDay, 22));
    write_file(hour_file(fx.g.data_dir, kDay, 23), hour_records(kDay, 23));
    // Hour 24 counted from kDay is hour 00 of the next day: the file goes into the next day's
    // folder while its ramp goes on with 1440.
    write_file(hour_file(fx.g.data_dir, next, 0), hour_records(kDay, 24));
    fx.select(kDay, 23, 1); // only one day block: the neighbour hour lies past it
    read_waveform_data(fx.g);
    EXPECT_EQ(fx.values(), ramp(22 * 60 + 40, 100));
}

TEST(StationLibrary, EventFilesOfAnHour) {
    TLibraryFixture fx;
    fx.trace->event_stream = fx.row->event_stream = 1;
    fx.select(kDay, 10, 1);
    // One bit for each event file, numbered like the two digits in the file name. Files 3 and 17
    // are written below, 59 is left out and gives the "File not found".
    fx.row->days[0].hours[10].event_files = (1ull << 3) | (1ull << 17) | (1ull << 59);
    auto file = [&](int n) {
        std::string folder, unused;
        TCalendarFields f = seconds_to_calendar(int64_t(kDay));
        f.hour = 10;
        day_file_names(f, "00.BHZ", folder, unused);
        return fx.g.data_dir + folder + "/E37A" + pad_two_digits(n) + "00.BHZ";
    };
    // Two events that do not follow each other: each file starts afresh.
    TCraft a, b;
    a.start = kDay + 36000 + 180;
    b.start = kDay + 36000 + 17 * 60;
    write_file(file(3), {craft_record(a, ramp(500, 20))});
    // The preceding value 12345 matches neither 519, the last sample of the first file, nor the
    // -70 that follows, yet no message is expected for it.
    write_file(file(17), {craft_record(b, ramp(-70, 20), 12345)});
    read_waveform_data(fx.g);
    std::vector<int32_t> expect = ramp(500, 20);
    // At one sample a second the first file covers 180 to 200 s and the second starts at 1020 s,
    // which leaves 820 gap words of INT32_MIN.
    expect.insert(expect.end(), size_t(17 * 60 - 180 - 20), INT32_MIN);
    const auto tail = ramp(-70, 20);
    expect.insert(expect.end(), tail.begin(), tail.end());
    EXPECT_EQ(fx.values(), expect);
    EXPECT_EQ(fx.messages(), (Lines{"Decompressing 00-BHZ", "File not found"}));
}

TEST(StationLibrary, NoRecordGivesNoDataPoints) {
    TLibraryFixture fx;
    fx.select(kDay, 5, 2);
    read_waveform_data(fx.g);
    EXPECT_EQ(fx.log, (Lines{"Decompressing 00-BHZ", "No data points found"}));
    EXPECT_EQ(fx.trace->sample_count, 0);
    EXPECT_EQ(fx.trace->capacity(), 0);
}

TEST(Staging, BufferGrowth) {
    // moves counts full staging buffers. 128 of them still fit the first 1048576 samples and the
    // 129th doubles the buffer. A known sample count sets the size instead, with a tenth added:
    // 2000000 gives 2200000.
    struct {
        int64_t expected;
        int moves;
        int64_t capacity;
    } cases[] = {{0, 1, 1048576}, {0, 128, 1048576}, {0, 129, 2097152}, {2000000, 1, 2200000}};
    for (const auto& c : cases) {
        TTraceFixture fx;
        int pumps = 0;
        fx.g.process_messages = [&] { ++pumps; };
        fx.row->expected_samples = c.expected;
        // Whole staging loads are fed, so the last one is moved too and sample_count is complete
        // without finish_trace.
        for (int64_t k = 0; k < int64_t(c.moves) * kStagingWords; ++k)
            stage_sample(fx.g, uint32_t(k) & kValueMask);
        EXPECT_EQ(fx.trace->capacity(), c.capacity) << c.expected << " " << c.moves;
        EXPECT_EQ(fx.trace->sample_count, int64_t(c.moves) * kStagingWords);
        // The event loop is run when an existing buffer has to grow, not for the first allocation.
        EXPECT_EQ(pumps, c.moves > 128 ? 1 : 0);
        if (c.expected) {
            EXPECT_EQ(fx.row->expected_samples, 2200000);
        }
    }
}

TEST(Staging, FinishTraceTrimsTheBuffer) {
    TTraceFixture fx;
    TCraft c;
    c.start = kDay;
    std::vector<std::vector<uint8_t>> recs;
    // The comma expression sets the start and then passes c itself. Record k starts 90 * k seconds
    // into the day with the value 90 * k, so the hundred records join up.
    for (int k = 0; k < 100; ++k)
        recs.push_back(craft_record((c.start = kDay + 90 * k, c), ramp(90 * k, 90), 90 * k - 1));
    fx.decode(recs);
    EXPECT_EQ(fx.trace->capacity(), 1048576);
    finish_trace(fx.g);
    EXPECT_EQ(fx.trace->sample_count, 9000);
    EXPECT_EQ(fx.trace->capacity(), 9000);
    EXPECT_EQ(fx.values(), ramp(0, 9000));
    EXPECT_DOUBLE_EQ(fx.trace->end_time, kDay + 9000);
    EXPECT_DOUBLE_EQ(fx.trace->sample_rate, 1.0);
}

TEST(MemoryWatch, StatusTextColourAndStop) {
    // 300 / 1024 is cut to 29% physmem, and 30 / 1000 is shown as a padded 3% vremain. A heap
    // above physical memory turns the text yellow. Little free page file turns it red, and at 3%
    // the check also asks to stop.
    struct {
        int64_t heap_mb, phys_mb, page_total, page_free;
        const char* text;
        TStatusColour colour;
        bool stop;
    } cases[] = {
        {300, 1024, 1000, 500, " virtual mem status: memload=40%  mb=300  physmem=29%  vremain=50%",
         TStatusColour::WindowText, false},
        {300, 1024, 1000, 150, " virtual mem status: memload=40%  mb=300  physmem=29%  vremain=15%",
         TStatusColour::Red, false},
        {2048, 1024, 1000, 500,
         " virtual mem status: memload=40%  mb=2048  physmem=200%  vremain=50%",
         TStatusColour::Yellow, false},
        {300, 1024, 1000, 30, " virtual mem status: memload=40%  mb=300  physmem=29%  vremain= 3%",
         TStatusColour::Red, true},
    };
    for (const auto& c : cases) {
        TViewerGlobals g;
        std::string text;
        TStatusColour colour{};
        g.read_memory_status = [&] {
            TMemoryStatus s;
            s.memory_load = 40;
            s.heap_bytes = c.heap_mb << 20;
            s.physical_bytes = c.phys_mb << 20;
            s.page_file_total = c.page_total;
            s.page_file_free = c.page_free;
            return s;
        };
        g.on_memory_status = [&](const std::string& t, TStatusColour col) {
            text = t;
            colour = col;
        };
        EXPECT_EQ(check_memory(g), c.stop);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(colour, c.colour);
    }
    const TMemoryStatus sys = system_memory_status();
    EXPECT_GT(sys.physical_bytes, 0);
    EXPECT_GT(sys.page_file_total, 0);
}

TEST(MemoryWatch, SaturationCancelsTheReading) {
    TLibraryFixture fx;
    for (int h = 5; h <= 6; ++h)
        write_file(hour_file(fx.g.data_dir, kDay, h), hour_records(kDay, h));
    fx.select(kDay, 5, 2);
    int calls = 0;
    fx.g.read_memory_status = [&] {
        TMemoryStatus s;
        s.page_file_total = 100;
        // The first query reports 90% free and passes, the second 1% and cancels. At least two
        // queries must therefore fall due within this short reading.
        s.page_file_free = ++calls >= 2 ? 1 : 90;
        return s;
    };
    read_waveform_data(fx.g);
    EXPECT_EQ(fx.log,
              (Lines{"Decompressing 00-BHZ", "...virtual memory saturation - select less data",
                     "Decompression Cancelled"}));
    EXPECT_TRUE(fx.g.abort_flag);
    EXPECT_TRUE(fx.sel.traces.empty());
}

int64_t g_fake_us = 0;
int64_t fake_clock() {
    return g_fake_us;
}

TEST(TimeSlice, EventLoopAndMemoryWatchRunOncePerSlice) {
    TLibraryFixture fx;
    for (int h = 4; h <= 7; ++h)
        write_file(hour_file(fx.g.data_dir, kDay, h), hour_records(kDay, h));
    fx.select(kDay, 5, 2);
    int pumps = 0, watches = 0;
    fx.g.process_messages = [&] { ++pumps; };
    fx.g.read_memory_status = [&] {
        ++watches;
        TMemoryStatus s;
        s.page_file_total = s.page_file_free = 100;
        return s;
    };
    g_fake_us = 1000000000;
    fx.g.pump_slice = TTimeSlice(50);
    fx.g.memory_slice = TTimeSlice(250);
    // The clocks are set after the slices are assigned, since a later assignment would replace the
    // slice that was given the fake clock.
    fx.g.pump_slice.set_clock(fake_clock);
    fx.g.memory_slice.set_clock(fake_clock);
    read_waveform_data(fx.g); // eight records, no time passes
    // One record of 04, three each of 05 and 06 and one of 07 all fall into the first slice.
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(watches, 1);
}

} // namespace

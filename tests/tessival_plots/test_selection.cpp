// Day list, stream rows and the hour grid over a station library written by
// libmseed; the selection tools of the hour grid.
#include <gtest/gtest.h>

#include <cstring>

#include "tessival/data/IndexFile.h"
#include "tessival/data/dsselect.h"
#include "tessival/plots/daysel.h"
#include "tessival/plots/hoursel.h"
#include "tessival/plots/plotopen.h"
#include "tests/tessival/craft.h"
#include "tests/tessival_plots/library_fixture.h"

using namespace tess;
using namespace plottest;

namespace {

using Lines = std::vector<std::string>;

struct TLibraryPlot : TPlotFixture {
    TLibrary lib;
    TLibraryPlot() {
        g.halvenor_mode = true;
        g.data_dir = lib.data;
    }
    // Builds the day list and selects the days at these indexes.
    void pick_days(std::vector<int> indexes) {
        build_day_list(g, TViewKind::Waveforms, sel);
        count_selected_days(
            sel,
            [&](int r, int c) {
                return std::find(indexes.begin(), indexes.end(), r * kDayColumns + c) !=
                       indexes.end();
            },
            -1, -1);
        ASSERT_TRUE(find_first_selected_day(sel));
    }
    void rows() {
        EXPECT_EQ(build_rows(shell, sel), 0);
        set_row_texts(shell, sel);
    }
    int grid_row(const std::string& name) const {
        for (size_t r = 0; r < sel.row_table.size(); ++r)
            if (sel.row_table[r]->name == name) return int(r) + 1;
        return -1;
    }
};

Lines row_names(const TDataSelection& sel) {
    Lines out;
    for (const TStreamRow* r : sel.row_table)
        out.push_back(r->name);
    return out;
}

} // namespace

TEST(DaySelection, LibraryDaysInOrderAndOddNamesSkipped) {
    TLibraryPlot fx;
    build_day_list(fx.g, TViewKind::Waveforms, fx.sel);
    ASSERT_EQ(fx.sel.days.size(), 2u);
    EXPECT_EQ(fx.sel.days[0].label, "2024-03-07");
    EXPECT_EQ(fx.sel.days[1].label, "2024-03-08");
    EXPECT_EQ(fx.sel.days[0].day_of_month, " 07");
    EXPECT_EQ(fx.sel.days[0].key, 24 * 512 + 3 * 32 + 7);
    EXPECT_EQ(day_grid_rows(fx.sel), 1);
    EXPECT_EQ(day_cell_text(fx.sel, 0, 1), "2024-03-08");
    EXPECT_EQ(day_cell_text(fx.sel, 0, 2), "");
}

TEST(DaySelection, SortAndSelectedCount) {
    TDataSelection sel;
    for (TPackedDate d :
         {TPackedDate{2024, 1, 1}, TPackedDate{2023, 12, 31}, TPackedDate{2024, 2, 29}})
        sel.days.push_back(make_day_entry(d));
    sort_days(sel.days);
    EXPECT_EQ(sel.days[0].label, "2023-12-31");
    EXPECT_EQ(sel.days[2].label, "2024-02-29");
    // A single clicked cell selects its day through the active-cell rule.
    EXPECT_TRUE(count_selected_days(sel, nullptr, 0, 1));
    EXPECT_EQ(sel.days_selected, 1);
    EXPECT_EQ(days_selected_text(sel.days_selected), "1 Days Selected");
    EXPECT_FALSE(count_selected_days(sel, nullptr, 0, 2));
    ASSERT_TRUE(find_first_selected_day(sel));
    EXPECT_EQ(sel.first_selected_index, 2);
    count_selected_days(sel, nullptr, -1, -1);
    EXPECT_FALSE(find_first_selected_day(sel));
    EXPECT_EQ(sel.first_selected_index, -1);
}

namespace {

using Record = std::vector<uint8_t>;

// A record of stream `chan` at `start` (seconds since 2000): 20 samples, or
// none with a blockette of type `marker` behind the blockette 1000 (500 a
// timing record, 2000 an opaque one).
Record stream_record(const char* chan, double start, int marker = 0) {
    tesstest::TCraft c;
    c.start = start;
    Record r = tesstest::craft_record(c, marker ? std::vector<int32_t>{} : tesstest::ramp(7, 20));
    std::memcpy(r.data() + 13, "00", 2);
    std::memcpy(r.data() + 15, chan, 3);
    if (marker) {
        r[39] = 2;
        put_be16(r.data() + 44, 256); // the marker blockette runs up to the data
        put_be16(r.data() + 50, 56);
        put_be16(r.data() + 56, uint16_t(marker));
        put_be16(r.data() + 58, 0);
    }
    return r;
}

// A DataSet over one file whose channels each hold one kind of record: a
// waveform on day 7, timing records on days 7 and 8, a message log on day
// 9 and opaque records on day 10 (all March 2024).
struct TDataSetDays : TPlotFixture {
    TempDir dir;
    TDataSetDays() {
        g.data_dir = dir.str() + "DATASETS/";
        std::filesystem::create_directories(g.data_dir);
        const double d7 = secs2000(2024, 3, 7, 11), d8 = secs2000(2024, 3, 8, 11);
        Record log = stream_record("LOG", secs2000(2024, 3, 9, 11));
        put_be16(log.data() + 30, 5); // five characters of text from byte 56
        put_be16(log.data() + 44, 56);
        log[52] = 0;
        std::fill(log.begin() + 56, log.end(), 0);
        std::memcpy(log.data() + 56, "HELLO", 5);
        const std::string path = dir.str() + "kinds.msd";
        write_records(path, {stream_record("BHZ", d7), stream_record("ATM", d7, 500),
                             stream_record("ATM", d8, 500), log,
                             stream_record("OCF", secs2000(2024, 3, 10, 11), 2000)});
        EXPECT_TRUE(build_dataset(g, "KINDS.IDX", {path}));
        EXPECT_TRUE(g.dataset_mode);
        EXPECT_EQ(g.active_datasets.size(), 1u);
    }
    std::map<std::string, int> channel_flags() const {
        std::map<std::string, int> out;
        const TDataSetNode& n = *g.active_datasets.at(0);
        for (uint32_t off : body_channels(n)) {
            const TIndexChannel c = load_index_channel(n.body.data() + off);
            out[std::string(c.channel, 3)] = c.flags;
        }
        return out;
    }
    Lines days(TViewKind kind) {
        build_day_list(g, kind, sel);
        Lines out;
        for (const TDayEntry& d : sel.days)
            out.push_back(d.label);
        return out;
    }
};

} // namespace

TEST(DaySelection, DataSetDaysTakeOnlyTheKindsChannels) {
    TDataSetDays fx;
    // The index types each channel by what its records hold.
    EXPECT_EQ(fx.channel_flags(), (std::map<std::string, int>{{"BHZ", kChannelWaveform},
                                                              {"ATM", kChannelTiming},
                                                              {"LOG", kChannelLog},
                                                              {"OCF", kChannelOpaque}}));
    // Waveforms leave out timing, log and opaque channels; opaque records
    // leave out timing, log and waveform channels.
    EXPECT_EQ(fx.days(TViewKind::Waveforms), (Lines{"2024-03-07"}));
    EXPECT_EQ(fx.days(TViewKind::Opaque), (Lines{"2024-03-10"}));
    // On a day of both, the hour grid lists the waveform stream alone.
    fx.days(TViewKind::Waveforms);
    count_selected_days(fx.sel, nullptr, 0, 0);
    ASSERT_TRUE(find_first_selected_day(fx.sel));
    EXPECT_EQ(build_rows(fx.shell, fx.sel), 0);
    EXPECT_EQ(row_names(fx.sel), (Lines{"00-BHZ"}));
}

TEST(HourGrid, RowsCellsAndMemoryEstimate) {
    TLibraryPlot fx;
    fx.pick_days({0});
    fx.rows();
    // Continuous before event streams, higher rates first, then by location and channel.
    EXPECT_EQ(row_names(fx.sel), (Lines{"00-HHN", "00-HHZ", "00-LHZ", "EHZ"}));
    EXPECT_EQ(fx.g.station, "STA1");
    EXPECT_EQ(fx.g.network, "XX");
    EXPECT_EQ(hour_grid_rows(fx.sel), 5);
    EXPECT_EQ(hour_grid_columns(fx.sel), 26);
    EXPECT_EQ(hour_cell_text(fx.sel, 0, 0), "Description");
    EXPECT_EQ(hour_cell_text(fx.sel, 0, 1), "2024-03-");
    EXPECT_EQ(hour_cell_text(fx.sel, 0, 2), " 07");
    Lines descriptions, hhz, ehz;
    for (int r = 1; r <= 4; ++r)
        descriptions.push_back(hour_cell_text(fx.sel, r, 0));
    EXPECT_EQ(descriptions, (Lines{"100Hz", "100Hz", "1Hz", "40Hz"}));
    for (int c = 2; c < 26; ++c) {
        hhz.push_back(hour_cell_text(fx.sel, 2, c));
        ehz.push_back(hour_cell_text(fx.sel, 4, c));
    }
    Lines want_hhz(24), want_ehz(24);
    want_hhz[0] = ":00", want_hhz[1] = ":01", want_hhz[2] = ":02";
    want_ehz[1] = ":01";
    EXPECT_EQ(hhz, want_hhz);
    EXPECT_EQ(ehz, want_ehz);
    // The event file's starting minute and the event flag.
    const TStreamRow& e = *fx.sel.row_table[3];
    EXPECT_EQ(e.event_stream, 1);
    EXPECT_EQ(e.days[0].hours[1].event_files, uint64_t(1) << 23);
    // Hour digits 'O' and 'Z' name no hour: no HHE row.
    EXPECT_EQ(fx.grid_row("00-HHE"), -1);

    // Two 100 Hz streams for one hour: 720,000 samples, 2,880,000 bytes, "3" MB.
    auto cells = [](std::vector<std::pair<int, int>> on) {
        return [on](int r, int c) {
            return std::find(on.begin(), on.end(), std::make_pair(r, c)) != on.end();
        };
    };
    THourSummary s = refresh_hour_summary(fx.sel, cells({{1, 2}, {2, 2}}), -1, -1, 100000000);
    EXPECT_EQ(s.samples, 720000);
    EXPECT_EQ(s.bytes, 2880000);
    EXPECT_EQ(s.mb_text, "3");
    EXPECT_EQ(s.hours_text, "2 Unique Streams, 2 Cumulative Hours");
    EXPECT_EQ(s.colour, TMemoryColour::Green);
    EXPECT_TRUE(s.any);
    EXPECT_EQ(s.colour, TMemoryColour::Green);
    EXPECT_EQ(refresh_hour_summary(fx.sel, cells({{1, 2}, {2, 2}}), -1, -1, 5000000).colour,
              TMemoryColour::Yellow);
    EXPECT_EQ(refresh_hour_summary(fx.sel, cells({{1, 2}, {2, 2}}), -1, -1, 3000000).colour,
              TMemoryColour::Red);
    // A whole hour column: hours without data are not counted; the active
    // cell counts when it has data.
    s = refresh_hour_summary(
        fx.sel, [](int, int c) { return c == 3; }, 3, 10, 1LL << 40);
    EXPECT_EQ(s.hours_text, "3 Unique Streams, 4 Cumulative Hours");
    EXPECT_EQ(fx.sel.row_table[0]->counted, 0);
    EXPECT_EQ(fx.sel.row_table[2]->expected_samples, 7200);
    EXPECT_EQ(fx.sel.row_table[3]->expected_samples, 144000);
    s = refresh_hour_summary(fx.sel, nullptr, 1, 5, 1LL << 40); // an active cell without data
    EXPECT_FALSE(s.any);
    EXPECT_EQ(s.mb_text, "0");
}

TEST(HourGrid, TwoDaysIndexBlocksByOrdinal) {
    TLibraryPlot fx;
    fx.pick_days({0, 1});
    fx.rows();
    const int r = fx.grid_row("00-HHZ");
    ASSERT_GT(r, 0);
    EXPECT_EQ(hour_grid_columns(fx.sel), 50);
    EXPECT_EQ(hour_cell_text(fx.sel, 0, 26), " 08");
    EXPECT_EQ(hour_cell_text(fx.sel, r, 26 + 5), ":05");
    const TStreamRow& row = *fx.sel.row_table[size_t(r - 1)];
    EXPECT_EQ(row.days[1].date, (TPackedDate{2024, 3, 8}));
    EXPECT_EQ(row.days[1].hours[5].has_data, 1);
    // Selecting hour 00 of day A and 05 of day B: the trace spans 30 hours.
    refresh_hour_summary(
        fx.sel, [&](int gr, int c) { return gr == r && (c == 2 || c == 31); }, -1, -1, 1LL << 40);
    build_traces(fx.shell, fx.sel);
    ASSERT_EQ(fx.sel.traces.size(), 1u);
    EXPECT_EQ(fx.sel.traces[0]->first_day, 0);
    EXPECT_EQ(fx.sel.traces[0]->first_hour, 0);
    EXPECT_EQ(fx.sel.traces[0]->hour_count, 30);
}

TEST(HourGrid, RateTexts) {
    struct {
        int32_t code;
        const char* text;
    } cases[] = {{100, "100"}, {1, "1"}, {-10, ".100"}, {-1, ".000"}, {-4, ".250"}};
    for (const auto& c : cases)
        EXPECT_EQ(rate_text(c.code), c.text) << c.code;
}

TEST(HourGrid, WildcardMatch) {
    struct {
        const char *name, *pattern;
        bool match;
    } cases[] = {
        {"00-BHZ", "*", true},      {"00-BHZ", "*BHZ", true},        {"00-BHZ", "00-?HZ", true},
        {"00-BHZ", "00-?H", false}, {"00-BHZ", "*H*", true},         {"BHZ", "?BHZ", false},
        {"00-BHZ", "0*-B*Z", true}, {"ABAB", "*AB", true},           {"", "*", true},
        {"", "?", false},           {"XX-ST01/BHZ", "*-ST?1*", true}};
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.name << " " << c.pattern;
}

namespace {

// A selection of named rows with rate codes, for the selection tools.
TDataSelection named_rows(const std::vector<std::pair<std::string, int32_t>>& rows) {
    TDataSelection sel;
    for (const auto& [name, rate] : rows) {
        sel.rows.push_back(std::make_unique<TStreamRow>());
        sel.rows.back()->name = name;
        sel.rows.back()->rate_code = rate;
        sel.row_table.push_back(sel.rows.back().get());
    }
    return sel;
}

} // namespace

TEST(HourGrid, PatternSelection) {
    TDataSelection sel =
        named_rows({{"00-HHZ", 100}, {"00-BHZ", 40}, {"10-BHZ", 40}, {"00-BHN", 40}, {"LHZ", 1}});
    std::string low, high;
    // Rate filter 40 with "*" and "first" 2: the first two 40 Hz rows.
    pattern_bounds(TPatternRange::First, "2", "", 5, low, high);
    EXPECT_EQ(low, "0");
    EXPECT_EQ(high, "2");
    EXPECT_EQ(pattern_rows(sel, "*", "40", low, high), (std::vector<int>{2, 3}));
    // Lower case words match, a row matching two words counts twice.
    EXPECT_EQ(pattern_rows(sel, "*bhz 00-b*", "", "0", "0"), (std::vector<int>{2, 2, 3, 4}));
    EXPECT_EQ(pattern_rows(sel, "*Z", "x", "0", "0"), (std::vector<int>{1, 2, 3, 5}));
    // "next" after a "first" of 20 with n = 20: 21 and 40, bounded by the stream count.
    high = "20";
    pattern_bounds(TPatternRange::Next, "", "20", 100, low, high);
    EXPECT_EQ(low, "21");
    EXPECT_EQ(high, "40");
    pattern_bounds(TPatternRange::Next, "", "20", 30, low, high);
    EXPECT_EQ(low, "30");
    EXPECT_EQ(high, "30");
    // Counts that are no whole numbers leave the bounds as they were.
    pattern_bounds(TPatternRange::Next, "", "2.5", 100, low, high);
    pattern_bounds(TPatternRange::First, "abc", "", 100, low, high);
    EXPECT_EQ(low, "30");
    EXPECT_EQ(high, "30");
    pattern_bounds(TPatternRange::All, "", "", 5, low, high);
    EXPECT_EQ(low, "0");
    EXPECT_EQ(high, "5");
    EXPECT_EQ(pattern_rows(sel, "*", "", "2", "3"), (std::vector<int>{2, 3}));
}

TEST(HourGrid, LastSelectionFromTheMessageList) {
    TDataSelection sel = named_rows({{"00-HHZ", 100}, {"00-BHZ", 40}, {"LHZ", 1}});
    const Lines lines{"x", "LHZ", "00-HHZ", "preserving selection of 2 active trace(s)",
                      "later line"};
    EXPECT_EQ(last_selection_names(lines, false), (Lines{"LHZ", "00-HHZ"}));
    EXPECT_EQ(rows_named(sel, last_selection_names(lines, false)), (std::vector<int>{1, 3}));
    // The restore step looks at the newest line only.
    EXPECT_TRUE(last_selection_names(lines, true).empty());
    EXPECT_EQ(last_selection_names(Lines(lines.begin(), lines.end() - 1), true),
              (Lines{"LHZ", "00-HHZ"}));
    EXPECT_TRUE(last_selection_names({"preserving selection of x active trace(s)"}, false).empty());
}

TEST(HourGrid, SortOrders) {
    TPlotFixture fx;
    fx.g.dataset_mode = true;
    TDataSetNode a, b;
    auto set_codes = [](TDataSetNode& n, const char* net, const char* sta) {
        n.header[hdr::network] = uint8_t(std::strlen(net));
        std::memcpy(&n.header[hdr::network + 1], net, std::strlen(net));
        n.header[hdr::station] = uint8_t(std::strlen(sta));
        std::memcpy(&n.header[hdr::station + 1], sta, std::strlen(sta));
    };
    set_codes(a, "XX", "FAR");
    set_codes(b, "AA", "NEAR");
    fx.g.active_datasets = {&a, &b};
    auto add = [&](const char* loc, const char* ch, int32_t rate, uint8_t event, int ds) {
        fx.sel.rows.push_back(std::make_unique<TStreamRow>());
        TStreamRow& r = *fx.sel.rows.back();
        r.location = loc;
        r.channel = ch;
        r.rate_code = rate;
        r.event_stream = event;
        r.dataset = ds;
        r.name = stream_row_name(fx.g, r);
        fx.sel.row_table.push_back(&r);
    };
    add("00", "BHZ", 40, 0, 0);
    add("00", "EHZ", 100, 1, 0);
    add("", "LHZ", 1, 0, 1);
    add("00", "BHZ", 40, 0, 1);
    add("", "BHZ", 40, 0, 0);
    add("00", "HHZ", 100, 0, 1);
    EXPECT_EQ(fx.sel.row_table[2]->name, "AA-NEAR/LHZ");
    // The LAT text "LAT" is no number: rate, then network, station, location, channel.
    sort_streams(fx.shell, fx.sel, position_value("LAT"), position_value("LON"));
    EXPECT_EQ(row_names(fx.sel), (Lines{"AA-NEAR/00-HHZ", "AA-NEAR/00-BHZ", "XX-FAR/BHZ",
                                        "XX-FAR/00-BHZ", "AA-NEAR/LHZ", "XX-FAR/00-EHZ"}));
    // By distance: the farthest station first; a station missing from the
    // database sorts by rate.
    fx.shell.find_station = [](const std::string& s, TStationPlace& p) {
        if (s == "FAR")
            p = {"FAR", 0, 90};
        else if (s == "NEAR")
            p = {"NEAR", 0, 10};
        else
            return false;
        return true;
    };
    sort_streams(fx.shell, fx.sel, 0, 0);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(fx.sel.row_table[k]->dataset, 0) << k;
    EXPECT_TRUE(fx.logged("sorted epicentral distances (deg)"));
    EXPECT_TRUE(fx.logged("FAR 90.000"));
    EXPECT_TRUE(fx.logged("NEAR 10.000"));
}

TEST(HourGrid, EpicentralDistance) {
    EXPECT_NEAR(epicentral_distance(0, 0, 0, 90), 90.0, 1e-3);
    EXPECT_NEAR(epicentral_distance(10, 20, 10, 20), 0.0, 1e-3);
    EXPECT_NEAR(epicentral_distance(90, 0, -90, 0), 180.0, 1e-3);
    EXPECT_EQ(position_value("12.5"), 12.5);
    EXPECT_EQ(position_value("LAT"), 1000);
    EXPECT_EQ(position_value(""), 1000);
}

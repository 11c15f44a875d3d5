// From the confirmed hour selection to traces: every trace against libmseed's
// reading of the same files, the gap mark, DataSet mode, and the traces
// that are dropped before plotting.
#include <gtest/gtest.h>

#include <climits>

#include "tessival/data/IndexFile.h"
#include "tessival/plots/daysel.h"
#include "tessival/plots/hoursel.h"
#include "tessival/plots/plotopen.h"
#include "tests/tessival/craft.h"
#include "tests/tessival_plots/library_fixture.h"

using namespace tess;
using namespace plottest;

namespace {

using Lines = std::vector<std::string>;

// What libmseed reads of a run of records, gaps filled as the viewer fills
// them: values (gaps as INT32_MIN), start, end and the gap starts.
struct TExpected {
    std::vector<int32_t> values;
    double start = 0, end = 0;
    std::vector<double> gap_times;
    std::vector<int64_t> gap_lengths;
};

TExpected expect_from(const std::vector<std::vector<uint8_t>>& records, double rate) {
    TExpected e;
    double next = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        const tesstest::TRecordInfo info = tesstest::record_info(records[k]);
        const double start = double(info.start_us) / 1e6 - double(kUnixTo2000);
        if (k == 0) {
            e.start = start;
        } else {
            const int64_t gap = std::llround((start - next) * rate);
            if (gap > 0) {
                e.gap_times.push_back(start);
                e.gap_lengths.push_back(gap);
                e.values.insert(e.values.end(), size_t(gap), INT32_MIN);
            }
        }
        const std::vector<int32_t> s = tesstest::unpack_samples(records[k]);
        e.values.insert(e.values.end(), s.begin(), s.end());
        next = start + double(s.size()) / rate;
    }
    e.end = e.start + double(e.values.size()) / rate;
    return e;
}

std::vector<int32_t> trace_values(const TTrace& t) {
    std::vector<int32_t> out;
    for (int64_t k = 0; k < t.sample_count; ++k) {
        const uint32_t w = t.samples[size_t(k)];
        out.push_back(is_gap_word(w) ? INT32_MIN : sample_value(w));
    }
    return out;
}

void check_trace(const TTrace& t, const TExpected& e, double rate, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(t.sample_count, int64_t(e.values.size()));
    EXPECT_TRUE(trace_values(t) == e.values);
    EXPECT_NEAR(t.start_time, e.start, 1e-6);
    EXPECT_NEAR(t.end_time, e.end, 1e-6);
    EXPECT_DOUBLE_EQ(t.sample_rate, rate);
    std::vector<const TTraceMark*> gaps;
    for (const TTraceMark& m : t.marks)
        if (m.kind == TMarkKind::Gap) gaps.push_back(&m);
    ASSERT_EQ(gaps.size(), e.gap_times.size());
    for (size_t k = 0; k < gaps.size(); ++k) {
        EXPECT_NEAR(gaps[k]->time, e.gap_times[k], 1e-6);
        EXPECT_NEAR(gaps[k]->residual, 0.0, 1e-6);
    }
}

// The records of the files; with neighbours, only the last record of the
// first file and the first record of the last.
std::vector<std::vector<uint8_t>> records_of(std::initializer_list<std::string> paths,
                                             bool neighbours) {
    std::vector<std::vector<uint8_t>> out;
    size_t k = 0;
    for (const std::string& p : paths) {
        auto r = file_records(p);
        ++k;
        if (neighbours && k == 1) r.erase(r.begin(), r.end() - 1);
        if (neighbours && k == paths.size()) r.resize(1);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

struct TReading : TPlotFixture {
    TLibrary lib;
    std::string day_dir;
    TReading() {
        g.halvenor_mode = true;
        g.data_dir = lib.data;
        day_dir = lib.data + day_folder(2024, 3, 7) + "/";
    }
    void rows(int days = 1) {
        build_day_list(g, TViewKind::Waveforms, sel);
        count_selected_days(
            sel, [&](int, int c) { return c < days; }, -1, -1);
        ASSERT_TRUE(find_first_selected_day(sel));
        build_rows(shell, sel);
        set_row_texts(shell, sel);
    }
    int grid_row(const std::string& name) const {
        for (size_t r = 0; r < sel.row_table.size(); ++r)
            if (sel.row_table[r]->name == name) return int(r) + 1;
        return -1;
    }
    // Selects hours (day 0) of named rows and confirms.
    TReadResult confirm(const std::vector<std::pair<std::string, std::vector<int>>>& picks) {
        std::vector<std::pair<int, int>> cells;
        for (const auto& [name, hours] : picks)
            for (int h : hours)
                cells.push_back({grid_row(name), 2 + h});
        refresh_hour_summary(
            sel,
            [&](int r, int c) {
                return std::find(cells.begin(), cells.end(), std::make_pair(r, c)) != cells.end();
            },
            -1, -1, 1LL << 40);
        build_traces(shell, sel);
        return read_traces(shell, sel, true);
    }
    std::string hour_path(int hour, const std::string& suffix) const {
        return day_dir + library_file('C', 3, 7, hour, 0, suffix);
    }
};

} // namespace

TEST(Reading, TracesEqualLibmseedsReadingOfTheSameFiles) {
    TReading fx;
    fx.rows();
    ASSERT_EQ(fx.confirm({{"00-HHZ", {0, 1}}, {"00-LHZ", {5, 6}}, {"EHZ", {1}}}),
              TReadResult::Done);
    ASSERT_EQ(fx.sel.traces.size(), 3u);
    EXPECT_EQ(fx.sel.traces[0]->row->name, "00-HHZ");
    EXPECT_EQ(fx.sel.traces[2]->order, 3);
    // From hour 00 of the first day no neighbour hour is read.
    const TExpected hhz =
        expect_from(records_of({fx.hour_path(0, "00.HHZ"), fx.hour_path(1, "00.HHZ")}, false), 100);
    check_trace(*fx.sel.traces[0], hhz, 100, "HHZ");
    // The known gap: 12.34 s at sample 100000 of hour 1.
    ASSERT_EQ(hhz.gap_times.size(), 1u);
    EXPECT_NEAR(hhz.gap_times[0],
                fx.lib.day_a + 3600 + (TLibrary::kGapAt + TLibrary::kGapLength) / 100.0, 1e-6);
    EXPECT_EQ(hhz.gap_lengths[0], TLibrary::kGapLength);
    EXPECT_TRUE(fx.logged("Possible Gap detected of 12.340 seconds"));

    check_trace(*fx.sel.traces[1],
                // Later hours join their neighbours: the last record of the
                // hour before and the first of the hour after.
                expect_from(records_of({fx.hour_path(4, "00.LHZ"), fx.hour_path(5, "00.LHZ"),
                                        fx.hour_path(6, "00.LHZ"), fx.hour_path(7, "00.LHZ")},
                                       true),
                            1),
                1, "LHZ");
    check_trace(
        *fx.sel.traces[2],
        expect_from(records_of({fx.day_dir + library_file('E', 3, 7, 1, 23, "__.EHZ")}, false), 40),
        40, "EHZ");
    EXPECT_EQ(fx.g.selection, nullptr);
    EXPECT_EQ(fx.sel.current_trace, nullptr);
}

TEST(Reading, DataSetModeReadsWhatTheLibraryReads) {
    // Hours 1 and 2 with their neighbours: the index files a record under
    // its start rounded to the second, so a record starting in the last half
    // second of an hour lies in the next hour's entry, which the reading of
    // the following hour takes as its neighbour.
    TReading lib_fx;
    lib_fx.rows();
    ASSERT_EQ(lib_fx.confirm({{"00-HHZ", {1, 2}}}), TReadResult::Done);

    TPlotFixture fx;
    TempDir sets;
    fx.g.data_dir = sets.str();
    const std::vector<std::string> sources{
        lib_fx.hour_path(0, "00.HHZ"), lib_fx.hour_path(1, "00.HHZ"), lib_fx.hour_path(2, "00.HHZ"),
        lib_fx.hour_path(0, "00.LHZ")};
    ASSERT_TRUE(build_dataset(fx.g, "LIB.IDX", sources)) << ::testing::PrintToString(fx.log);
    ASSERT_TRUE(fx.g.dataset_mode);
    build_day_list(fx.g, TViewKind::Waveforms, fx.sel);
    ASSERT_EQ(fx.sel.days.size(), 1u);
    EXPECT_EQ(fx.sel.days[0].label, "2024-03-07");
    count_selected_days(fx.sel, nullptr, 0, 0);
    ASSERT_TRUE(find_first_selected_day(fx.sel));
    build_rows(fx.shell, fx.sel);
    set_row_texts(fx.shell, fx.sel);
    ASSERT_EQ(fx.sel.row_table.size(), 2u);
    EXPECT_EQ(fx.sel.row_table[0]->name, "00-HHZ");
    EXPECT_EQ(fx.sel.row_table[1]->name, "00-LHZ");
    EXPECT_EQ(hour_cell_text(fx.sel, 1, 4), ":02");
    refresh_hour_summary(
        fx.sel, [](int r, int c) { return r == 1 && (c == 3 || c == 4); }, -1, -1, 1LL << 40);
    build_traces(fx.shell, fx.sel);
    ASSERT_EQ(read_traces(fx.shell, fx.sel, true), TReadResult::Done);
    ASSERT_EQ(fx.sel.traces.size(), 1u);
    const std::vector<int32_t> a = trace_values(*fx.sel.traces[0]),
                               b = trace_values(*lib_fx.sel.traces[0]);
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        ASSERT_EQ(a[k], b[k]) << k;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_DOUBLE_EQ(fx.sel.traces[0]->start_time, lib_fx.sel.traces[0]->start_time);
}

TEST(Reading, HoursOutsideTheDayNameNoCell) {
    TPlotFixture fx;
    TempDir sets;
    TLibrary lib;
    fx.g.data_dir = sets.str();
    ASSERT_TRUE(build_dataset(
        fx.g, "LIB.IDX",
        {lib.data + day_folder(2024, 3, 7) + "/" + library_file('C', 3, 7, 0, 0, "00.HHZ")}));
    auto rows = [&] {
        TDataSelection sel;
        build_day_list(fx.g, TViewKind::Waveforms, sel);
        count_selected_days(sel, nullptr, 0, 0);
        EXPECT_TRUE(find_first_selected_day(sel));
        build_rows(fx.shell, sel);
        return sel.row_table.size();
    };
    EXPECT_EQ(rows(), 1u);
    // An index whose hour entry says 30.
    TDataSetNode& node = *fx.g.active_datasets[0];
    const uint32_t channel = body_channels(node).at(0);
    const TIndexChannel c = load_index_channel(node.body.data() + channel);
    const uint32_t entry = c.first_entry - body_file_offset(node);
    node.body[entry + 4] = 30;
    EXPECT_EQ(rows(), 0u);
}

TEST(Reading, TracesWithoutDataOrRateAreDropped) {
    TReading fx;
    // An event file that is listed but gone when it is read, and a stream
    // whose records carry no rate.
    fx.lib.event("__.EHN", 40, 2024, 3, 7, 3, 10, 100);
    fx.rows();
    std::filesystem::remove(fx.day_dir + library_file('E', 3, 7, 3, 10, "__.EHN"));
    ASSERT_EQ(fx.confirm({{"00-HHN", {0}}, {"EHN", {3}}}), TReadResult::Done);
    ASSERT_EQ(fx.sel.traces.size(), 1u);
    EXPECT_EQ(fx.sel.traces[0]->row->name, "00-HHN");
    EXPECT_EQ(fx.sel.traces[0]->order, 1);
    EXPECT_TRUE(fx.logged("File not found"));
    EXPECT_TRUE(fx.logged("No data points found"));

    tesstest::TCraft rec;
    rec.start = fx.lib.day_a + 5 * 3600;
    rec.factor = 0;
    write_records(fx.hour_path(5, "00.HHN"), {tesstest::craft_record(rec, tesstest::ramp(0, 20))});
    TStreamRow& hhn = *fx.sel.row_table[size_t(fx.grid_row("00-HHN") - 1)];
    hhn.days[0].hours[5].has_data = 1;
    ASSERT_EQ(fx.confirm({{"00-HHN", {5}}}), TReadResult::Done);
    EXPECT_TRUE(fx.sel.traces.empty());
    EXPECT_TRUE(fx.logged("No sample rate for 00-HHN, not plotted"));
}

TEST(Reading, AbortStopsTheLoop) {
    TReading fx;
    fx.rows();
    int decoded = 0;
    fx.g.process_messages = [&] {
        if (++decoded == 3) fx.g.abort_flag = true;
    };
    EXPECT_EQ(fx.confirm({{"00-HHZ", {0}}, {"00-LHZ", {0}}}), TReadResult::Aborted);
    EXPECT_TRUE(fx.logged("Decompression Cancelled"));
}

/*
 * Follows blockette streams from hour files on disk to decoded records. File names give day, hour,
 * location and channel; a file's record tells the kind of stream; a scan turns these into grid
 * rows, selected hours are counted and joined into runs, and the runs are loaded record by record.
 * The early tests take these steps one at a time on records and grids built in memory, and the
 * last one drives scan, runs and load over a temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessival/data/tessglobals.h"
#include "tessival/plots/blkhours.h"

using namespace tess;

namespace {

// Month 11, day 21 and hour 10 are the base-36 digits B, L and A, hence the "BLA" in the file
// names below.
const TPackedDate kNov21{2024, 11, 21};

// Stores the high byte first, the byte order of these records' header fields. Bits above the low
// 16 are dropped.
void put16(std::vector<uint8_t>& r, size_t at, unsigned v) {
    r[at] = uint8_t(v >> 8);
    r[at + 1] = uint8_t(v);
}

// A 512-byte record of station XSTA, network XX, with one opaque blockette
// at 56 carrying the given header fields and data.
std::vector<uint8_t> opaque_record(const std::vector<std::string>& fields,
                                   const std::vector<uint8_t>& data) {
    // The zero fill matters: the sample count at byte 30 stays 0, so the record does not pass for
    // a waveform. Fields with their "~" and the data must together fit the 441 bytes from offset
    // 71, since the copies below do not check.
    std::vector<uint8_t> r(512, 0);
    const char head[] = "000001D XSTA 00CNPXX";
    // Copies 20 characters without the closing NUL: six of sequence number, quality, a blank, five
    // of station, two of location, three of channel and two of network.
    std::copy(head, head + 20, r.begin());
    put16(r, 48, 1000);
    std::string text;
    for (const std::string& f : fields)
        text += f + "~";
    // The fixed part of the blockette takes 15 bytes, the field texts follow it, and the data
    // comes last. Both the length and the data offset count from the blockette's own start.
    const size_t at = 56, length = 15 + text.size() + data.size();
    put16(r, at, 2000);
    put16(r, at + 4, unsigned(length));
    put16(r, at + 6, unsigned(15 + text.size()));
    r[at + 12] = 1;
    r[at + 14] = uint8_t(fields.size());
    std::copy(text.begin(), text.end(), r.begin() + long(at + 15));
    std::copy(data.begin(), data.end(), r.begin() + long(at + 15 + text.size()));
    return r;
}

// A selection of `days` selected days and one row per entry of `types`,
// each with data in every hour.
struct Grid {
    // The selection owns the rows through unique_ptr, while row_table holds plain pointers to
    // them. The row objects stay put when the vector of owners grows, so those pointers remain
    // valid as long as the Grid lives.
    TDataSelection sel;
    explicit Grid(std::vector<uint8_t> types, int days = 1) {
        sel.days_selected = days;
        for (uint8_t t : types) {
            auto row = std::make_unique<TStreamRow>();
            row->stream_type = t;
            row->days.assign(size_t(days), TDayBlock{});
            for (TDayBlock& b : row->days)
                for (THourCell& c : b.hours)
                    c.has_data = 1;
            sel.row_table.push_back(row.get());
            sel.rows.push_back(std::move(row));
        }
    }
};

} // namespace

TEST(BlocketteHours, HourFileNames) {
    // The name is a letter, the month, day and hour digits, "00", the location filled to two
    // characters with "_", then the channel. The folder is "D" and the date as yymmdd.
    const std::string name = format_hour_file_name("/lib/", kNov21, 10, "0", "LOG");
    EXPECT_EQ(name, "/lib/D241121/CBLA000_.LOG");
    const std::string file = name.substr(name.rfind('/') + 1);
    EXPECT_EQ(file.substr(0, 6), "CBLA00");
    EXPECT_EQ(file.substr(file.size() - 6), "0_.LOG");
    EXPECT_EQ(format_hour_file_name("/lib/", {2024, 3, 31}, 23, "", "CNP"),
              "/lib/D240331/C3VN00__.CNP");
    EXPECT_EQ(format_hour_file_name("/lib/", kNov21, 0, "00", "CAM"), "/lib/D241121/CBL000"
                                                                      "00.CAM");

    // No file of another hour or day is ever named.
    struct Bad {
        TPackedDate day;
        int hour;
    };
    // Hours 24 and 35 do have base-36 digits, O and Z, so a valid digit is not enough: the number
    // itself must be in range. Failure comes back as an empty name.
    for (const Bad& b : {Bad{kNov21, 24}, Bad{kNov21, -1}, Bad{kNov21, 35}, Bad{{2024, 13, 1}, 0},
                         Bad{{2024, 0, 1}, 0}, Bad{{2024, 11, 0}, 0}, Bad{{2024, 11, 32}, 0}})
        EXPECT_EQ(format_hour_file_name("/lib/", b.day, b.hour, "", "LOG"), "")
            << b.hour << " " << int(b.day.month) << " " << int(b.day.day);
}

TEST(BlocketteHours, DayFolderNames) {
    struct Case {
        const char* name;
        int hour; // -1: not an hour file of 21 November
        const char* location;
        const char* channel;
    };
    // Lower case is accepted and returned in upper case. The two characters after the hour digit
    // are not compared with "00", as "EBL01200.CAM" shows.
    const Case cases[] = {
        {"CBLA000_.LOG", 10, "0", "LOG"}, {"cbla0000.cnp", 10, "00", "CNP"},
        {"EBL0123__.CAM", -1, "", ""},                                      // 13 characters
        {"CBLN00__.CAM", 23, "", "CAM"},  {"EBL01200.CAM", 0, "00", "CAM"}, // any first character
        {"CBLO00__.CAM", -1, "", ""},                                       // hour 24
        {"CBLZ00__.CAM", -1, "", ""},                                       // hour 35
        {"CBL#00__.CAM", -1, "", ""},     {"CDLA00__.CAM", -1, "", ""},     // month D
        {"CBKA00__.CAM", -1, "", ""},                                       // another day
        {"CBLA00__XCAM", -1, "", ""},     {"", -1, "", ""},
    };
    for (const Case& c : cases) {
        const auto h = parse_hour_file_name(c.name, kNov21);
        if (c.hour < 0) {
            EXPECT_FALSE(h) << c.name;
            continue;
        }
        ASSERT_TRUE(h) << c.name;
        EXPECT_EQ(h->hour, c.hour) << c.name;
        EXPECT_EQ(h->location, c.location) << c.name;
        EXPECT_EQ(h->channel, c.channel) << c.name;
    }
    // A day that no base-36 digit names lists nothing.
    EXPECT_FALSE(parse_hour_file_name("CBLA000_.LOG", {2024, 40, 21}));
}

TEST(BlocketteHours, StreamKinds) {
    struct Case {
        std::vector<std::string> fields;
        std::vector<uint8_t> data;
        uint8_t type;
        const char* text;
    };
    // With "CNPB" as the last field, the second data byte decides: 20 means camera, anything else
    // here means CNP. Any other last field gives Configuration, whatever the data says.
    const Case cases[] = {
        {{"CAM", "CNPB"}, {0x01, 20, 0x00}, kBlkCamera, "Camera Blockettes"},
        {{"CNPB"}, {0x01, 21}, kBlkCnp, "CNP Blockettes"},
        {{"CNPB", "1"}, {0x01, 20}, kBlkConfiguration, "Configuration"}, // the last field decides
        {{"GL"}, {1, 2, 3}, kBlkConfiguration, "Configuration"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> r = opaque_record(c.fields, c.data);
        EXPECT_EQ(classify_opaque_stream(r.data(), r.size()), c.type) << c.fields.back();
        EXPECT_EQ(blockette_type_text(c.type), c.text);
    }
    // A field of 36 characters with a count of two: its first 31, one passed
    // over, and "CNPB" as the second field.
    std::vector<uint8_t> r = opaque_record({std::string(31, 'x') + "-CNPB"}, {0, 20});
    // Overwrites the field count only. The reader must then find the second field by the
    // 31-character limit, as the text holds a single "~".
    r[56 + 14] = 2;
    EXPECT_EQ(classify_opaque_stream(r.data(), r.size()), kBlkCamera);
    // With a count of one, the 31 x's are themselves the last field, so "CNPB" is not reached.
    r[56 + 14] = 1;
    EXPECT_EQ(classify_opaque_stream(r.data(), r.size()), kBlkConfiguration);
}

TEST(BlocketteHours, HostileFirstRecords) {
    // Each is read only inside its own buffer (ASan shows a stray read).
    std::vector<uint8_t> r = opaque_record({"CNPB"}, {0, 20});
    put16(r, 56 + 4, 0xFFFF); // length past the record
    put16(r, 56 + 6, 0xFFFE); // data offset past it
    // The field text is still readable, but the data offset leads outside the record. The byte 20
    // is therefore not seen, and the result is CNP instead of camera.
    EXPECT_EQ(classify_opaque_stream(r.data(), r.size()), kBlkCnp);
    std::vector<uint8_t> endless(512, 'A');
    endless[56 + 14] = 255; // 255 fields without "~"
    EXPECT_EQ(classify_opaque_stream(endless.data(), endless.size()), kBlkConfiguration);
    // Field text would start at offset 56 + 15 = 71, beyond these 70 bytes. The answer is 0, the
    // same as for no buffer at all.
    std::vector<uint8_t> cut(r.begin(), r.begin() + 70);
    EXPECT_EQ(classify_opaque_stream(cut.data(), cut.size()), 0);
    EXPECT_EQ(classify_opaque_stream(nullptr, 0), 0);
}

TEST(BlocketteHours, RunsOfSelectedHours) {
    Grid g({kBlkCnp, kBlkCamera, kBlkConfiguration}, 2);
    // Sets both marks by hand, the hour's and the row's. Row 1 gets neither and must yield no run.
    auto pick = [&](int row, int day, int hour) {
        g.sel.row_table[size_t(row)]->days[size_t(day)].hours[size_t(hour)].selected = 1;
        g.sel.row_table[size_t(row)]->counted = 1;
    };
    pick(0, 0, 5);
    pick(0, 0, 9);
    pick(2, 0, 22);
    pick(2, 1, 1);
    const std::vector<TBlocketteRun> runs = make_blockette_runs(g.sel);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].sequence, 1);
    EXPECT_EQ(runs[0].row, g.sel.row_table[0]);
    EXPECT_EQ(runs[0].first_day, 0);
    EXPECT_EQ(runs[0].first_hour, 5);
    // The count spans first to last selected hour inclusive, 5 to 9, with the unselected hours
    // between them. run_hours gives back only the selected ones, as pairs of day and hour.
    EXPECT_EQ(runs[0].hour_count, 5);
    EXPECT_EQ(run_hours(runs[0]), (std::vector<std::pair<int, int>>{{0, 5}, {0, 9}}));
    // Across midnight: 22, 23, 0, 1.
    EXPECT_EQ(runs[1].sequence, 2);
    EXPECT_EQ(runs[1].row, g.sel.row_table[2]);
    EXPECT_EQ(runs[1].hour_count, 4);
    EXPECT_EQ(run_hours(runs[1]), (std::vector<std::pair<int, int>>{{0, 22}, {1, 1}}));
}

TEST(BlocketteHours, CountAndDecode) {
    struct Case {
        std::vector<uint8_t> types;
        std::vector<int> rows; // grid rows with hour 3 selected
        int camera_windows;
        bool decode;
        const char* text;
    };
    // Decoding needs exactly one selected stream, of camera type, and a window count below four: 3
    // still passes and 4 does not.
    const Case cases[] = {
        {{kBlkCamera}, {1}, 0, true, "1 Unique Streams, 1 Cumulative Hours"},
        {{kBlkCamera}, {1}, 3, true, "1 Unique Streams, 1 Cumulative Hours"},
        {{kBlkCamera}, {1}, 4, false, "1 Unique Streams, 1 Cumulative Hours"},
        {{kBlkCamera, kBlkCamera}, {1, 2}, 0, false, "2 Unique Streams, 2 Cumulative Hours"},
        {{kBlkCnp, kBlkCamera}, {1}, 0, false, "1 Unique Streams, 1 Cumulative Hours"},
        {{kBlkCamera}, {}, 0, false, "0 Unique Streams, 0 Cumulative Hours"},
    };
    for (const Case& c : cases) {
        Grid g(c.types);
        auto selected = [&](int row, int column) {
            // Grid rows count from 1 and hours start at column 2, after two leading columns, so
            // hour 3 is column 5.
            return column == 3 + 2 && std::find(c.rows.begin(), c.rows.end(), row) != c.rows.end();
        };
        const TBlocketteSummary s = count_selected_hours(g.sel, selected, 0, 0, c.camera_windows);
        EXPECT_EQ(s.decode, c.decode) << c.text << " " << c.camera_windows;
        EXPECT_EQ(s.text, c.text);
    }
    // The active cell counts; a cell without data does not.
    Grid g({kBlkCnp});
    g.sel.row_table[0]->days[0].hours[7].has_data = 0;
    auto none = [](int, int) { return false; };
    EXPECT_EQ(count_selected_hours(g.sel, none, 1, 2 + 6, 0).hours, 1);
    EXPECT_TRUE(g.sel.row_table[0]->counted);
    EXPECT_EQ(count_selected_hours(g.sel, none, 1, 2 + 7, 0).hours, 0);
    // The row was marked by the call before. A new count has to clear that mark when the row
    // contributes no hour.
    EXPECT_FALSE(g.sel.row_table[0]->counted);
}

TEST(BlocketteHours, LibraryRows) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/blkhoursXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string lib = std::string(tmpl) + "/";
    ASSERT_EQ(mkdir((lib + "D241121").c_str(), 0755), 0);
    auto write = [&](const std::string& name, const std::vector<uint8_t>& r) {
        FILE* f = std::fopen((lib + "D241121/" + name).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(r.data(), 1, r.size(), f);
        std::fclose(f);
    };
    write("CBLA000_.LOG", opaque_record({"GL"}, {1}));
    write("CBL5000_.LOG", opaque_record({"GL"}, {1}));
    write("CBL500__.CNP", opaque_record({"CNPB"}, {1, 2}));
    write("CBL90000.CAM", opaque_record({"CNPB"}, {1, 20}));
    write("CBLZ0000.CAM", opaque_record({"CNPB"}, {1, 20})); // no hour
    std::vector<uint8_t> wave = opaque_record({"GL"}, {1});
    // Byte 30 holds the number of samples; a non-zero count makes this a waveform record.
    put16(wave, 30, 412); // samples: no blockette stream
    write("CBL300__.BHZ", wave);
    // This record has no samples, yet the three rows expected below include none for BHZ.
    write("CBL400__.BHZ", opaque_record({"GL"}, {1}));

    TDataSelection sel;
    sel.days_selected = 1;
    TDayEntry day;
    day.date = kNov21;
    day.selected = true;
    sel.days.push_back(day);
    TViewerGlobals g;
    g.halvenor_mode = true;
    g.data_dir = lib;
    scan_blockette_streams(g, sel);
    // Neither name was set by the test. They come from the record headers, with the station's
    // padding blank removed.
    EXPECT_EQ(g.station, "XSTA");
    EXPECT_EQ(g.network, "XX");
    ASSERT_EQ(sel.row_table.size(), 3u);
    struct Row {
        const char* name;
        const char* description;
        std::vector<int> hours;
    };
    // Two LOG files share one row, with an hour from each. Rows come in text order of their names,
    // where "-" sorts before "0".
    const Row want[] = {{"0-LOG", "Configuration", {5, 10}},
                        {"00-CAM", "Camera Blockettes", {9}},
                        {"CNP", "CNP Blockettes", {5}}};
    for (size_t k = 0; k < 3; ++k) {
        const TStreamRow& r = *sel.row_table[k];
        EXPECT_EQ(r.name, want[k].name);
        EXPECT_EQ(r.description, want[k].description);
        std::vector<int> hours;
        for (int h = 0; h < 24; ++h)
            if (r.days[0].hours[size_t(h)].has_data) hours.push_back(h);
        EXPECT_EQ(hours, want[k].hours) << r.name;
        // Column 0 shows the description, and the row number is one more than the index in
        // row_table.
        EXPECT_EQ(hour_cell_text(sel, int(k) + 1, 0), want[k].description);
    }
    EXPECT_EQ(hour_cell_text(sel, 1, 2 + 10), ":10");
    EXPECT_EQ(hour_cell_text(sel, 1, 2 + 11), "");

    // Hours 5 and 10 of LOG make one run of 6 hours; only their files are
    // read (hour 7's file, not selected, holds a record too).
    write("CBL7000_.LOG", opaque_record({"GL"}, {7}));
    std::vector<uint8_t> two = opaque_record({"GL"}, {10});
    const std::vector<uint8_t> second = opaque_record({"GL"}, {11});
    two.insert(two.end(), second.begin(), second.end());
    // The file is now 1124 bytes: two whole records of 512 and a tail of 100 that must not reach
    // the callback.
    two.resize(two.size() + 100, 0); // a part record at the end is not one
    write("CBLA000_.LOG", two);
    TStreamRow& log = *sel.row_table[0];
    // Hour 7's file was written after the scan, so its cell is marked here by hand. It has data
    // but stays unselected, which puts it inside the run without having it read.
    for (int h : {5, 7, 10})
        log.days[0].hours[size_t(h)].has_data = 1;
    log.days[0].hours[5].selected = log.days[0].hours[10].selected = 1;
    log.counted = 1;
    const std::vector<TBlocketteRun> runs = make_blockette_runs(sel);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].hour_count, 6);
    std::vector<int> first_data; // each record's first opaque byte
    // Starts from a wrong length on purpose, so the 512 checked afterwards can only come from the
    // load.
    g.record_length = 4096;
    EXPECT_TRUE(load_opaque_runs(g, runs, [&](const uint8_t* r, size_t n) {
        EXPECT_EQ(n, 512u);
        // The field text "GL~" takes three bytes after the 15 fixed ones, which puts the first
        // data byte at 74.
        first_data.push_back(r[56 + 15 + 3]);
    }));
    // Records arrive by hour and then by place in the file: 1 from hour 5, then 10 and 11 from
    // hour 10. A 7 here would mean the unselected file was read.
    EXPECT_EQ(first_data, (std::vector<int>{1, 10, 11}));
    EXPECT_EQ(g.record_length, 512);
    std::system(("rm -rf " + std::string(tmpl)).c_str());
}

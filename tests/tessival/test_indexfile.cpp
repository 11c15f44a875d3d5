// DataSet index files: the build's checks and merge rules, a byte-exact
// golden index read back by an independent reader, record runs against
// libmseed's own enumeration, reading hours through the index and the fetch
// cache, and the cache's slot reuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "common/timebase.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/decompress.h"
#include "tessival/data/merged.h"
#include "tessival/data/utils.h"
#include "tests/tessival/craft.h"
#include "tests/tessival/mseed_ref.h"
#include "tests/tessival/tess_fixture.h"

using namespace tess;
using namespace tesstest;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;
using Record = std::vector<uint8_t>;

// 2024-03-07 00:00:00 since 2000.
const double kDay = 24.0 * 365 * 86400 + 6 * 86400 + 66 * 86400;
// 11:00:00 of that day, 763124400 seconds since 2000. The crafted records are placed relative to
// this hour, so an offset such as +1800 reads directly as 11:30.
const double kH11 = kDay + 11 * 3600;

// Bytes 13 to 14 of a SEED data header hold the location and 15 to 17 the channel, without
// terminators. Exactly two and three bytes are copied, so a blank location must be passed as two
// spaces and shorter strings are not allowed.
void set_stream(Record& r, const char* loc, const char* chan) {
    std::memcpy(r.data() + 13, loc, 2);
    std::memcpy(r.data() + 15, chan, 3);
}

// Crafts a record of n samples at the builder's default rate. The golden output shows this as one
// sample per second, so n is also the length in seconds: wave(kH11, 9) ends at 11:00:09. The ramp
// begins at the start second modulo 1000, so records with different start seconds usually carry
// different samples too.
Record wave(double start, int n, int reclen = 512, const char* chan = "BHZ") {
    TCraft c;
    c.start = start;
    c.reclen = reclen;
    Record r = craft_record(c, ramp(int32_t(start) % 1000, n));
    set_stream(r, "00", chan);
    return r;
}

// Turns a crafted record without samples into a text record. Rate factor and multiplier are zero,
// the sample count at byte 30 holds the text length, the data offset at byte 44 is 56, directly
// behind blockette 1000, and encoding 0 at byte 52 means plain text. The text must fit in reclen -
// 56 bytes, since nothing checks it here.
Record log_record(double start, const std::string& text, int reclen = 512) {
    TCraft c;
    c.start = start;
    c.reclen = reclen;
    c.factor = 0;
    c.multiplier = 0;
    Record r = craft_record(c, {});
    set_stream(r, "  ", "LOG");
    put_be16(r.data() + 30, uint16_t(text.size()));
    put_be16(r.data() + 44, 56);
    r[52] = 0;
    std::fill(r.begin() + 64, r.end(), 0);
    std::memcpy(r.data() + 56, text.data(), text.size());
    return r;
}

// A waveform record with an event (blockette 200) and a calibration
// (blockette 300) behind its blockette 1000.
Record marked(double start, int reclen = 512) {
    // The two blockettes sit at the tail of the record, behind the few compressed samples: at 380
    // and 440 for 512 bytes, at 124 and 184 for 256 bytes. Byte 39 is the blockette count, and the
    // chain runs from the blockette 1000 at byte 48 through its next field at byte 50 to the 200
    // and then the 300.
    Record r = wave(start, 20, reclen);
    r[39] = 3;
    const int b200 = reclen - 132, b300 = reclen - 72;
    put_be16(r.data() + 50, uint16_t(b200));
    put_be16(r.data() + b200, 200);
    put_be16(r.data() + b200 + 2, uint16_t(b300));
    // The event and calibration times differ from the record's start on purpose. With a start at
    // 39.6 s the event is at 45.0 s, yet the golden index lists the mark at 00:40, the rounded
    // start of the record.
    put_btime(r.data() + b200 + 18, start + 5.4);
    put_be16(r.data() + b300, 300);
    put_btime(r.data() + b300 + 4, start + 7);
    return r;
}

// An all-zero record. The build steps over a single one but takes two in a row as the end of the
// file.
Record empty_record(int reclen = 512) {
    return Record(size_t(reclen), 0);
}

// Sets both the access and the modification time. The result of utime is not checked, so a failure
// would show up only later, as a wrong date in a comparison.
void set_mtime(const std::string& path, time_t t) {
    struct utimbuf u {
        t, t
    };
    utime(path.c_str(), &u);
}

// One private directory with its own viewer globals and captured log for each test or table row.
// The log callback holds the fixture's address, so a fixture must not be copied or moved. dir is
// declared before g, so it is built first and destroyed last.
struct TIndexFixture {
    TempDir dir;
    TViewerGlobals g;
    Lines log;
    TIndexFixture() {
        // File times are turned into calendar dates through the local zone, so the zone is pinned
        // to UTC and tzset makes the C library take it up. Otherwise the expected 10:00 would
        // depend on the machine. The setting holds for the whole process.
        setenv("TZ", "UTC", 1);
        tzset();
        g.on_log_line = [this](const std::string& s) { log.push_back(s); };
        // The trailing slash is required: the tests append index names to data_dir directly.
        g.data_dir = dir.str() + "DATASETS/";
        fs::create_directories(g.data_dir);
        g.pump_slice.set_interval_ms(0);
        g.memory_slice.set_interval_ms(0);
        // Reports a page file that is entirely free, so the memory state of the machine running
        // the tests cannot influence a read.
        g.read_memory_status = [] {
            TMemoryStatus s;
            s.page_file_total = s.page_file_free = 100;
            return s;
        };
    }
    // Writes the records as one file below the temporary directory and returns its full path. Each
    // file gets the same fixed modification time, which keeps dates in lists, and whatever else is
    // derived from file times, the same from run to run.
    std::string put(const std::string& name, const std::vector<Record>& recs) {
        const std::string p = dir.str() + name;
        write_file(p, recs);
        set_mtime(p, 1709805600); // 2024-03-07 10:00:00 UTC
        return p;
    }
    // The whole index file as bytes. A file that cannot be opened gives an empty vector, so a
    // missing index appears as a mismatch and not as an exception.
    std::vector<uint8_t> index_bytes(const std::string& name) {
        std::ifstream f(g.data_dir + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    // The record references of every hour entry, as the independent reader prints them.
    std::string reader_output(const std::string& name) {
        // The error stream is merged into the output, so a message from the script lands in the
        // text being compared and is visible in the failed expectation.
        const std::string cmd =
            "/usr/bin/python3 " TESS_TEST_DIR "/check_index.py " + g.data_dir + name + " 2>&1";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p))
                out += buf;
            // A nonzero exit adds a line that no expected text contains. Without it, a reader that
            // printed the right lines and then failed would pass unnoticed. If popen itself fails,
            // the result is an empty string.
            if (pclose(p) != 0) out += "reader failed\n";
        }
        return out;
    }
};

// The fixture of the golden index: two files of one station whose records
// overlap in every way the merge distinguishes.
std::vector<std::string> golden_sources(TIndexFixture& fx) {
    // The position in the list is the record number in a reference, so a reference 0:3 means
    // a.msd, record 3. Inserting a record here shifts the references after it and changes the
    // golden file.
    const std::string a =
        fx.put("a.msd", {
                            wave(kH11 - 0.4, 20),  // 0: starts 10:59:59.6, counted in hour 11
                            wave(kH11 + 19.6, 20), // 1: replaced by b1
                            log_record(kH11 + 300, "ABCDEFGHIJ"), // 2
                            marked(kH11 + 39.6),                  // 3: event and calibration
                            empty_record(),                       // 4: one empty record is skipped
                            wave(kH11 + 3600, 20),                // 5: hour 12
                        });
    // This file uses 256-byte records against 512 in a.msd, so duplicates must be recognised by
    // time or text and not by comparing raw records. It also gives the index two different length
    // exponents, 8 and 9.
    const std::string b =
        fx.put("b.msd", {
                            wave(kH11 - 0.4, 20, 256),  // 0: duplicate of a0, dropped
                            wave(kH11 + 19.6, 30, 256), // 1: same start, later end: replaces a1
                            wave(kH11 + 1800, 10, 256, "BHN"),         // 2: a new channel
                            wave(kH11 + 10, 5, 256),                   // 3: merged by start time
                            log_record(kH11 + 300, "ABCDEFGHIJ", 256), // 4: same text, dropped
                            log_record(kH11 + 300, "ABCDEFGHIK", 256), // 5: other text, kept
                            marked(kH11 + 39.6, 256), // 6: duplicate waveform; marks never drop
                        });
    // Bare names are returned, not the paths from put. A caller must either work inside the
    // fixture's directory or put the directory in front.
    return {"a.msd", "b.msd"};
}

TEST(DataSetBuild, GoldenIndexOfTwoFiles) {
    TIndexFixture fx;
    const auto sources = golden_sources(fx);
    fx.g.description_text = "golden";
    const fs::path cwd = fs::current_path();
    fs::current_path(fx.dir.path); // relative source paths keep the golden file portable
    const bool built = build_dataset(fx.g, "GOLDEN.IDX", sources);
    // The working directory is restored before the assertion, because a failed ASSERT returns at
    // once and would leave the tests that follow inside a directory about to go away.
    fs::current_path(cwd);
    ASSERT_TRUE(built);
    EXPECT_EQ(fx.log, (Lines{"Generating Dataset GOLDEN.IDX", "Indexing a.msd", "Indexing b.msd",
                             "Indexing complete"}));
    const std::string golden = TESS_TEST_DIR "/data/golden.idx";
    // With this variable set, the run first overwrites the golden file with its own result, so the
    // byte comparison below then compares the index with itself. The independent reader's check
    // further down still applies in such a run.
    if (std::getenv("TESS_WRITE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary)
            .write(reinterpret_cast<const char*>(fx.index_bytes("GOLDEN.IDX").data()),
                   std::streamsize(fx.index_bytes("GOLDEN.IDX").size()));
    }
    std::ifstream gf(golden, std::ios::binary);
    // A golden file that is not there reads as an empty vector and fails the comparison.
    const std::vector<uint8_t> want{std::istreambuf_iterator<char>(gf),
                                    std::istreambuf_iterator<char>()};
    EXPECT_EQ(fx.index_bytes("GOLDEN.IDX"), want);

    // What the independent reader finds: channels in the order first met,
    // hours in order, references merged by the rules of the build.
    const int64_t t11 = int64_t(kH11);
    std::ostringstream x;
    // Starts are rounded to seconds, so hour 11 of BHZ holds 0:0 at 0 s, 1:3 at 10 s, 1:1 at 20 s
    // in place of 0:1, and 0:3 at 40 s. The last time, t11 + 3620, is the 20-sample record of hour
    // 12. Block counts are in units of 64 bytes: 6 records of 512 make 48, and 7 of 256 make 28.
    // The mark lists keep both 0:3 and 1:6 although the waveform of 1:6 was dropped.
    x << "header XX STA1 sources=2 start=" << t11 << " end=" << t11 + 3620 << "\n"
      << "description XX-STA1 2024-03-07 11:00-2024-03-07 12:00 golden\n"
      << "source 0 a.msd blocks=48 exponent=9 volume=0\n"
      << "source 1 b.msd blocks=28 exponent=8 volume=0\n"
      << "channel [00] BHZ flags=16 rate=1 first=" << t11 << " last=" << t11 + 3620 << "\n"
      << "  hour 2024-03-07 11 (00:00) 0:0 1:3 1:1 0:3\n"
      << "  hour 2024-03-07 12 (00:00) 0:5\n"
      << "channel [  ] LOG flags=4 rate=0 first=" << t11 + 300 << " last=" << t11 + 300 << "\n"
      << "  hour 2024-03-07 11 (05:00) 0:2 1:5\n"
      << "channel [00] BHN flags=16 rate=1 first=" << t11 + 1800 << " last=" << t11 + 1810 << "\n"
      << "  hour 2024-03-07 11 (30:00) 1:2\n"
      << "event 2024-03-07 11 (00:40) 0:3 1:6\n"
      << "calibration 2024-03-07 11 (00:40) 0:3 1:6\n";
    EXPECT_EQ(fx.reader_output("GOLDEN.IDX"), x.str());

    // The build selected the new DataSet.
    ASSERT_EQ(fx.g.active_datasets.size(), 1u);
    EXPECT_EQ(fx.g.active_datasets[0]->file_name, "GOLDEN.IDX");
    EXPECT_TRUE(fx.g.dataset_mode);
    EXPECT_EQ(fx.g.station, "STA1");
    EXPECT_EQ(fx.g.network, "XX");
}

// Each row gets a fresh fixture, so a refused source cannot affect the next row. A refusal must
// end with the exact message as its last log line and leave no index file behind.
TEST(DataSetBuild, SourceChecks) {
    struct TCase {
        const char* name;
        std::vector<Record> records;
        const char* message; // after "File <path>"
    };
    // A volume header is a blank-filled record with V as its type at byte 6 and the record length
    // exponent as two digits at bytes 19 and 20. "09" announces 512 bytes, the length of the
    // records used here, and "12" announces 4096.
    Record vh(512, ' ');
    vh[6] = 'V';
    Record vh9 = vh, vh12 = vh;
    vh9[19] = '0';
    vh9[20] = '9';
    vh12[19] = '1';
    vh12[20] = '2';
    Record text(512, 'x');
    Record bad_len = wave(kH11, 5);
    // Byte 54 is the record length exponent of the blockette 1000 at byte 48. A value of 15 would
    // mean records of 32768 bytes, which the build refuses.
    bad_len[54] = 15;
    const TCase cases[] = {
        {"volume header of 4096-byte records",
         {vh12, wave(kH11, 5)},
         " has an Invalid Record Length"},
        {"not SEED", {text}, " Does not contain SEED records"},
        {"record length out of range", {bad_len}, " has an Invalid Record Length"},
    };
    for (const TCase& c : cases) {
        TIndexFixture fx;
        const std::string p = fx.put("f.msd", c.records);
        EXPECT_FALSE(build_dataset(fx.g, "X.IDX", {p})) << c.name;
        ASSERT_FALSE(fx.log.empty());
        EXPECT_EQ(fx.log.back(), "File " + p + c.message) << c.name;
        EXPECT_FALSE(fs::exists(fx.g.data_dir + "X.IDX")) << c.name;
    }
    {
        TIndexFixture fx;
        EXPECT_FALSE(build_dataset(fx.g, "X.IDX", {fx.dir.str() + "none.msd"}));
        // The whole log is this one line. Sources are checked before "Generating Dataset" is
        // reported, so a build refused this early never announces itself.
        EXPECT_EQ(fx.log, Lines{"File " + fx.dir.str() + "none.msd Not Found"});
    }
    {
        // A volume header of 512-byte records: indexed from record 1.
        TIndexFixture fx;
        const std::string p = fx.put("v.msd", {vh9, wave(kH11, 5), wave(kH11 + 5, 5)});
        ASSERT_TRUE(build_dataset(fx.g, "V.IDX", {p}));
        EXPECT_EQ(fx.log.front(), "File " + p + " Has a spurious Volume Header, skipping");
        const TDataSetNode& n = *fx.g.active_datasets[0];
        EXPECT_EQ(load_source_entry(n.header.data(), 0).volume_header, 1);
        const auto spans = channel_spans(n, body_channels(n).at(0));
        ASSERT_EQ(spans.size(), 1u);
        // A run is a list of 4-byte record references, so 8 bytes are the two waveform records
        // behind the header.
        EXPECT_EQ(spans[0].run_size, 8u);
    }
}

TEST(DataSetBuild, EmptyRecordsAndForeignStations) {
    TIndexFixture fx;
    // The station code takes five bytes at offset 8. Overwriting it with a name of the same length
    // leaves no rest of the old one.
    Record foreign = wave(kH11 + 40, 5);
    std::memcpy(foreign.data() + 8, "OTHER", 5);
    const std::string p =
        fx.put("e.msd", {wave(kH11, 5), foreign, empty_record(), wave(kH11 + 20, 5), empty_record(),
                         empty_record(), wave(kH11 + 60, 5)});
    int asked = 0;
    // The callback gets the station of the record and the one the DataSet already has, here taken
    // from record 0. Returning false leaves the foreign record out, while the build carries on
    // with the records after it.
    fx.g.ask_foreign_station = [&](const std::string& net, const std::string& sta,
                                   const std::string& dnet, const std::string& dsta) {
        ++asked;
        EXPECT_EQ(net + "-" + sta + " " + dnet + "-" + dsta, "XX-OTHER XX-STA1");
        return false;
    };
    ASSERT_TRUE(build_dataset(fx.g, "E.IDX", {p}));
    EXPECT_EQ(asked, 1);
    // Records 4 and 5 are both empty, and the end is reported at the second of them. Record 2 is
    // empty too but stands alone, so record 3 is still indexed. Record 6 lies behind the end and
    // is not reached.
    EXPECT_EQ(fx.log[2], "End of File found at record 5");
    const TDataSetNode& n = *fx.g.active_datasets[0];
    const auto spans = channel_spans(n, body_channels(n).at(0));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].run_size, 8u); // records 0 and 3
}

// Each case builds an index from two small files and compares the reference list of the single
// hour they share. A reference is written as source:record, with the first file as source 0.
TEST(DataSetBuild, MergeRules) {
    struct TMerge {
        const char* name;
        std::vector<Record> first, second;
        std::string refs; // of the first channel's only hour
    };
    // Two records compete when they start at the same second. In the second case 0:1 covers 5 to
    // 10 s and 1:0 covers 5 to 14 s, so the longer one takes its place. In "first file keeps its
    // order" the starts are 20 and 0 s. The new record at 10 s goes behind the one at 0 s, and the
    // existing pair is not sorted.
    const std::vector<TMerge> cases = {
        {"same records add nothing",
         {wave(kH11, 5), wave(kH11 + 5, 5)},
         {wave(kH11, 5), wave(kH11 + 5, 5)},
         "0:0 0:1"},
        {"later end replaces", {wave(kH11, 5), wave(kH11 + 5, 5)}, {wave(kH11 + 5, 9)}, "0:0 1:0"},
        {"shorter end is a duplicate", {wave(kH11, 9)}, {wave(kH11, 5)}, "0:0"},
        {"earlier start goes first", {wave(kH11 + 5, 5)}, {wave(kH11, 5)}, "1:0 0:0"},
        {"start between goes between",
         {wave(kH11, 5), wave(kH11 + 20, 5)},
         {wave(kH11 + 10, 5)},
         "0:0 1:0 0:1"},
        {"first file keeps its order",
         {wave(kH11 + 20, 5), wave(kH11, 5)},
         {wave(kH11 + 10, 5)},
         "0:0 0:1 1:0"},
        {"log texts differ", {log_record(kH11, "abc")}, {log_record(kH11, "abd")}, "0:0 1:0"},
        {"log texts equal", {log_record(kH11, "abc")}, {log_record(kH11, "abc")}, "0:0"},
    };
    for (const TMerge& c : cases) {
        TIndexFixture fx;
        const std::string a = fx.put("a.msd", c.first), b = fx.put("b.msd", c.second);
        ASSERT_TRUE(build_dataset(fx.g, "M.IDX", {a, b})) << c.name;
        const std::string out = fx.reader_output("M.IDX");
        // The trailing space ends the match after the hour number. find returns the first such
        // line, which belongs to the first channel the reader prints.
        const size_t at = out.find("  hour 2024-03-07 11 ");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        // Skips the bracketed start time and the blank after it: "  hour 2024-03-07 11 (00:00) 0:0
        // 0:1" leaves "0:0 0:1".
        EXPECT_EQ(line.substr(line.find(')') + 2), c.refs) << c.name;
    }
}

// An hour with more than a hundred references must stay complete, and an insertion close to the
// hundredth must move the later ones up by one place.
TEST(DataSetBuild, HundredAndOneReferencesInOneHour) {
    TIndexFixture fx;
    std::vector<Record> first, second;
    // Starts run from 0 to 1000 s in steps of 10, so the records stay within one hour. The extra
    // record at 982 s falls between number 98 at 980 s and number 99 at 990 s.
    for (int k = 0; k < 101; ++k)
        first.push_back(wave(kH11 + 10 * k, 5, 256));
    second.push_back(wave(kH11 + 10 * 98 + 2, 5, 256)); // before the 100th
    ASSERT_TRUE(build_dataset(fx.g, "C.IDX", {fx.put("a.msd", first), fx.put("b.msd", second)}));
    const TDataSetNode& n = *fx.g.active_datasets[0];
    const auto spans = channel_spans(n, body_channels(n).at(0));
    ASSERT_EQ(spans.size(), 1u);
    ASSERT_EQ(spans[0].run_size, 4u * 102);
    std::ifstream f(fx.g.data_dir + "C.IDX", std::ios::binary);
    std::vector<uint8_t> run(spans[0].run_size);
    // run_offset counts from the start of the index file, not from the loaded body, so the
    // references are read from the file itself.
    f.seekg(spans[0].run_offset);
    f.read(reinterpret_cast<char*>(run.data()), std::streamsize(run.size()));
    EXPECT_EQ(le32(run.data() + 4 * 98), make_record_ref(0, 98));
    EXPECT_EQ(le32(run.data() + 4 * 99), make_record_ref(1, 0));
    // The old last record, number 100, is now at position 101. Together with positions 98 and 99
    // this shows that the tail moved and nothing was overwritten.
    EXPECT_EQ(le32(run.data() + 4 * 101), make_record_ref(0, 100));
}

// libmseed files of one station over several hours and channels.
std::vector<std::string> libmseed_sources(TIndexFixture& fx,
                                          std::vector<std::vector<Record>>& files) {
    // The caller gets the records grouped by file, in the order of the returned paths. The index
    // into files is therefore also the source number, and the index within a group is the record
    // number.
    files.clear();
    std::vector<std::string> paths;
    // The first BHZ part has two hours and 500 samples at 20 per second, so it ends at 06:00:25.
    // The second file continues that channel at 07:00, which leaves the one gap the read test
    // expects. BHN and LHZ overlap these hours, so the build must keep channels apart within the
    // same hour.
    const struct {
        const char* chan;
        int reclen;
        double rate;
        int hour;
        int n;
    } parts[2][2] = {{{"BHZ", 512, 20.0, 4, 20 * 3600 * 2 + 500}, {"BHN", 512, 1.0, 5, 5000}},
                     {{"BHZ", 1024, 20.0, 7, 20 * 1800}, {"LHZ", 1024, 1.0, 4, 3 * 3600}}};
    for (int f = 0; f < 2; ++f) {
        std::vector<Record> recs;
        for (const auto& p : parts[f]) {
            TPackParams pack;
            pack.reclen = p.reclen;
            pack.channel = p.chan;
            pack.rate = p.rate;
            pack.start_us = unix_us(2024, 3, 7, p.hour, 0, 0.0);
            std::vector<int32_t> s(size_t(p.n));
            // Values jump around between -10000 and 10000 in a repeatable pattern. Such steps
            // compress poorly, so the packer produces many records for each hour.
            for (size_t k = 0; k < s.size(); ++k)
                s[k] = int32_t((k * 7919) % 20001) - 10000;
            for (auto& r : pack_records(pack, s)) {
                // Sets the clock-locked bit in the header's I/O and clock flags of each packed
                // record.
                r[37] |= 0x20;
                recs.push_back(r);
            }
        }
        files.push_back(recs);
        paths.push_back(fx.put(f == 0 ? "one.msd" : "two.msd", recs));
    }
    return paths;
}

TEST(DataSetBuild, RunsMatchLibmseedEnumeration) {
    TIndexFixture fx;
    std::vector<std::vector<Record>> files;
    const auto paths = libmseed_sources(fx, files);
    ASSERT_TRUE(build_dataset(fx.g, "L.IDX", paths));
    // libmseed's view: per channel and hour of the rounded start, the records in order.
    std::map<std::string, std::vector<std::string>> want;
    // The expected lists are built without the index code: libmseed decodes each header, and the
    // loop order gives the order of references within an hour.
    for (size_t f = 0; f < files.size(); ++f)
        for (size_t n = 0; n < files[f].size(); ++n) {
            const TRecordInfo info = record_info(files[f][n]);
            ASSERT_GT(info.samples, 0);
            // The build files a record under the hour of its start rounded to the nearest second,
            // so the same is done here: a record starting at 04:59:59.6 counts in hour 05. The
            // subtraction then moves the time from the Unix epoch to seconds since 2000.
            const int64_t start = (info.start_us + 500000) / 1000000 - kUnixTo2000;
            const TCalendarFields h = seconds_to_calendar(start);
            char key[32];
            std::snprintf(key, sizeof key, "%s %02d", info.channel.c_str(), h.hour);
            want[key].push_back(std::to_string(f) + ":" + std::to_string(n));
        }
    std::map<std::string, std::vector<std::string>> got;
    std::istringstream in(fx.reader_output("L.IDX"));
    std::string line, chan;
    while (std::getline(in, line)) {
        // In "channel [00] BHZ" the code begins at column 13, and in "  hour 2024-03-07 11" the
        // hour begins at column 18. The channel is remembered because the hour lines below it do
        // not repeat it. Other lines are passed over.
        if (line.rfind("channel ", 0) == 0) chan = line.substr(13, 3);
        if (line.rfind("  hour ", 0) != 0) continue;
        const std::string key = chan + " " + line.substr(18, 2);
        std::istringstream refs(line.substr(line.find(')') + 2));
        for (std::string r; refs >> r;)
            got[key].push_back(r);
    }
    // Comparing whole maps also catches an hour or channel that exists on one side only.
    EXPECT_EQ(got, want);
    EXPECT_TRUE(take_mseed_log().empty());
}

// Reads a full day of one channel through the index and compares it, sample by sample, with what
// libmseed decodes from the same records. The selection is put together by hand from one row, one
// day and one trace.
TEST(DataSetRead, HoursThroughTheIndexEqualTheFiles) {
    TIndexFixture fx;
    std::vector<std::vector<Record>> files;
    const auto paths = libmseed_sources(fx, files);
    ASSERT_TRUE(build_dataset(fx.g, "R.IDX", paths));
    TDataSetNode& node = *fx.g.active_datasets[0];
    // BHZ: hours 04 and 05 from the first file, hour 07 from the second.
    uint32_t bhz = 0;
    // The value from body_channels is the channel's offset in the loaded body, where two bytes of
    // location come before the channel code. The same offset goes into the row as index_channel.
    for (uint32_t c : body_channels(node))
        if (std::memcmp(node.body.data() + c + 2, "BHZ", 3) == 0) bhz = c;
    TDataSelection sel;
    auto row = std::make_unique<TStreamRow>();
    row->channel = "BHZ";
    row->location = "";
    row->index_channel = int32_t(bhz);
    TDayBlock day;
    day.date = {2024, 3, 7};
    for (int h = 0; h < 24; ++h)
        day.hours[size_t(h)].selected = 1;
    row->days.push_back(day);
    auto tr = std::make_unique<TTrace>();
    // The trace keeps a plain pointer to its row. Moving the unique_ptr into sel.rows further down
    // does not move the row itself, so this pointer and current_trace stay valid as long as sel
    // exists.
    tr->row = row.get();
    tr->first_day = 0;
    tr->first_hour = 0;
    tr->hour_count = 24;
    sel.current_trace = tr.get();
    sel.traces.push_back(std::move(tr));
    sel.rows.push_back(std::move(row));
    fx.g.selection = &sel;
    // Drops the lines of the build, so the comparison at the end sees those of the read alone.
    fx.log.clear();
    read_waveform_data(fx.g);

    std::vector<int32_t> want;
    for (const auto& f : files)
        for (const Record& r : f) {
            if (std::memcmp(r.data() + 15, "BHZ", 3) != 0) continue;
            const auto s = unpack_samples(r);
            want.insert(want.end(), s.begin(), s.end());
        }
    ASSERT_EQ(sel.traces.size(), 1u);
    const TTrace& t = *sel.traces[0];
    std::vector<int32_t> got;
    int64_t gaps = 0;
    // Missing time is filled with one gap word for each absent sample. These are counted and left
    // out, and the remaining words must be the decoded samples in order.
    for (int64_t k = 0; k < t.sample_count; ++k) {
        if (is_gap_word(t.samples[size_t(k)])) {
            ++gaps;
            continue;
        }
        got.push_back(sample_value(t.samples[size_t(k)]));
    }
    EXPECT_EQ(got, want);
    // 3575 seconds at 20 samples each give 71500, which is 72000 - 500.
    EXPECT_EQ(gaps, 20 * 3600 - 500); // from 06:00:25 to 07:00:00
    ASSERT_EQ(t.marks.size(), 1u);
    EXPECT_EQ(t.marks[0].kind, TMarkKind::Gap);
    // One gap line: from 06:00:25 to 07:00:00.
    EXPECT_EQ(fx.log,
              (Lines{"Decompressing XX-STA1/BHZ", "Possible Gap detected of 3575.000 seconds"}));
    EXPECT_TRUE(take_mseed_log().empty());
}

TEST(RecordFetch, FiveSourcesReuseTheOldestSlot) {
    TIndexFixture fx;
    std::vector<std::string> paths;
    // The starts are 10 s apart, so the start time in a fetched record tells which file it came
    // from.
    for (int k = 0; k < 5; ++k)
        paths.push_back(fx.put("s" + std::to_string(k) + ".msd", {wave(kH11 + 10 * k, 5)}));
    ASSERT_TRUE(build_dataset(fx.g, "F.IDX", paths));
    // Shows which source each of the four cache slots holds, in slot order; -1 stands for a free
    // slot.
    auto slot_files = [&] {
        std::vector<int> v;
        for (const auto& s : fx.g.fetch.slots)
            v.push_back(s.file_index);
        return v;
    };
    for (int k = 0; k < 5; ++k) {
        // read_dataset_record returns true on failure, so a false result is the good case here and
        // in the other fetch tests.
        ASSERT_FALSE(read_dataset_record(fx.g, 0, make_record_ref(k, 0), fx.g.record.data()));
        // The ten bytes at offset 20 are the start time in the record header, enough to tell the
        // five sources apart.
        EXPECT_EQ(std::memcmp(fx.g.record.data() + 20, wave(kH11 + 10 * k, 5).data() + 20, 10), 0);
    }
    // Sources 0 to 3 fill the slots in order. Source 4 finds none free and takes slot 0, the
    // oldest. Reading source 0 again then takes slot 1, now the oldest, while source 2 is still
    // open and changes nothing.
    EXPECT_EQ(slot_files(), (std::vector<int>{4, 1, 2, 3}));
    ASSERT_FALSE(read_dataset_record(fx.g, 0, make_record_ref(0, 0), fx.g.record.data()));
    EXPECT_EQ(slot_files(), (std::vector<int>{4, 0, 2, 3}));
    ASSERT_FALSE(read_dataset_record(fx.g, 0, make_record_ref(2, 0), fx.g.record.data()));
    EXPECT_EQ(slot_files(), (std::vector<int>{4, 0, 2, 3}));
    close_source_files(fx.g);
    EXPECT_EQ(slot_files(), (std::vector<int>{-1, -1, -1, -1}));
}

TEST(RecordFetch, RefusesWhatTheIndexCannotName) {
    TIndexFixture fx;
    const std::string p = fx.put("s.msd", {wave(kH11, 5), wave(kH11 + 5, 5)});
    ASSERT_TRUE(build_dataset(fx.g, "F.IDX", {p}));
    struct {
        int dataset;
        uint32_t ref;
        const char* message;
    } cases[] = {
        {0, make_record_ref(1, 0), "Cannot open source file "},
        {3, make_record_ref(0, 0), "Cannot open source file "},
        {0, make_record_ref(0, 2), "Cannot read record 2 of source file "},
    };
    for (const auto& c : cases) {
        fx.log.clear();
        EXPECT_TRUE(read_dataset_record(fx.g, c.dataset, c.ref, fx.g.record.data()));
        // A refused fetch must report exactly one line, neither silence nor a series of messages.
        ASSERT_EQ(fx.log.size(), 1u);
        EXPECT_EQ(fx.log[0].substr(0, std::strlen(c.message)), c.message);
    }
    // A source changed since the build is reported, not read at stale offsets.
    close_source_files(fx.g);
    // write_file is used without set_mtime, so both the size, from 1024 to 1536 bytes, and the
    // modification time differ from what was indexed.
    write_file(p, {wave(kH11, 5), wave(kH11 + 5, 5), wave(kH11 + 10, 5)});
    fx.log.clear();
    EXPECT_TRUE(read_dataset_record(fx.g, 0, make_record_ref(0, 0), fx.g.record.data()));
    EXPECT_EQ(fx.log, Lines{"Source file " + p +
                            " has changed since it was indexed, re-index the DataSet"});
    fs::remove(p);
    fx.log.clear();
    EXPECT_TRUE(read_dataset_record(fx.g, 0, make_record_ref(0, 0), fx.g.record.data()));
    // With the file gone, the message must change from "has changed" to "Cannot open". That the
    // changed file was refused a moment ago must not make it readable from the cache.
    EXPECT_EQ(fx.log, Lines{"Cannot open source file " + p});
}

TEST(DataSetBuild, RebuildReplacesTheIndexOnlyWhenComplete) {
    TIndexFixture fx;
    const std::string p = fx.put("s.msd", {wave(kH11, 5)});
    ASSERT_TRUE(build_dataset(fx.g, "K.IDX", {p}));
    const auto before = fx.index_bytes("K.IDX");
    // A failed build leaves the old index as it was.
    EXPECT_FALSE(build_dataset(fx.g, "K.IDX", {fx.dir.str() + "missing.msd"}));
    EXPECT_EQ(fx.index_bytes("K.IDX"), before);
    // A write that cannot complete is reported, never "Indexing complete".
    fs::create_directories(fx.g.data_dir + "BLOCKED.IDX/inside");
    fx.log.clear();
    EXPECT_FALSE(build_dataset(fx.g, "BLOCKED.IDX", {p}));
    ASSERT_FALSE(fx.log.empty());
    EXPECT_EQ(fx.log.back().rfind("Error ", 0), 0u) << fx.log.back();
    EXPECT_NE(fx.log.back().find(" writing " + fx.g.data_dir + "BLOCKED.IDX"), std::string::npos);
    for (const auto& l : fx.log)
        EXPECT_NE(l, "Indexing complete");
    // A name starting with a dot marks a temporary file of the build. None may remain, whether a
    // build succeeded or failed.
    for (const auto& e : fs::directory_iterator(fx.g.data_dir))
        EXPECT_NE(e.path().filename().string().front(), '.') << "temporary file left behind";
    // An index that cannot be created is reported with its code.
    TIndexFixture ro;
    // The directory does not exist, so creating the index fails with code 2, no such file or
    // directory. The source is in the fixture's own directory and passes its checks first.
    ro.g.data_dir = ro.dir.str() + "nowhere/";
    EXPECT_FALSE(build_dataset(ro.g, "N.IDX", {ro.put("s.msd", {wave(kH11, 5)})}));
    EXPECT_EQ(ro.log.back(), "Error 2 creating " + ro.g.data_dir + "N.IDX");
}

TEST(DataSetLoad, DamagedIndexFilesDoNotLoad) {
    TIndexFixture fx;
    ASSERT_TRUE(build_dataset(fx.g, "D.IDX", {fx.put("s.msd", {wave(kH11, 5)})}));
    const auto good = fx.index_bytes("D.IDX");
    // Each row damages a single field of a good index, so a refusal can be traced to that field.
    // Offset 1 is the version and one byte wide; the other fields are 32-bit little-endian values
    // in the header.
    struct {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {{"version", 1, 6},
                 {"source count", hdr::source_count, 65},
                 {"name block size", hdr::name_block_size, 512},
                 {"channel area beyond the file", hdr::channel_area_size, 1u << 30},
                 {"event offset", hdr::event_offset, 1200}};
    for (const auto& c : cases) {
        auto bad = good;
        if (c.offset == 1)
            bad[1] = uint8_t(c.value);
        else
            put_le32(bad.data() + c.offset, c.value);
        {
            std::ofstream f(fx.g.data_dir + "BAD.IDX", std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        }
        TDataSetNode node;
        node.file_name = "BAD.IDX";
        EXPECT_FALSE(load_dataset_body(fx.g, node, false)) << c.name;
    }
    // Hour entries that point outside the body are not used.
    TDataSetNode node;
    node.file_name = "D.IDX";
    ASSERT_TRUE(load_dataset_body(fx.g, node, false));
    // The damage goes into the loaded body, after the checks of the load have passed.
    // channel_spans must therefore test the entries itself and answer with an empty list.
    put_le32(node.body.data() + 16, 16 * 1000);
    EXPECT_TRUE(channel_spans(node, 0).empty());
    // An offset equal to the body size is one past the end, the first value that is no longer a
    // channel.
    EXPECT_TRUE(channel_spans(node, uint32_t(node.body.size())).empty());
}

TEST(DataSetSelection, ScanApplyAndLeave) {
    TIndexFixture fx;
    const std::string p = fx.put("s.msd", {wave(kH11, 5)});
    ASSERT_TRUE(build_dataset(fx.g, "ONE.IDX", {p}));
    ASSERT_TRUE(build_dataset(fx.g, "two.idx", {p}));
    // Both indexes are found, the lower-case extension included, but a build selects its own
    // result alone, so one DataSet is active.
    EXPECT_EQ(fx.g.dataset_list.size(), 2u);
    EXPECT_EQ(fx.g.active_datasets.size(), 1u);
    EXPECT_EQ(fx.g.active_datasets[0]->file_name, "two.idx");
    // The last argument chooses between a count and a list of names. With an empty first argument
    // both indexes are counted. Naming ONE.IDX leaves that one out, so only the other index using
    // the file is returned.
    EXPECT_EQ(find_dataset_references(fx.g, "", p, true), "2");
    EXPECT_EQ(find_dataset_references(fx.g, "ONE.IDX", p, false), "two.idx");
    for (auto& n : fx.g.dataset_list)
        n.checked = true;
    apply_dataset_selection(fx.g);
    EXPECT_EQ(fx.g.active_datasets.size(), 2u);
    leave_dataset_mode(fx.g);
    EXPECT_FALSE(fx.g.dataset_mode);
    EXPECT_TRUE(fx.g.device_mode);
    // The active list is not left empty: a placeholder DataSet takes the single place when DataSet
    // mode ends.
    ASSERT_EQ(fx.g.active_datasets.size(), 1u);
    EXPECT_EQ(fx.g.active_datasets[0], &fx.g.empty_dataset);
    EXPECT_EQ(quote_date_format("yyyy-mm-dd hh:nn"), "yyyy\"-\"mm\"-\"dd\" \"hh\":\"nn");
}

TEST(FileSearch, ScanAndNameProposal) {
    TIndexFixture fx;
    Record vh(512, ' ');
    vh[6] = 'V';
    vh[19] = '0';
    vh[20] = '9';
    fx.put("src/DATA1.MSD", {wave(kH11, 5)});
    fx.put("src/DATA2.MSD", {vh, wave(kH11, 5)});
    fx.put("src/notes.txt", {Record(100, 'x')});
    // The second path is switched off, and the expected log has no line for it.
    fx.g.search_paths = {{fx.dir.str() + "src", true}, {fx.dir.str() + "off", false}};
    scan_search_paths(fx.g);
    ASSERT_EQ(fx.g.files.size(), 2u);
    EXPECT_EQ(fx.g.files[0].station, "STA1");
    EXPECT_EQ(fx.g.files[0].network, "XX");
    EXPECT_EQ(fx.g.files[0].exponent, 9);
    // The volume header counts towards the file size: two records of 512 bytes are 16 blocks of
    // 64.
    EXPECT_EQ(fx.g.files[1].blocks, 16u);
    EXPECT_EQ(fx.log, (Lines{"..scanning direcory " + fx.dir.str() + "src", "..found DATA1.MSD",
                             "..found DATA2.MSD"}));
    // The second argument is the number of selected files. None gives no name, one gives the
    // file's own name, and more give that name with a number.
    EXPECT_EQ(propose_dataset_name(fx.g, 0, fx.g.files[0].path), "");
    EXPECT_EQ(propose_dataset_name(fx.g, 1, fx.g.files[0].path), "DATA1.MSD");
    EXPECT_EQ(propose_dataset_name(fx.g, 2, fx.g.files[0].path), "DATA1.MSD_1");
    // A one-byte file is enough to occupy the name. The proposal looks at what exists in the data
    // directory and moves on to the next number.
    std::ofstream(fx.g.data_dir + "DATA1.MSD_1").put('x');
    EXPECT_EQ(propose_dataset_name(fx.g, 2, fx.g.files[0].path), "DATA1.MSD_2");
}

} // namespace

namespace {

// Index files with random damage: they load or are refused, and whatever
// loads is walked without reading outside the body.
TEST(DataSetLoad, RandomlyDamagedIndexFiles) {
    TIndexFixture fx;
    const auto sources = golden_sources(fx);
    ASSERT_TRUE(
        build_dataset(fx.g, "G.IDX", {fx.dir.str() + sources[0], fx.dir.str() + sources[1]}));
    const auto good = fx.index_bytes("G.IDX");
    // A fixed seed gives the same 300 damaged files on each run, so a failure can be repeated. Up
    // to four bytes are changed in a fresh copy of the good index, and the damage does not add up
    // over the rounds.
    std::mt19937 rng(7);
    for (int k = 0; k < 300; ++k) {
        auto bad = good;
        for (int i = 0; i < 4; ++i)
            bad[rng() % bad.size()] = uint8_t(rng());
        {
            std::ofstream f(fx.g.data_dir + "BAD.IDX", std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        }
        TDataSetNode node;
        node.file_name = "BAD.IDX";
        // A refusal is as good a result as a load; the test demands neither.
        if (!load_dataset_body(fx.g, node, false)) continue;
        for (uint32_t c : body_channels(node))
            (void)channel_spans(node, c);
        (void)mark_spans(node, false);
        (void)mark_spans(node, true);
        // The golden index names two sources, so most of these numbers lie beyond its table. The
        // results are thrown away, because what counts is that the calls stay within the body,
        // which a memory checker shows best.
        for (int s = 0; s < 64; ++s)
            (void)source_path(node, s);
    }
}

} // namespace

namespace {

TEST(DataSetRead, RunOutsideTheIndexStopsTheReading) {
    TIndexFixture fx;
    const std::string p = fx.put("s.msd", {wave(kH11, 5), wave(kH11 + 5, 5)});
    ASSERT_TRUE(build_dataset(fx.g, "R.IDX", {p}));
    TDataSetNode& node = *fx.g.active_datasets[0];
    // The channel's only hour entry claims a run far past the file's end.
    const uint32_t entry =
        load_index_channel(node.body.data()).first_entry - body_file_offset(node);
    // The run size is changed in memory only and the file on disk stays good, so the problem is
    // met at the moment the run is read.
    put_le32(node.body.data() + entry + 12, 1u << 30);
    TDataSelection sel;
    auto row = std::make_unique<TStreamRow>();
    row->channel = "BHZ";
    row->location = "00";
    row->index_channel = 0;
    TDayBlock day;
    day.date = {2024, 3, 7};
    day.hours[11].selected = 1;
    row->days.push_back(day);
    auto tr = std::make_unique<TTrace>();
    tr->row = row.get();
    tr->first_hour = 11;
    tr->hour_count = 1;
    sel.current_trace = tr.get();
    sel.traces.push_back(std::move(tr));
    sel.rows.push_back(std::move(row));
    fx.g.selection = &sel;
    fx.log.clear();
    read_waveform_data(fx.g);
    // The read reports the DataSet once and stops. With no samples gathered, the trace is reported
    // as empty and taken out of the selection.
    EXPECT_EQ(fx.log,
              (Lines{"Decompressing 00-BHZ", "Cannot read DataSet R.IDX", "No data points found"}));
    EXPECT_TRUE(sel.traces.empty());
}

} // namespace

namespace {

TEST(FileSearch, ListOrdersAndLines) {
    TIndexFixture fx;
    Record other = wave(kH11, 5);
    // ALPHA sorts before STA1, which puts a.msd first by station as well as by name.
    std::memcpy(other.data() + 8, "ALPHA", 5);
    fx.put("src/c.msd", {wave(kH11, 5)});
    fx.put("src/a.msd", {other});
    fx.put("src/b.msd", {wave(kH11, 5)});
    fx.g.search_paths = {{fx.dir.str() + "src", true}};
    scan_search_paths(fx.g); // a, b, c
    // After the scan b.msd has a later date than a.msd, and c.msd has none at all. By date the
    // newest comes first and a file without a date is left out, which gives "ba". A file that is
    // not shown has list line -1.
    fx.g.files[1].age = dos_date_time(1709900000);
    fx.g.files[2].age = 0;
    auto names = [&](const std::vector<int>& shown) {
        std::string s;
        for (int k : shown)
            s += fs::path(fx.g.files[size_t(k)].path).stem().string();
        return s;
    };
    EXPECT_EQ(names(list_source_files(fx.g, TFileOrder::Station)), "abc");
    EXPECT_EQ(names(list_source_files(fx.g, TFileOrder::FileName)), "abc");
    EXPECT_EQ(names(list_source_files(fx.g, TFileOrder::Modified)), "ba");
    EXPECT_EQ(fx.g.files[2].list_line, -1);

    TFileNode n;
    // 6 + 43 + 17 + 10 + 4 characters make a path of 80, longer than the 62-column path field. It
    // is cut from the front at a slash and marked with three dots, which leaves 34 characters to
    // be padded.
    n.path = "/data/" + std::string(43, 'x') + "/archive/station/" + std::string(10, 'y') + ".msd";
    ASSERT_EQ(n.path.size(), 80u);
    n.network = "XX";
    n.station = "STA1";
    n.exponent = 12;
    // 24576 blocks of 64 bytes are 1.5 megabytes, shown as 1.5. Exponent 12 means records of 4096
    // bytes and is shown as 4K.
    n.blocks = 16384 * 3 / 2;
    n.age = dos_date_time(1709805600); // 2024-03-07 10:00 UTC
    const std::string line = format_file_line(n, 2);
    EXPECT_EQ(line, std::string("...") + "/archive/station/yyyyyyyyyy.msd" +
                        std::string(62 - 34, ' ') + "XX-STA1  2024-03-07 10:00    1.5 4K  2");
    n.exponent = 9;
    // From column 94 on come the record length and the count. Exponent 9, 512 bytes, is shown as
    // the single digit 5.
    EXPECT_EQ(format_file_line(n, 0).substr(94), "  5  0");
}

TEST(FileSearch, IndexAllTakesStationsTogether) {
    TIndexFixture fx;
    for (int k = 0; k < 130; ++k) {
        char name[32];
        // The zero-padded number makes the order of names equal to the order of numbers, so the
        // first file of each group can be predicted.
        std::snprintf(name, sizeof name, "src/F%03d.MSD", k);
        fx.put(name, {wave(kH11 + k, 1)});
    }
    Record other = wave(kH11, 5);
    // The blank fills the five-byte station field and overwrites the last character of the old
    // code.
    std::memcpy(other.data() + 8, "ZETA ", 5);
    fx.put("src/Z.MSD", {other});
    fx.g.search_paths = {{fx.dir.str() + "src", true}};
    scan_search_paths(fx.g);
    const auto shown = list_source_files(fx.g, TFileOrder::Station);
    // One index holds at most 64 sources, so 130 files of one station are split into 64, 64 and 2,
    // and the other station gets an index of its own. That makes four.
    EXPECT_EQ(index_all(fx.g, shown, true, "auto"), 4);
    std::vector<std::pair<std::string, uint32_t>> built;
    for (auto& node : fx.g.dataset_list) {
        ASSERT_TRUE(load_dataset_body(fx.g, node, false));
        built.push_back({node.file_name, le32(node.header.data() + hdr::source_count)});
    }
    // Sorted by name, so the comparison does not depend on the order of the list. Groups of
    // several files carry a number behind the name of their first file, here F000, F064 and F128,
    // while the single Z.MSD keeps its plain name.
    std::sort(built.begin(), built.end());
    EXPECT_EQ(built, (std::vector<std::pair<std::string, uint32_t>>{
                         {"F000.MSD_1", 64}, {"F064.MSD_1", 64}, {"F128.MSD_1", 2}, {"Z.MSD", 1}}));
}

} // namespace

namespace {

// Bit 0 of a waveform channel's flags comes from the reserved byte of a
// blockette 1001 only where one follows the blockette 1000; the same byte in
// another record layout says nothing.
TEST(DataSetBuild, EventStreamFlagOnlyFromABlockette1001) {
    struct {
        const char* name;
        bool b1001;
        uint16_t blockette_at_56; // 0: leave as built
        uint8_t flags;
    } cases[] = {
        {"1001 after 1000", true, 0, kChannelWaveform | kChannelEventStream},
        {"1000 alone", false, 0, kChannelWaveform},
        {"another blockette after 1000", true, 100, kChannelWaveform},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIndexFixture fx;
        TCraft cr;
        cr.start = kH11;
        cr.b1001 = c.b1001;
        Record r = craft_record(cr, ramp(0, 5));
        // Only the type number of the second blockette is overwritten. The chain and the bytes
        // behind it stay as they were, so the build has to look at the type.
        if (c.blockette_at_56) put_be16(r.data() + 56, c.blockette_at_56);
        // Byte 62 is the reserved byte of a blockette 1001 at byte 56. Its top bit is set in each
        // of the three layouts, so a difference in the flags can come only from the layout.
        r[62] = 0x80;
        ASSERT_TRUE(build_dataset(fx.g, "F.IDX", {fx.put("f.msd", {r})}));
        ASSERT_EQ(fx.g.active_datasets.size(), 1u);
        const TDataSetNode& n = *fx.g.active_datasets[0];
        const auto channels = body_channels(n);
        ASSERT_EQ(channels.size(), 1u);
        EXPECT_EQ(load_index_channel(n.body.data() + channels[0]).flags, c.flags);
    }
}

} // namespace

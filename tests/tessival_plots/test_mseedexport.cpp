/*
 * Checks how exported records get their file name and how they reach the disk. For names, the
 * traces are first merged into one naming summary, which a template and the current time then turn
 * into text; the merge also tells whether several stations are involved. For files, the tests go
 * through open, record writes and close in that order, and close gives the verdict on the whole
 * export. Each file test works in its own temporary folder, so counting the folder's entries at
 * the end shows whether anything was left over.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "tessival/plots/mseedexport.h"

using namespace tess;
namespace fs = std::filesystem;

namespace {

TExportTrace trace(const std::string& loc, const std::string& chan, const std::string& station,
                   const std::string& network, int y, int m, int d, int hour) {
    TExportTrace t;
    t.location = loc, t.channel = chan, t.station = station, t.network = network;
    // Year 0 stands for a trace without a first day; one case below mixes such a trace with dated
    // ones.
    t.has_first_day = y != 0;
    t.first_date.year = uint16_t(y), t.first_date.month = uint8_t(m), t.first_date.day = uint8_t(d);
    t.first_hour = hour;
    return t;
}

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct TempDir {
    fs::path path;
    TempDir() {
        char t[] = "/tmp/exportXXXXXX";
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        path = ::mkdtemp(t);
    }
    ~TempDir() { fs::remove_all(path); }
};

} // namespace

TEST(ExportName, FromTheTemplateAndTheTraces) {
    TCalendarFields now;
    now.year = 2026, now.month = 12, now.day = 18, now.hour = 7, now.minute = 5, now.second = 9;
    const std::string tmpl = "C*D*T_*S.*C";
    struct Case {
        const char* what;
        std::string pattern;
        std::vector<TExportTrace> traces;
        std::string name;
        bool several;
    };
    // Where merged traces differ, the name gets an x per position: BHZ and BHN give BHx, and ABC
    // with ABCDE gives ABCxx, as long as the longer one. Upper-case *D and *T come from the
    // earliest trace: of 2010-12-31 at 22 and at 4 and 2011-01-02 at 3, the result is 101231 and
    // 040000, and the undated trace has no say. Lower-case *d and *t come from now, *l pads "1" to
    // "1_", and a star at the very end adds nothing.
    const Case cases[] = {
        {"one trace, no location",
         tmpl,
         {trace("", "BHZ", "ABCD", "XX", 2010, 3, 5, 7)},
         "C100305070000_ABCD.BHZ",
         false},
        {"two channels of one station",
         "*L.*C",
         {trace("00", "BHZ", "ABCD", "XX", 2010, 3, 5, 7),
          trace("00", "BHN", "ABCD", "XX", 2010, 3, 5, 9)},
         "00.BHx",
         false},
        {"two stations",
         "*S*N",
         {trace("", "BHZ", "ABCD", "XX", 2010, 3, 5, 7),
          trace("", "BHZ", "ABCE", "XX", 2010, 3, 5, 7)},
         "ABCxXX",
         true},
        {"a longer station",
         "*S",
         {trace("", "BHZ", "ABC", "XX", 2010, 3, 5, 7),
          trace("", "BHZ", "ABCDE", "XX", 2010, 3, 5, 7)},
         "ABCxx",
         true},
        {"two networks",
         "*N",
         {trace("", "BHZ", "ABCD", "XX", 2010, 3, 5, 7),
          trace("", "BHZ", "ABCD", "XY", 2010, 3, 5, 7)},
         "Xx",
         true},
        {"the earliest date and its earliest hour",
         "*D*T",
         {trace("1", "LHZ", "S", "N", 2011, 1, 2, 3), trace("1", "LHZ", "S", "N", 2010, 12, 31, 22),
          trace("1", "LHZ", "S", "N", 2010, 12, 31, 4), trace("1", "LHZ", "S", "N", 0, 0, 0, 0)},
         "101231040000",
         false},
        {"one-character location, lower-case codes, now",
         "*l*c*d*t*",
         {trace("1", "LHZ", "S", "N", 2011, 1, 2, 3)},
         "1_LHZ261218070509",
         false},
        {"unknown codes give nothing",
         "a*Qb*",
         {trace("", "BHZ", "S", "N", 2011, 1, 2, 3)},
         "ab",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TExportNaming n = merge_export_traces(c.traces);
        EXPECT_EQ(expand_export_template(c.pattern, n, now), c.name);
        // Differing networks count as several stations even when the station code is the same;
        // differing channels do not.
        EXPECT_EQ(n.several_stations, c.several);
    }
}

// Expansion stops at the first template character met with 120 characters
// or more; a replacement begun at 119 may pass 120.
TEST(ExportName, StopsAtTheLimit) {
    const TExportNaming n = merge_export_traces({trace("", "BHZ", "ABCD", "XX", 2010, 3, 5, 7)});
    const TCalendarFields now;
    EXPECT_EQ(expand_export_template(std::string(130, 'a'), n, now), std::string(120, 'a'));
    // *S is met at 119 characters and is written whole, giving 123, so the b after it already ends
    // the expansion.
    EXPECT_EQ(expand_export_template(std::string(119, 'a') + "*Sbc", n, now),
              std::string(119, 'a') + "ABCD");
}

TEST(ExportFile, RecordsLandUnderTheNameOnlyWhenWhole) {
    TempDir dir;
    const fs::path name = dir.path / "C100305070000_ABCD.BHZ";
    const std::vector<uint8_t> a(512, 'a'), b(512, 'b');

    // A file being read keeps what the reader sees while it is overwritten.
    std::ofstream(name) << "old contents";
    // Opened before the export, this stream must still deliver the old bytes after the close,
    // which would fail if the existing file were rewritten in place.
    std::ifstream reader(name, std::ios::binary);
    TExportFile f;
    ASSERT_TRUE(f.open(name.string()));
    f.write_record(a.data(), a.size());
    f.write_record(b.data(), b.size());
    EXPECT_EQ(read_all(name), "old contents"); // untouched until the close
    ASSERT_TRUE(f.close());
    EXPECT_EQ(read_all(name), std::string(512, 'a') + std::string(512, 'b'));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old contents");
    // A single entry means no working file remains beside the finished one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// A write the file system refuses (here: past the file size limit) or a
// name that cannot take the file fails the export and leaves nothing behind.
TEST(ExportFile, FailuresLeaveNoFile) {
    TempDir dir;
    const std::vector<uint8_t> rec(512, 'r');
    {
        SCOPED_TRACE("a refused write");
        const fs::path name = dir.path / "big.mseed";
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        // Room for two of the four 512-byte records. Only the soft limit is lowered, so the old
        // value can be put back afterwards.
        small.rlim_cur = 1024;
        // By default SIGXFSZ ends the process; when it is ignored, the write past the limit
        // returns an error instead.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        TExportFile f;
        // Results are kept and checked only after the limit and the handler are restored, since a
        // failing ASSERT here would return with the limit still in force for the rest of the run.
        const bool opened = f.open(name.string());
        for (int i = 0; i < 4; ++i)
            f.write_record(rec.data(), rec.size());
        const bool closed = f.close();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_TRUE(opened);
        EXPECT_FALSE(closed);
        EXPECT_FALSE(fs::exists(name));
    }
    {
        SCOPED_TRACE("a name that is a folder");
        const fs::path name = dir.path / "folder";
        fs::create_directory(name);
        fs::create_directory(name / "inside"); // a folder with contents is never replaced
        TExportFile f;
        // Opening succeeds although the name is taken by a folder; the conflict shows only at the
        // close.
        ASSERT_TRUE(f.open(name.string()));
        f.write_record(rec.data(), rec.size());
        EXPECT_FALSE(f.close());
        EXPECT_TRUE(fs::is_directory(name / "inside"));
    }
    {
        SCOPED_TRACE("a folder that does not exist");
        TExportFile f;
        EXPECT_FALSE(f.open((dir.path / "missing" / "x.mseed").string()));
    }
    // The one entry left is the folder made above.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

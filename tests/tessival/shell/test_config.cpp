// The station database, the IIR filter file and the ASL specifications as
// an operator may leave them, well formed or not; and the scanners.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessival/data/config.h"

using namespace tess;

namespace {

// Feeds small texts in the layouts of the operator's files to the parsers and compares the entries
// they return, and for the station and IIR files the logged lines, with tables of expected values.
// Log collects lines through the sink it hands out, and must outlive that sink because the sink
// keeps a pointer to it. The section and filter helpers build well-formed IIR text, so a case
// spells out just the part it varies. One test goes to disk, in a temporary directory that it
// clears before and after.
struct Log {
    std::vector<std::string> lines;
    TLogSink sink() {
        return [this](const std::string& l) { lines.push_back(l); };
    }
};

// One second-order section in the file's layout.
std::string section(const std::string& order_line, const std::string& c1, const std::string& c2) {
    // The two label lines take any text: other cases write "label" or "b" and "a" in their place
    // and parse the same.
    return order_line + "\n  feed forward\n" + c1 + "\n  feedback\n" + c2 + "\n";
}

// The parser takes the name from word 1, the section count from word 3 and the description from
// word 4 on. With sections = 0 only the header line is written, which is how the "no sections"
// case is made.
std::string filter(const std::string& name, int sections, const std::string& rate_text) {
    std::string s = name + " x " + std::to_string(sections) + " band pass 1 to 10 Hz\n";
    // Order 2 needs order + 1 = 3 values in each of the two coefficient groups.
    for (int k = 0; k < sections; ++k)
        s += section("2 " + rate_text, "0.5 0 -0.5", "1 1.2 -0.4");
    return s;
}

} // namespace

TEST(StationDatabase, LinesAsTheOperatorWritesThem) {
    // Names come back in upper case, and empty fields are skipped instead of counted: ",34.9"
    // yields the name "34.9" with no coordinates, and "X,,34.9,-106" still puts 34.9 in the
    // latitude. Numbers that are absent read as 0.
    const auto list = parse_station_database("anmo, 34.946, -106.457, 1850\r\n"
                                             ",34.9\n"
                                             "X,,34.9,-106\n"
                                             "\n"
                                             "AFTER,1,2,3\n");
    ASSERT_EQ(list.size(), 3u) << "an empty line ends the reading";
    struct Row {
        const char* name;
        double lat, lon, third;
    } rows[] = {{"ANMO", 34.946, -106.457, 1850}, {"34.9", 0, 0, 0}, {"X", 34.9, -106, 0}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(list[k].name, rows[k].name);
        EXPECT_DOUBLE_EQ(list[k].latitude, rows[k].lat) << rows[k].name;
        EXPECT_DOUBLE_EQ(list[k].longitude, rows[k].lon) << rows[k].name;
        EXPECT_DOUBLE_EQ(list[k].third, rows[k].third) << rows[k].name;
    }
}

TEST(StationDatabase, LookupTakesTheFirstOfAName) {
    const auto list = parse_station_database("A,1,2\nB,3,4\nA,5,6\n");
    // An assertion that ends the test, since the next line dereferences the result.
    ASSERT_NE(find_station_place(list, "A"), nullptr);
    EXPECT_EQ(find_station_place(list, "A")->latitude, 1);
    EXPECT_EQ(find_station_place(list, "C"), nullptr);
}

TEST(StationDatabase, LoaderLogsTheCountAndTakesAMissingFileAsEmpty) {
    const auto dir = std::filesystem::temp_directory_path() / "tess_stationdb_test";
    // The directory name is fixed, so leftovers of an interrupted run must go first; an old
    // database file would spoil the missing-file step.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Log log;
    EXPECT_TRUE(load_station_database(dir.string(), log.sink()).empty());
    EXPECT_TRUE(log.lines.empty());
    std::ofstream(dir / "station-database.csv") << "anmo,1,2,3\nkbs,4,5,6\n";
    EXPECT_EQ(load_station_database(dir.string(), log.sink()).size(), 2u);
    // The same log served both loads, so this also shows that the missing file added no line.
    EXPECT_EQ(log.lines, std::vector<std::string>{"2 station coordinates read"});
    std::filesystem::remove_all(dir);
}

TEST(IirFile, FiltersAndErrors) {
    // An error anywhere empties the whole list, even when an earlier filter was already logged as
    // loaded, as in "LP1 then lp1". A missing or zero rate is no such error: it is logged and the
    // filter is still offered.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names; // the filters offered
        std::vector<std::string> log;
    } cases[] = {
        {"two good filters",
         "2\n" + filter("bp1", 2, "RATE=100") + filter("LP1", 1, "rate=40Hz"),
         {"BP1", "LP1"},
         {"BP1 loaded with 2 section(s).", "LP1 loaded with 1 section(s)."}},
        {"five sections",
         "1\n" + filter("BIG", 5, "RATE=1"),
         {},
         {"ILLEGAL OR DUPLICATE IIR FILTER: BIG"}},
        {"no sections",
         "1\n" + filter("NONE", 0, "RATE=1"),
         {},
         {"ILLEGAL OR DUPLICATE IIR FILTER: NONE"}},
        {"LP1 then lp1",
         "2\n" + filter("LP1", 1, "RATE=1") + filter("lp1", 1, "RATE=1"),
         {},
         {"LP1 loaded with 1 section(s).", "ILLEGAL OR DUPLICATE IIR FILTER: LP1"}},
        {"section count not an integer",
         "1\nF x 1.5 desc\n" + section("2 RATE=1", "1 2 3", "0 1 2"),
         {},
         {"ILLEGAL OR DUPLICATE IIR FILTER: F"}},
        {"order above 8", "1\nF x 1 desc\n9 RATE=1\n", {}, {"ILLEGAL OR DUPLICATE IIR FILTER: F"}},
        {"no rate",
         "1\n" + filter("NR", 1, "no rate here"),
         {"NR"},
         {"No rate specified for filter NR", "NR loaded with 1 section(s)."}},
        {"rate 0",
         "1\n" + filter("Z", 1, "RATE=0"),
         {"Z"},
         {"No rate specified for filter Z", "Z loaded with 1 section(s)."}},
        {"no count", "filters\n", {}, {"IIR FILTER FILE FOUND, BUT INCORRECT FORMAT"}},
        {"fewer filters than counted",
         "2\n" + filter("A", 1, "RATE=1"),
         {},
         {"A loaded with 1 section(s).", "ERROR READING COEFFICIENT FILE."}},
        {"coefficients cut short",
         "1\nC x 1 desc\n2 RATE=1\nlabel\n1 2\n",
         {},
         {"ERROR READING COEFFICIENT FILE."}},
        {"a coefficient not a number",
         "1\nC x 1 desc\n2 RATE=1\nlabel\n1 x 3\nlabel\n1 2 3\n",
         {},
         {"ERROR READING COEFFICIENT FILE."}},
    };
    for (const Case& c : cases) {
        Log log;
        const auto list = parse_iir_filters(c.text, log.sink());
        std::vector<std::string> names;
        for (const TIirFilter& f : list)
            names.push_back(f.name);
        // Comparing whole vectors checks the order and the number of entries too, so an extra log
        // line fails the case.
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(log.lines, c.log) << c.what;
    }
}

TEST(IirFile, RateCodes) {
    // A rate below 1 becomes the negated period: 0.1 gives -10 and 0.5 gives -2, while 0.8, whose
    // period is 1.25, gives 1. Reading stops at the first letter, so "40Hz" gives 40 and "9e99"
    // gives 9, not an exponent. "1.2.3" is no number and gives 0, the code for no rate.
    struct Case {
        const char* rate_text;
        int32_t code;
    } cases[] = {{"RATE=0.1", -10},   {"RATE=40", 40}, {"rate=40Hz", 40}, {"RATE=0.8", 1},
                 {"RATE=0.5", -2},    {"RATE=0", 0},   {"RATE=", 0},      {"RATE=1.2.3", 0},
                 {"x RATE=20 y", 20}, {"RATE=9e99", 9}};
    for (const Case& c : cases) {
        Log log;
        const auto list = parse_iir_filters("1\n" + filter("R", 1, c.rate_text), log.sink());
        // Even a rate code of 0 leaves the filter in the list, so one entry is due in each case.
        ASSERT_EQ(list.size(), 1u) << c.rate_text;
        EXPECT_EQ(list[0].rate_code, c.code) << c.rate_text;
    }
}

TEST(IirFile, SectionsKeepTheirCoefficientsAndSigns) {
    // The feed-forward values span two lines; only the first section's rate counts.
    const std::string text = "1\nBP1 x 2 Band pass 1-10\n"
                             "2 RATE=100\nb\n0.1 0.0\n-0.1\na\n1.5 -0.7 0.25\n"
                             "1 RATE=5\nb\n2 3\na\n0 -0.5\n";
    Log log;
    const auto list = parse_iir_filters(text, log.sink());
    ASSERT_EQ(list.size(), 1u);
    const TIirFilter& f = list[0];
    // The name is turned to upper case by the parser, but the description keeps its case.
    EXPECT_EQ(f.description, "Band pass 1-10");
    EXPECT_EQ(f.rate_code, 100);
    EXPECT_EQ(f.section_count, 2);
    EXPECT_EQ(f.sections[0].order, 2);
    // Compared without tolerance: the parsed text must give the very same double as the literal.
    EXPECT_EQ(f.sections[0].b[0], 0.1);
    EXPECT_EQ(f.sections[0].b[2], -0.1);
    EXPECT_EQ(f.sections[0].a[1], -0.7);
    EXPECT_EQ(f.sections[0].a[2], 0.25);
    // Order 1 means two values per group, so indices 0 and 1 are the ones filled here.
    EXPECT_EQ(f.sections[1].order, 1);
    EXPECT_EQ(f.sections[1].b[1], 3);
    EXPECT_EQ(f.sections[1].a[1], -0.5);
}

TEST(AslSpecs, EntriesOfTheSection) {
    // Keys outside [asl] are ignored, and so is LONGNAME inside it. Unlike in the station
    // database, an empty line does not end the reading: 1-LHZ after it is still found.
    const auto list = parse_asl_specifications("[general]\nBHZ=9/9/9\n"
                                               "[asl]\r\n"
                                               "00-BHZ=1.5E9/360/A\r\n"
                                               "BHZ=2e9/120/b\n"
                                               "LONGNAME=1/2/3\n"
                                               "\n"
                                               "1-LHZ=1234567890123456789/123456789/T\n"
                                               "[other]\nHHZ=1/1/1\n");
    // The part before the dash is the location, empty when there is no dash. Values are put in
    // upper case and cut to length: the sensitivity to 15 characters, the period to 7.
    struct Row {
        const char *location, *channel, *sensitivity, *period, *transfer;
    } rows[] = {{"00", "BHZ", "1.5E9", "360", "A"},
                {"", "BHZ", "2E9", "120", "B"},
                {"1", "LHZ", "123456789012345", "1234567", "T"}};
    ASSERT_EQ(list.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(list[k].location, rows[k].location);
        EXPECT_EQ(list[k].channel, rows[k].channel);
        EXPECT_EQ(list[k].sensitivity, rows[k].sensitivity);
        EXPECT_EQ(list[k].period, rows[k].period);
        EXPECT_EQ(list[k].transfer, rows[k].transfer);
    }
}

TEST(Scanners, Table) {
    // "on" is true but "ONE" is false, so the first letter alone does not decide. Empty text
    // counts as off.
    struct Flag {
        const char* text;
        bool on;
    } flags[] = {{"t", true}, {"on", true}, {"OFF", false}, {"", false},   {"yes", true},
                 {"j", true}, {"1", true},  {"0", false},   {"ONE", false}};
    for (const Flag& f : flags)
        EXPECT_EQ(is_on_flag(f.text), f.on) << f.text;

    // Words are numbered from 1, and leading or repeated blanks do not count as words. A number
    // past the last word gives empty text.
    const std::string words = "  a   bc  d";
    EXPECT_EQ(extract_word(words, 2), "bc");
    EXPECT_EQ(extract_word(words, 4), "");
    EXPECT_EQ(extract_word_upper(words, 2), "BC");
    EXPECT_EQ(text_after_words("LP1 x 2   low pass", 3), "low pass");
    EXPECT_EQ(text_after_words("LP1 x", 3), "");

    // The empty field between the two commas is not counted, which makes "c" the third field.
    EXPECT_EQ(csv_field("a, b,,c", 3), "C");
    EXPECT_EQ(csv_field("a", 2), "");

    // The whole text must be a finite number, otherwise the result is 0: "40Hz" fails here
    // although the rate scanner accepts it, and 1e999 overflows. A caller cannot tell such a 0
    // from a real one.
    struct Num {
        const char* text;
        double value;
    } nums[] = {{"1.5", 1.5}, {"-106", -106}, {"+2", 2},  {"", 0},
                {"40Hz", 0},  {"inf", 0},     {"nan", 0}, {"1e999", 0}};
    for (const Num& n : nums)
        EXPECT_EQ(text_to_float(n.text), n.value) << n.text;
}

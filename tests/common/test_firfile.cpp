// The `fir` file as Brannox and Mirva2 both read it.
#include "common/firfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/firtable.h"

namespace {

// One row of the table. The three first_ fields describe only the first definition taken, and the
// test leaves them unread when names is empty, so the zeros in such rows are fillers.
struct FirCase {
    const char* what;
    const char* text;
    // Under stop, a word that is not a number ends the reading with a problem line. Under as_zero
    // it counts as 0 and reading goes on. A filter count of "x" yields no definitions under either
    // rule, and only stop reports it.
    fir::BadNumber rule;
    std::vector<std::string> names;         // the definitions taken
    // These are the expanded values, mirrored and times the gain. For 4 points, gain 2.0 and 0.1
    // 0.15 listed, that is 0.2, 0.3 and then 0.3, 0.2.
    std::vector<double> first_coefficients; // of the first definition taken
    // Without a DELAY word the expected value is the middle of the filter, (points - 1) / 2: 4
    // points give 1.5 and 5 points give 2.
    double first_delay;
    int first_decimation;
    // Compared whole and in order, so a changed wording in the parser fails the row.
    std::vector<std::string> problems;
};

// Each text holds the number of definitions, then for each one a name line, the point count, the
// gain, the decimation with an optional DELAY, and the coefficients. Once a DELAY word is present
// all points are listed, even when its value cannot be read.
const FirCase kCases[] = {
    {"symmetric even: first half listed, mirrored, times the gain",
     "1\nMYLP a comment\n4\n2.0\n5\n0.1 0.15\n",
     fir::BadNumber::stop,
     {"MYLP"},
     {0.2, 0.3, 0.3, 0.2},
     1.5,
     5,
     {}},
    {"DELAY=3 lists every point",
     "1\nmylp\n4\n2.0\n5 DELAY=3\n0.1 0.15\n0.15 0.1\n",
     fir::BadNumber::stop,
     {"MYLP"},
     {0.2, 0.3, 0.3, 0.2},
     3,
     5,
     {}},
    {"delay in lower case after a blank",
     "1\nF\n2\n1\n2 delay 3.5\n1 2\n",
     fir::BadNumber::stop,
     {"F"},
     {1, 2},
     3.5,
     2,
     {}},
    {"a delay that is not a number is 0",
     "1\nF\n2\n1\n2 DELAY=x\n1 2\n",
     fir::BadNumber::stop,
     {"F"},
     {1, 2},
     0,
     2,
     {}},
    {"odd symmetric: the last listed value is the centre tap",
     "1\nODD\n5\n1\n1\n1 2 3\n",
     fir::BadNumber::stop,
     {"ODD"},
     {1, 2, 3, 2, 1},
     2,
     1,
     {}},
    {"CRLF line ends and values over several lines, rest of the last line skipped",
     "2\r\nA\r\n3\r\n1\r\n1 DELAY=1\r\n1\r\n2 3 ignored words\r\nB\r\n2\r\n1\r\n1\r\n7\r\n",
     fir::BadNumber::stop,
     {"A", "B"},
     {1, 2, 3},
     1,
     1,
     {}},
    {"names are cut to 31 characters",
     "1\nABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n2\n1\n1\n1\n",
     fir::BadNumber::stop,
     {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
     {1, 1},
     0.5,
     1,
     {}},
    {"count 0", "0\n", fir::BadNumber::stop, {}, {}, 0, 0, {}},
    {"a bad count reads nothing, reported by Brannox",
     "x\nA\n2\n1\n1\n1\n",
     fir::BadNumber::stop,
     {},
     {},
     0,
     0,
     {"'x' is not a valid integer value"}},
    {"a bad count reads nothing, silently for Mirva2",
     "x\nA\n2\n1\n1\n1\n",
     fir::BadNumber::as_zero,
     {},
     {},
     0,
     0,
     {}},
    {"a bad coefficient stops Brannox, the earlier filter kept",
     "2\nA\n2\n1\n1\n5\nB\n2\n1\n1\nq\nC\n2\n1\n1\n1\n",
     fir::BadNumber::stop,
     {"A"},
     {5, 5},
     0.5,
     1,
     {"'q' is not a valid floating point value"}},
    {"a bad coefficient is 0 for Mirva2, reading goes on",
     "2\nA\n2\n1\n1\n5\nB\n4\n1\n1\nq 2\n",
     fir::BadNumber::as_zero,
     {"A", "B"},
     {5, 5},
     0.5,
     1,
     {}},
    {"a bad point count stops Brannox",
     "1\nA\nmany\n1\n1\n1\n",
     fir::BadNumber::stop,
     {},
     {},
     0,
     0,
     {"'many' is not a valid integer value"}},
    {"a count above the definitions",
     "3\nA\n2\n1\n1\n1\n",
     fir::BadNumber::stop,
     {"A"},
     {1, 1},
     0.5,
     1,
     {"FIR file ends before its 3 filter definitions"}},
    {"a definition cut short is not taken",
     "1\nA\n4\n1\n1 DELAY=2\n1 2\n",
     fir::BadNumber::as_zero,
     {},
     {},
     0,
     0,
     {"FIR file ends inside the definition of A, not loaded"}},
};

TEST(FirFile, Cases) {
    for (const FirCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // Names and problems are checked for every row, ahead of the early continue, so rows that
        // take no filter are still tested.
        fir::FirFileContents r = fir::parse_fir_text(c.text, c.rule);
        std::vector<std::string> names;
        for (const auto& f : r.filters)
            names.push_back(f.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(r.problems, c.problems);
        // Brannox shows a conversion error in a box and the other lines in its log.
        const bool conversion =
            !c.problems.empty() && c.problems.back().find(" is not a valid ") != std::string::npos;
        // The expected flag is derived from the last problem line: "'q' is not a valid floating
        // point value" makes it true, while "FIR file ends before its 3 filter definitions" leaves
        // it false.
        EXPECT_EQ(r.bad_number, conversion);
        // front() on an empty vector is undefined, so rows without a filter stop here.
        if (r.filters.empty()) continue;
        const fir::FirDefinition& f = r.filters.front();
        // The loop below indexes both vectors by the same k, so a size mismatch has to end the
        // test before it.
        ASSERT_EQ(f.coefficients.size(), c.first_coefficients.size());
        // points counts the expanded filter, not the values listed in the file.
        EXPECT_EQ(f.points, int(c.first_coefficients.size()));
        for (size_t k = 0; k < f.coefficients.size(); ++k)
            EXPECT_DOUBLE_EQ(f.coefficients[k], c.first_coefficients[k]) << k;
        EXPECT_DOUBLE_EQ(f.delay, c.first_delay);
        EXPECT_EQ(f.decimation, c.first_decimation);
    }
}

// Writes a symmetric definition with gain 1, decimation 10 and no DELAY, so only the first half is
// listed: 201 values for 401 points, 200 for 400.
std::string big_definition(const char* name, int points) {
    std::string s = std::string(name) + "\n" + std::to_string(points) + "\n1\n10\n";
    for (int k = 0; k < (points + 1) / 2; ++k)
        s += "0.001 ";
    return s + "\n";
}

// The refused filter's 201 values still have to be consumed, or they would be taken for the next
// definition's name. The refusal also must not end the reading under the stop rule.
TEST(FirFile, OverFourHundredPointsIsRefusedAndTheNextDefinitionStillReads) {
    std::string text =
        "3\n" + big_definition("BIG", 401) + big_definition("FULL", 400) + "SMALL\n2\n1\n1\n0.5\n";
    fir::FirFileContents r = fir::parse_fir_text(text, fir::BadNumber::stop);
    ASSERT_EQ(r.filters.size(), 2u);
    EXPECT_EQ(r.filters[0].name, "FULL");
    EXPECT_EQ(r.filters[0].coefficients.size(), 400u);
    EXPECT_EQ(r.filters[1].name, "SMALL");
    EXPECT_EQ(r.problems,
              std::vector<std::string>{"FIR filter BIG has more than 400 points, not loaded"});
}

// A missing file is no problem line either: both lists come back empty, just as for a file whose
// count is 0.
TEST(FirFile, MissingFileGivesNothing) {
    fir::FirFileContents r = fir::read_fir_file("/nonexistent/dir/fir", fir::BadNumber::stop);
    EXPECT_TRUE(r.filters.empty());
    EXPECT_TRUE(r.problems.empty());
}

TEST(FirFile, ReadsAFileFromDisk) {
    std::string path = ::testing::TempDir() + "fir_test_file";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "1\nMYLP\n4\n2.0\n5\n0.1 0.15\n";
    fir::FirFileContents r = fir::read_fir_file(path, fir::BadNumber::stop);
    // Removed ahead of the assertions, since a failing ASSERT returns at once and would leave the
    // file behind.
    std::remove(path.c_str());
    ASSERT_EQ(r.filters.size(), 1u);
    // The last of the 4 points mirrors the first: 0.1 times the gain 2.0.
    EXPECT_DOUBLE_EQ(r.filters[0].coefficients[3], 0.2);
}

// Words are numbered from 1, a run of blanks separates like a single one, and a number past the
// last word gives an empty string.
TEST(FirFile, Words) {
    EXPECT_EQ(fir::get_word("  one two  three", 1), "one");
    EXPECT_EQ(fir::get_word("  one two  three", 3), "three");
    EXPECT_EQ(fir::get_word("  one two  three", 4), "");
    // Only the blank separates here: the tab stays inside the first word.
    EXPECT_EQ(fir::get_word_upper("a\tb c", 1), "A\tB");
    EXPECT_EQ(fir::get_word("", 1), "");
}

TEST(FirTable, BuiltInFiltersAreLowPassWithTheirNominalSums) {
    double dec10 = 0;
    // This table holds one half of a symmetric filter, so each value counts twice. The two tables
    // below are summed as they stand.
    for (double c : fir::kDEC10Coefficients)
        dec10 += 2 * c;
    double vlp = 0, ulp = 0;
    for (double c : fir::kVLP389Coefficients)
        vlp += c;
    for (double c : fir::kULP379Coefficients)
        ulp += c;
    EXPECT_NEAR(dec10, 1.00615, 1e-5);
    EXPECT_NEAR(vlp, 0.99120, 1e-5);
    EXPECT_NEAR(ulp, 0.98951, 1e-5);
    // Compares 194 pairs around the centre tap at index 194, from 0 with 388 to 193 with 195.
    for (int k = 0; k < 194; ++k)
        EXPECT_EQ(fir::kVLP389Coefficients[k], fir::kVLP389Coefficients[388 - k]);
}

} // namespace

// The log viewers' rules without windows: the library's log numbers and the
// cascade placement of secondary windows.
#include <gtest/gtest.h>

#include "tessival/data/logfind.h"
#include "tessival/data/logview.h"

using namespace tess;

namespace {

// Builds a set of log numbers for the tables below. The set has room for 0 to 103, so numbers
// beyond 99 can be tried; std::bitset throws for a number outside it.
std::bitset<104> numbers(std::initializer_list<int> list) {
    std::bitset<104> s;
    for (int n : list)
        s.set(size_t(n));
    return s;
}

// A result of 0 stands for no such file. The current number need not be in the set: from 50 in the
// set 1 and 99, the previous is 1 and the next is 99.
TEST(LogView, LogNumbersStepToTheNearestFileOfTheSet) {
    struct TCase {
        std::bitset<104> set;
        int current, newest, previous, next;
    };
    const std::vector<TCase> cases = {
        {numbers({3, 7}), 7, 7, 3, 0},
        {numbers({3, 7}), 3, 7, 0, 7},
        {numbers({1, 99}), 50, 99, 1, 99},
        {numbers({}), 0, 0, 0, 0},
        // Numbers beyond 99 are not log files.
        {numbers({100, 5}), 5, 5, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(newest_log_number(c.set), c.newest);
        EXPECT_EQ(previous_log_number(c.set, c.current), c.previous);
        EXPECT_EQ(next_log_number(c.set, c.current), c.next);
    }
}

// The offsets grow by 30, and the window goes to the monitor's corner plus the offsets; the form's
// own position is ignored. With x at 840 the next is 870, and 870 + 400 passes 1250, so x starts
// again at 30 while y still steps to 60. A form too large at 30, 30 is cut to 1250 - 30 = 1220 by
// 994 - 30 = 964.
TEST(LogView, CascadeStepsBy30AndStartsAgainAtTheEdge) {
    const TWindowRect monitor{0, 0, 1280, 1024}; // usable: 1250 x 994
    struct TCase {
        const char* name;
        TWindowRect monitor;
        int x, y; // offsets before
        TWindowRect form, placed;
        int after_x, after_y;
    };
    const std::vector<TCase> cases = {
        {"first window", monitor, 0, 0, {5, 5, 400, 300}, {30, 30, 400, 300}, 30, 30},
        {"second 30 right and below",
         monitor,
         30,
         30,
         {0, 0, 400, 300},
         {60, 60, 400, 300},
         60,
         60},
        {"past the right edge", monitor, 840, 30, {0, 0, 400, 300}, {30, 60, 400, 300}, 30, 60},
        {"past the bottom edge", monitor, 30, 680, {0, 0, 400, 300}, {60, 30, 400, 300}, 60, 30},
        {"too large shrinks", monitor, 0, 0, {0, 0, 1300, 1000}, {30, 30, 1220, 964}, 30, 30},
        {"second monitor",
         {1280, 100, 1024, 768},
         0,
         0,
         {0, 0, 400, 300},
         {1310, 130, 400, 300},
         30,
         30},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies, because cascade_window writes the new offsets back for the next window.
        int x = c.x, y = c.y;
        const TWindowRect r = cascade_window(x, y, c.monitor, c.form);
        EXPECT_EQ(r, c.placed) << r.x << "," << r.y << " " << r.width << "x" << r.height;
        EXPECT_EQ(x, c.after_x);
        EXPECT_EQ(y, c.after_y);
    }
}

// For a whole word the first occurrence must start the line or follow a blank, otherwise the line
// is given up. If it does but the word runs on, as in "X ABCD ABC", the search goes on to the next
// occurrence.
TEST(LogFind, TextCaseAndWholeWord) {
    struct TCase {
        const char* line;
        const char* text;
        bool match_case, whole_word, found;
    };
    const std::vector<TCase> cases = {
        {"ABC XABC", "ABC", false, true, true},
        // The first occurrence does not follow a blank: the line is left.
        {"XABC ABC", "ABC", false, true, false},
        {"X ABCD ABC", "ABC", false, true, true},
        {"X ABC", "abc", false, true, true},
        {"X ABCD", "ABC", false, true, false},
        {"xabc", "ABC", false, false, true},
        {"xabc", "ABC", true, false, false},
        {"xABC", "ABC", true, false, true},
        {"abc def", "ABC", true, true, false},
        {"anything", "", false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.text);
        EXPECT_EQ(line_has_text(c.line, c.text, {c.match_case, c.whole_word}), c.found);
    }
}

// A search begins on the line after the given position, so -1 includes the first line, and -1 as a
// result means nothing was found.
TEST(LogFind, SearchesStartAfterTheFindPositionAndPhrasesIgnoreCase) {
    TListCache c;
    for (const char* l : {"clock ABC locked", "gps abc", "nothing", "ABC again"})
        add_list_line(c, l);
    const std::vector<TSearchPhrase> phrases = {{"zzz", true}, {"Abc", true}, {"nothing", false}};
    // Find Next before any Find First starts at the second line.
    EXPECT_EQ(find_phrase_line(c, 0, phrases), 1);
    EXPECT_EQ(find_phrase_line(c, -1, phrases), 0);
    EXPECT_EQ(find_phrase_line(c, 1, phrases), 3);
    EXPECT_EQ(find_phrase_line(c, 3, phrases), -1);
    EXPECT_EQ(find_phrase_line(c, 99, phrases), -1);
    EXPECT_FALSE(line_has_phrase("nothing", phrases));
    EXPECT_EQ(find_phrase_line(c, -1, {}), -1);
    EXPECT_EQ(find_text_line(c, -1, "abc", {true, false}), 1);
    EXPECT_EQ(find_text_line(c, -1, "ABC", {false, true}), 0);
    EXPECT_EQ(find_text_line(c, 0, "ABC", {false, true}), 1);
    free_list_cache(c);
}

} // namespace

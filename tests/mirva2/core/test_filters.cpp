// The user's FIR filters as Mirva2 loads them for the library.
#include "tests/mirva2/core/mirva2_fixture.h"

#include "mirva2/core/filters.h"
#include "platform/msgbox.h"

namespace {

// The temporary stream is destroyed at the semicolon, so the text is flushed and the file closed
// before it is read. Each call replaces the previous file.
std::vector<lib610::TFirFilter> load(const ProgramDir& dir, const std::string& text) {
    std::ofstream(dir.file("fir")) << text;
    return load_fir_filters(dir.path());
}

} // namespace

TEST(FirFilters, NoFileOrNoneListedGivesAnEmptyList) {
    ProgramDir dir;
    platform::MessageCapture boxes;
    // This check must come first, while the directory has no fir file; the load() calls below
    // create one.
    EXPECT_TRUE(load_fir_filters(dir.path()).empty());
    EXPECT_TRUE(load(dir, "0\n").empty());
    EXPECT_TRUE(load(dir, "x\n").empty()); // a bad count reads none
    EXPECT_TRUE(boxes.texts().empty());
}

TEST(FirFilters, SymmetricDelayedAndBuiltinNames) {
    ProgramDir dir;
    platform::MessageCapture boxes;
    // An entry gives name, taps, gain, decimation with an optional DELAY, then coefficients.
    // Without DELAY the filter is symmetric: the listed first half is mirrored and multiplied by
    // the gain, so 1 2 3 with gain 2 gives 2 4 6 6 4 2, and the delay is (6 - 1) / 2 = 2.5. The
    // built-in name is dropped, so four entries load as three.
    const auto list = load(dir, "4\n"
                                "vlp389 built in\n6\n2.0\n1\n1 2 3\n"
                                "SYM6 six points\n6\n2.0\n3\n1 2 3\n"
                                "del4\n4\n1.0\n2 DELAY 3.5\n1 2 3 4\n"
                                "ODD5\n5\n1.0\n1\n1 2 3\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "SYM6");
    EXPECT_EQ(list[0].taps, 6);
    EXPECT_EQ(list[0].decimation, 3);
    EXPECT_DOUBLE_EQ(list[0].delay, 2.5);
    EXPECT_EQ(list[0].coefficients, (std::vector<double>{2, 4, 6, 6, 4, 2}));
    EXPECT_DOUBLE_EQ(list[0].gain, 2.0);
    EXPECT_EQ(list[1].name, "DEL4");
    EXPECT_EQ(list[1].decimation, 2);
    EXPECT_DOUBLE_EQ(list[1].delay, 3.5);
    EXPECT_EQ(list[1].coefficients, (std::vector<double>{1, 2, 3, 4}));
    // An odd symmetric filter keeps its centre tap.
    EXPECT_EQ(list[2].coefficients, (std::vector<double>{1, 2, 3, 2, 1}));
    EXPECT_DOUBLE_EQ(list[2].delay, 2.0);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST(FirFilters, NonNumbersReadAsZeroAndOversizeIsRefusedWithAMessage) {
    ProgramDir dir;
    platform::MessageCapture boxes;
    // BIG lists its 402 coefficients in full, and they must be consumed although the filter is
    // refused; otherwise reading Z would begin among them.
    std::string big = "3\nBIG\n402\n1.0\n1 DELAY 0\n";
    for (int i = 0; i < 402; ++i)
        big += "1 ";
    big += "\nZ\n2\n1.0\n1 DELAY x\n1 y\nLAST\n2\n1.0\n1\n7\n";
    const auto list = load(dir, big);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Z");
    EXPECT_DOUBLE_EQ(list[0].delay, 0);
    EXPECT_EQ(list[0].coefficients, (std::vector<double>{1, 0}));
    EXPECT_EQ(list[1].name, "LAST");
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_NE(boxes.texts()[0].find("BIG"), std::string::npos);
    EXPECT_NE(boxes.texts()[0].find("more than 400 points"), std::string::npos);
}

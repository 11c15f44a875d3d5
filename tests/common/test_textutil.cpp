// The shared text helpers, case by case: what each caller relied on when it
// kept its own copy.
#include "common/textutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The result must not depend on the locale: under a Latin-1 one, toupper could turn \xe9 into
// \xc9. The strings with an embedded NUL are built with an explicit length, as a plain literal
// would end at the NUL.
TEST(TextUtil, UpperChangesOnlyAsciiLetters) {
    struct TCase {
        std::string in, out;
    };
    const TCase cases[] = {
        {"", ""},
        {"abc", "ABC"},
        {"MiXeD 123", "MIXED 123"},
        {"already UPPER", "ALREADY UPPER"},
        {"a-z{|}`@[", "A-Z{|}`@["},                       // the neighbours of the letters stay
        {std::string("x\0y", 3), std::string("X\0Y", 3)}, // embedded NUL kept
        {"\xe9t\xe9", "\xe9T\xe9"},                       // bytes above 127 are not letters
        {"station.ini", "STATION.INI"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(textutil::upper(c.in), c.out) << c.in;
}

// The cases also pin down what each character set leaves alone: kBlanks keeps tabs, kBlanksTabs
// keeps a carriage return, and kWhiteSpace keeps a line feed. Characters inside the text stay in
// every case, and a text of blanks alone becomes empty.
TEST(TextUtil, TrimStripsOnlyTheGivenCharactersAtBothEnds) {
    struct TCase {
        std::string in;
        std::string_view chars;
        std::string out;
    };
    const TCase cases[] = {
        {"", textutil::kBlanks, ""},
        {"   ", textutil::kBlanks, ""},
        {"  a b  ", textutil::kBlanks, "a b"},
        {"\ta\t", textutil::kBlanks, "\ta\t"},
        {" \ta b\t ", textutil::kBlanksTabs, "a b"},
        {" a\r", textutil::kBlanksTabs, "a\r"},
        {"\r key = v \t\r", textutil::kLineBlanks, "key = v"},
        {"\f\v x \r\t", textutil::kWhiteSpace, "x"},
        {"\nx\n", textutil::kWhiteSpace, "\nx\n"},
        {"x", textutil::kBlanks, "x"},
        {" x", textutil::kBlanks, "x"},
        {"x ", textutil::kBlanks, "x"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(textutil::trim(c.in, c.chars), c.out) << "[" << c.in << "]";
        // The view form must agree with the copying one on the same table. Its result is compared
        // while c.in is still alive, which a view into that string needs.
        EXPECT_EQ(textutil::trim_view(c.in, c.chars), c.out) << "[" << c.in << "]";
    }
    EXPECT_EQ(textutil::trim("  x  "), "x"); // blanks by default
}

// Bytes have to be compared as unsigned. Where char is signed, \xa0 is -96 and would be stripped
// as if it lay below the blank.
TEST(TextUtil, TrimControlsStripsEveryByteUpToTheBlank) {
    struct TCase {
        std::string in, out;
    };
    const TCase cases[] = {
        {"", ""},
        {" \t\r\n x y \x01\x1f", "x y"},
        {std::string("\0\0z\0", 4), "z"},
        {"!x~", "!x~"}, // the first and last printable characters stay
        {"\x7f"
         "a\x7f",
         "\x7f"
         "a\x7f"}, // DEL is above the blank
        {"\xa0"
         "a",
         "\xa0"
         "a"}, // as are bytes above 127
    };
    for (const TCase& c : cases)
        EXPECT_EQ(textutil::trim_controls(c.in), c.out);
}

// Short values are padded with zeros on the left: 0xABCDEF gives 00ABCDEF.
TEST(TextUtil, Hex8IsEightUpperCaseDigits) {
    struct TCase {
        uint32_t v;
        const char* text;
    };
    const TCase cases[] = {
        {0, "00000000"},          {1, "00000001"},          {0xABCDEF, "00ABCDEF"},
        {0xDEADBEEF, "DEADBEEF"}, {0xFFFFFFFF, "FFFFFFFF"}, {0x10000000, "10000000"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(textutil::hex8(c.v), c.text);
}

// The limit counts digits after the sign, leading zeros included: with 9, "+000000001" is accepted
// although it has ten characters, and "1000000000" is refused. Any 18 digits fit in an int64_t,
// whose maximum has 19, so this limit also rules out overflow.
TEST(TextUtil, ParseIntegerTakesASignAndAtMostSoManyDigits) {
    struct TCase {
        std::string in;
        size_t max_digits;
        bool ok;
        int64_t v;
    };
    const TCase cases[] = {
        {"0", 18, true, 0},
        {"42", 18, true, 42},
        {"+42", 18, true, 42},
        {"-42", 18, true, -42},
        {"-0", 18, true, 0},
        {"007", 18, true, 7},
        {"999999999999999999", 18, true, 999999999999999999},
        {"-999999999999999999", 18, true, -999999999999999999},
        {"1000000000000000000", 18, false, 0}, // 19 digits
        {"0000000000000000001", 18, false, 0}, // 19 characters, even as zeros
        {"", 18, false, 0},
        {"+", 18, false, 0},
        {"-", 18, false, 0},
        {"--1", 18, false, 0},
        {"+-1", 18, false, 0},
        {" 1", 18, false, 0}, // blanks are the caller's to trim
        {"1 ", 18, false, 0},
        {"12a", 18, false, 0},
        {"0x1F", 18, false, 0}, // decimal only
        {"1e3", 18, false, 0},
        {"1.5", 18, false, 0},
        {"999999999", 9, true, 999999999},
        {"-999999999", 9, true, -999999999},
        {"1000000000", 9, false, 0},
        {"+000000001", 9, true, 1},
    };
    for (const TCase& c : cases) {
        // A marker value: a refused text must leave the caller's variable as it was, so 12345 is
        // expected back after each failure.
        int64_t v = 12345;
        EXPECT_EQ(textutil::parse_integer(c.in, v, c.max_digits), c.ok) << "[" << c.in << "]";
        EXPECT_EQ(v, c.ok ? c.v : 12345) << "[" << c.in << "]";
    }
}

// Here the size of the number decides, not its length: 26 characters that amount to 1 pass, while
// 16 digits one above the limit do not. The limit applies to both signs, so -kMax is still
// accepted.
TEST(TextUtil, ParseIntegerAtMostBoundsTheValueNotTheDigits) {
    constexpr int64_t kMax = 999999999999999; // 15 nines
    struct TCase {
        std::string in;
        bool ok;
        int64_t v;
    };
    const TCase cases[] = {
        {"0", true, 0},
        {"-17", true, -17},
        {"+17", true, 17},
        {"999999999999999", true, kMax},
        {"-999999999999999", true, -kMax},
        {"1000000000000000", false, 0},
        {"00000000000000000000000001", true, 1},  // leading zeros are free
        {"99999999999999999999999999", false, 0}, // far beyond, without overflow
        {"", false, 0},
        {"-", false, 0},
        {"1 ", false, 0},
        {"x1", false, 0},
    };
    for (const TCase& c : cases) {
        int64_t v = 12345;
        EXPECT_EQ(textutil::parse_integer_at_most(c.in, kMax, v), c.ok) << "[" << c.in << "]";
        EXPECT_EQ(v, c.ok ? c.v : 12345) << "[" << c.in << "]";
    }
    // The full range of the type, without overflow at its edge.
    int64_t v = 0;
    // The bound is the largest int64_t, so the next number up cannot be held in the type at all.
    // It has to be refused before the last digit is added, since the sum would overflow.
    EXPECT_TRUE(textutil::parse_integer_at_most("9223372036854775807", INT64_MAX, v));
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_FALSE(textutil::parse_integer_at_most("9223372036854775808", INT64_MAX, v));
}

} // namespace

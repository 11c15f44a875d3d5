// Names of the archive's files: how they are built, parsed and recognised,
// including numbers that outgrow their width and locations made of digits.
#include <gtest/gtest.h>

#include "mirva2/archive/archformat.h"

using namespace mirva2;

TEST(ArchiveNames, BuiltAsTheFilesAreNamed) {
    struct Case {
        std::string location, channel;
        std::string prefix;
        uint32_t number;
        std::string stream, file, display;
    };
    // An empty location is padded to "__" and "1" to "1_", while a two-letter channel stays
    // unpadded. The number takes at least four digits: prefix DI, number 12 and stream "1_.LHZ"
    // give DI0012 followed by 1_.LHZ.
    const Case cases[] = {
        {"", "BHZ", "DT", 1, "__.BHZ", "DT0001__.BHZ", "BHZ"},
        {"1", "LHZ", "DI", 12, "1_.LHZ", "DI00121_.LHZ", "1-LHZ"},
        {"00", "HHZ", "EI", 9999, "00.HHZ", "EI999900.HHZ", "00-HHZ"},
        {"10", "FHZ", "DT", 10000, "10.FHZ", "DT1000010.FHZ", "10-FHZ"},
        {"", "LOG", "MI", 1, "__.LOG", "MI0001__.LOG", "LOG"},
        {"", "AC", "CI", 3, "__.AC", "CI0003__.AC", "AC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_stream_name(c.location, c.channel), c.stream);
        EXPECT_EQ(build_archive_file_name(c.prefix, c.number, c.stream), c.file);
        // The display text drops the padding, and the dash appears only when there is a location.
        EXPECT_EQ(stream_display_text(c.location, c.channel), c.display);
        // Parsing must undo building even when number and location are both digits: in
        // DT1000010.FHZ the two characters before the dot are the location, which leaves 10000 as
        // the number.
        auto p = parse_archive_file_name(c.file);
        ASSERT_TRUE(p) << c.file;
        EXPECT_EQ(p->prefix, c.prefix);
        EXPECT_EQ(p->number, c.number) << c.file;
        EXPECT_EQ(p->stream, c.stream);
    }
}

TEST(ArchiveNames, EmptyFilesKeepSixDigitsAndGrowBeyond) {
    EXPECT_EQ(empty_file_name(1), "EF000001");
    EXPECT_EQ(empty_file_name(999999), "EF999999");
    // Six digits are a minimum width, so the number after 999999 takes a seventh digit instead of
    // wrapping or being cut.
    EXPECT_EQ(empty_file_name(1000000), "EF1000000");
    EXPECT_EQ(parse_file_number("EF000042"), 42u);
    EXPECT_EQ(parse_file_number("EF1000000"), 1000000u);
    // A name without digits gives 0.
    EXPECT_EQ(parse_file_number("EF"), 0u);
    EXPECT_TRUE(is_empty_file_name("EF000001"));
    EXPECT_TRUE(is_empty_file_name("EF12345678"));
    // Too few digits, anything after the digits, lower case and a bare prefix each disqualify a
    // name.
    for (const char* other : {"EF00001", "EF000001.", "EF000001.txt", "ef000001", "EF00000A", "EF"})
        EXPECT_FALSE(is_empty_file_name(other)) << other;
}

TEST(ArchiveNames, OnlyTheArchivesOwnNamesAreRecognised) {
    struct Case {
        const char* name;
        bool data, index;
    };
    // DT000100.BHZ counts as data because its digits split into number 0001 and location 00. MI is
    // accepted with number 1 but refused with 2.
    const Case cases[] = {
        {"EF000001", true, false},          {"DT0001__.BHZ", true, false},
        {"DT000100.BHZ", true, false},      {"DI0001__.BHZ", false, true},
        {"EI0001__.BHZ", false, true},      {"CI0001__.BHZ", false, true},
        {"MI0001__.BHZ", false, true},      {"ovtcont.bin", false, true},
        {"station.ini", false, false},      {"DEMO.cn", false, false},
        {"DT0001__.BHZ.bak", false, false}, {"DT01__.BHZ", false, false},
        {"DTxxxx__.BHZ", false, false},     {"MI0002__.BHZ", false, false},
        {"DT0001../.BH", false, false},     {"notes.txt", false, false},
    };
    // Both questions are put to every name, so a data file must also be refused as an index file
    // and the reverse.
    for (const Case& c : cases) {
        EXPECT_EQ(is_data_directory_file(c.name), c.data) << c.name;
        EXPECT_EQ(is_index_directory_file(c.name), c.index) << c.name;
    }
}

TEST(ArchiveNames, StreamCodesThatCouldLeaveTheDirectoryAreRefused) {
    EXPECT_TRUE(valid_stream_codes("", "BHZ"));
    EXPECT_TRUE(valid_stream_codes("00", "HHZ"));
    // The empty pair fails on its channel, since an empty location passes above with BHZ. Three
    // location characters or four channel characters are too long.
    for (auto [loc, chan] : std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                                             {"..", "BHZ"},
                                                                             {"", "../"},
                                                                             {"0/", "BHZ"},
                                                                             {"000", "BHZ"},
                                                                             {"", "BHZZ"},
                                                                             {"", "B Z"}})
        EXPECT_FALSE(valid_stream_codes(loc, chan)) << loc << "|" << chan;
}

TEST(ArchiveNames, IndexTimesRoundToTheNearestSecondTiesToEven) {
    EXPECT_EQ(round_index_time(10.4), 10);
    // Rounding halves up would give 11 here; the even neighbour is 10. For 11.5 the even neighbour
    // is 12.
    EXPECT_EQ(round_index_time(10.5), 10);
    EXPECT_EQ(round_index_time(11.5), 12);
    EXPECT_EQ(round_index_time(-0.5), 0);
    // A time beyond the 32-bit range is held at the largest value rather than overflowing.
    EXPECT_EQ(round_index_time(1e12), INT32_MAX);
}

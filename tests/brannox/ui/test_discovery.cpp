/*
 * Checks the unit poll without a network or a window: raw replies become table rows, the rows are
 * matched to stations by serial number, and a round-trip time becomes text. The replies are built
 * big-endian and go into a poll table, which the matching then walks, one unit for each call. The
 * matching also reads stations.ini and each station's station.ini from a temporary directory.
 */
#include <gtest/gtest.h>

#include <array>

#include "brannox/core/discovery.h"
#include "common/byteorder.h"
#include "tests/brannox/ui/shell_fixture.h"

namespace {

// Without tags the reply is the 8-byte serial number alone. With them it is 16 bytes, and the
// second tag is one higher, so that mixing up the two fields would show: 610123 gives 610124.
std::vector<uint8_t> reply(uint64_t serial, int tags = -1) {
    std::vector<uint8_t> r(tags < 0 ? 8 : 16);
    put_be64(r.data(), serial);
    if (tags >= 0) {
        put_be32(r.data() + 8, uint32_t(tags));
        put_be32(r.data() + 12, uint32_t(tags + 1));
    }
    return r;
}

TEST(Discovery, RowsFromPollReplies) {
    TPollTable t;
    auto a = reply(0x0000061000001234ull, 610123);
    auto b = reply(0x00000610000000FFull);
    ASSERT_TRUE(add_poll_reply(t, a.data(), a.size()));
    ASSERT_TRUE(add_poll_reply(t, b.data(), b.size()));
    EXPECT_FALSE(add_poll_reply(t, b.data(), 7)); // shorter than a serial number
    ASSERT_EQ(t.units.size(), 2u);
    EXPECT_EQ(unit_serial_text(t.units[0]), "0000061000001234");
    EXPECT_EQ(unit_tag_text(t.units[0], true), "610123");
    EXPECT_EQ(unit_tag_text(t.units[0], false), "610124");
    EXPECT_EQ(unit_tag_text(t.units[1], true), "None");
    EXPECT_EQ(unit_tag_text(t.units[1], false), "None");
    // Two rows exist already, so counting from 2 fills the table to 100. Repeated serial numbers
    // are accepted as rows.
    for (int i = 2; i < 100; ++i)
        ASSERT_TRUE(add_poll_reply(t, b.data(), b.size()));
    EXPECT_FALSE(add_poll_reply(t, b.data(), b.size())); // beyond the 100th unit
}

TEST(Discovery, StationMatching) {
    TempProgramDir d;
    d.write("stations.ini",
            "[AAA]\r\ndir=AAA\r\nsource=V610\r\n"
            "[ABC_1]\r\ndir=ABC\r\nsource=v610\r\n"    // a data-port entry: never a station
            "[LONGNAM]\r\ndir=LONG\r\nsource=v610\r\n" // 9 characters with brackets
            "[OTH]\r\ndir=OTH\r\nsource=other\r\n"     // not a datalogger station
            "[BBB]\r\ndir=" +
                d.sub("BBB") + "\r\nsource=v610\r\n");
    d.write("AAA/station.ini", "[comlink]\r\nv610sn=1234\r\n");
    d.write("ABC/station.ini", "[comlink]\r\nv610sn=5555\r\n");
    d.write("LONG/station.ini", "[comlink]\r\nv610sn=6666\r\n");
    d.write("OTH/station.ini", "[comlink]\r\nv610sn=7777\r\n");
    d.write("BBB/station.ini", "[comlink]\r\nv610sn=0000000100000002\r\n");
    TPollTable t;
    for (uint64_t serial : {0x1234ull, 0x5555ull, 0x6666ull, 0x7777ull, 0x0000000100000002ull}) {
        auto r = reply(serial, 1);
        add_poll_reply(t, r.data(), r.size());
    }
    int steps = 0;
    // A unit without a station counts as a step too, so the loop ends only when each row has been
    // looked at.
    while (match_polled_station(t, d.path()))
        ++steps;
    EXPECT_EQ(steps, 5); // one unit per call
    // The digits in station.ini are read as hexadecimal, so 1234 matches 0x1234 without its
    // leading zeros.
    const char* expected[] = {"AAA", "", "", "", "BBB"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(t.units[i].station, expected[i]) << i;
}

TEST(Discovery, RoundTripText) {
    EXPECT_EQ(format_round_trip(0.123), "0:00.123");
    EXPECT_EQ(format_round_trip(61.5), "1:01.500");
    EXPECT_EQ(format_round_trip(0), "0:00.000");
}

} // namespace

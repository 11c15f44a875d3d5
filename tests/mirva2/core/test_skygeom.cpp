// The one sky map geometry of the Clock page's map and SAT.PNG: which
// satellites of block 6 are drawn, and each dot's centre and radius.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mirva2/core/clockpage.h"
#include "mirva2/core/skygeom.h"
#include "mirva2/core/station.h"

namespace {

// Follows satellites from the raw bytes of a status block to dots on the map. sky_satellites picks
// the usable entries, sky_spot turns one of them into a centre and a radius, and sky_map_look
// joins both for a station and adds whether the data is stale. The helpers write the same layout
// that is read back: a count at offset 0 and 8-byte entries from offset 4. Neither helper checks
// bounds, so the caller's buffer must hold the entry.
void put16(uint8_t* b, size_t off, uint16_t v) {
    std::memcpy(b + off, &v, 2);
}

// Elevation and azimuth may be negative; the casts keep their bits, and the reader has to take
// them as signed again.
void put_entry(uint8_t* b, size_t i, uint16_t number, int16_t elevation, int16_t azimuth,
               uint16_t snr) {
    put16(b, 4 + 8 * i, number);
    put16(b, 6 + 8 * i, uint16_t(elevation));
    put16(b, 8 + 8 * i, uint16_t(azimuth));
    put16(b, 10 + 8 * i, snr);
}

// The centre is (88, 88) and the distance from it is 90 minus the elevation, with north up and
// east to the right. South-west at elevation 30 is 60 away, 42.4 on each axis, which rounds to
// (46, 130). The radii fit (SNR - 25) / 4 in whole numbers with a least value of 2: 37 gives 3 and
// 45 gives 5.
TEST(SkyGeometry, DotsOfSatellites) {
    struct Case {
        const char* what;
        int azimuth, elevation, snr;
        int x, y, radius;
    } cases[] = {
        {"zenith at the centre", 123, 90, 45, 88, 88, 5},
        {"east at half height", 90, 45, 45, 133, 88, 5},
        {"north at half height", 0, 45, 45, 88, 43, 5},
        {"360 straight up, as 0", 360, 45, 45, 88, 43, 5},
        {"south on the horizon at the bottom", 180, 0, 45, 88, 178, 5},
        {"west on the horizon", 270, 0, 45, -2, 88, 5},
        {"north-east on the horizon", 45, 0, 45, 152, 24, 5},
        {"south-west", 225, 30, 45, 46, 130, 5},
        {"below the horizon, off the map", 90, -90, 45, 268, 88, 5},
        {"negative azimuth modulo 360", -90, 0, 45, -2, 88, 5},
        {"azimuth 450 modulo 360", 450, 45, 45, 133, 88, 5},
        {"least azimuth", -32768, 90, 45, 88, 88, 5},
        {"least SNR drawn", 0, 45, 25, 88, 43, 2},
        {"radius 1 drawn as 2", 0, 45, 32, 88, 43, 2},
        {"radius 2", 0, 45, 33, 88, 43, 2},
        {"radius 3", 0, 45, 37, 88, 43, 3},
    };
    for (const Case& c : cases) {
        // The satellite takes elevation before azimuth, the other way round than the case table.
        const auto spot = sky_spot({7, c.elevation, c.azimuth, c.snr});
        ASSERT_TRUE(spot) << c.what;
        EXPECT_EQ(*spot, (TSkySpot{c.x, c.y, c.radius})) << c.what;
    }
}

// 25 is the lowest SNR that gets a dot, so 24 gives no spot. Number 0 marks an unused entry,
// whatever its other fields hold.
TEST(SkyGeometry, NotDrawn) {
    const struct {
        const char* what;
        TSkySatellite satellite;
    } cases[] = {
        {"SNR below the threshold", {7, 45, 90, 24}},
        {"SNR listed in the grid only", {7, 45, 90, 22}},
        {"no number", {0, 45, 90, 45}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(sky_spot(c.satellite)) << c.what;
}

TEST(SkyGeometry, SatellitesOfTheBlock) {
    // Heap-held at its size, so that a read past the twelfth entry is caught.
    std::vector<uint8_t> block(100);
    for (size_t i = 0; i < 12; ++i)
        put_entry(block.data(), i, uint16_t(i + 1), 45, int16_t(30 * i), 40);
    put_entry(block.data(), 1, 0, 45, 30, 40);  // no number
    put_entry(block.data(), 2, 3, 45, 60, 24);  // too weak
    put_entry(block.data(), 3, 4, -5, -90, 40); // signed fields
    // The count is far beyond the block and is held to the twelve entries it has room for. Two of
    // those are dropped, one without a number and one too weak, which leaves ten.
    put16(block.data(), 0, 0xFFFF);
    const std::vector<TSkySatellite> used = sky_satellites(block.data());
    ASSERT_EQ(used.size(), 10u);
    EXPECT_EQ(used[0].number, 1);
    EXPECT_EQ(used[1].number, 4);
    EXPECT_EQ(used[1].elevation, -5);
    EXPECT_EQ(used[1].azimuth, -90);
    EXPECT_EQ(used.back().number, 12);
    put16(block.data(), 0, 2);
    // The count limits the entries looked at, not the results: of the first two, the second has no
    // number.
    EXPECT_EQ(sky_satellites(block.data()).size(), 1u);
    put16(block.data(), 0, 0);
    EXPECT_TRUE(sky_satellites(block.data()).empty());
}

TEST(SkyGeometry, ClockPageLookFollowsTheBlockAndTheStatusAge) {
    TStationRecord s;
    s.statistics.status_latency = 120;
    put_entry(s.status_copy[6].data(), 0, 5, 45, 360, 45);
    // Too weak for a dot, so the two entries counted below give one spot.
    put_entry(s.status_copy[6].data(), 1, 12, 80, 270, 22);
    put16(s.status_copy[6].data(), 0, 2);
    // Without the block no dot, whatever the copy holds.
    EXPECT_EQ(sky_map_look(s), TSkyMapLook{});
    // Bit n of status_present tells that block n has arrived; the copy is ignored until bit 6 is
    // set.
    s.status_present |= 1u << 6;
    TSkyMapLook look = sky_map_look(s);
    EXPECT_FALSE(look.stale);
    EXPECT_EQ(look.spots, (std::vector<TSkySpot>{{88, 43, 5}}));
    // A latency of 120 still counts as fresh and 121 is stale. Stale data keeps its dots and only
    // sets the flag.
    s.statistics.status_latency = 121;
    look = sky_map_look(s);
    EXPECT_TRUE(look.stale);
    EXPECT_EQ(look.spots.size(), 1u);
}

} // namespace

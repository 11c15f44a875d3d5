// The GPS windows' texts and the sky map's geometry from blocks as the
// receiver fills them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brannox/status/model/gps.h"
#include "common/byteorder.h"

namespace {

// Quoted parts of the patterns are literal separators. Minutes are written nn because mm already
// stands for the month.
const std::string kDate = "yyyy\"-\"mm\"-\"dd";
const std::string kDateTime = "yyyy\"-\"mm\"-\"dd\" \"HH\":\"nn\":\"ss";

// Writes a length byte followed by the characters, with no terminator. Nothing here checks the
// slot's size, so the caller must pass a text that fits: one that is too long runs into the
// following field.
void put_short_string(uint8_t* slot, const std::string& s) {
    slot[0] = uint8_t(s.size());
    std::memcpy(slot + 1, s.data(), s.size());
}

// A status block with its six text slots filled. The vector starts zeroed, so the counters, the
// run flag and the last mark stay 0 until a test writes them. The slots lie back to back: the date
// at 18 has 11 characters before the next slot at 30, just enough for "18/123/2026".
struct GpsBlock {
    std::vector<uint8_t> b = std::vector<uint8_t>(kGpsStatusLength);
    GpsBlock(const std::string& date, const std::string& lat, const std::string& lon) {
        put_short_string(&b[8], "123456.00");
        put_short_string(&b[18], date);
        put_short_string(&b[30], "3D");
        put_short_string(&b[36], "231.5M");
        put_short_string(&b[48], lat);
        put_short_string(&b[62], lon);
    }
};

struct CoordinateCase {
    const char* latitude;
    const char* longitude;
    TGpsFormat format;
    const char* shown_latitude;
    const char* shown_longitude;
};

TEST(GpsStatusTexts, DateAndCoordinatesByFormat) {
    // Coordinates are degrees and minutes run together, with the last two digits before the dot
    // being minutes. 4916.4500 is 49 degrees and 16.45 minutes: 16.45 / 60 gives .2741667, and .45
    // * 60 gives 27.000 seconds. The degree sign is the single byte B0, and the space after it
    // ends the hex escape. One bad coordinate makes its good partner read "Unknown" too.
    const CoordinateCase cases[] = {
        {"4916.4500N", "12307.2000W", TGpsFormat::decimal, "49.2741667N", "123.1200000W"},
        {"4916.4500N", "12307.2000W", TGpsFormat::dms, "49\xB0 16' 27.000\" N",
         "123\xB0 7' 12.000\" W"},
        {"4916.4500N", "12307.2000W", TGpsFormat::raw, "4916.4500N", "12307.2000W"},
        // One degree digit.
        {"916.4500S", "0307.2000E", TGpsFormat::decimal, "9.2741667S", "3.1200000E"},
        // 5 characters, "." at position 3, a longitude's "." past 6, a letter
        // among the digits, no minutes' dot: both read "Unknown".
        {"4916N", "12307.2000W", TGpsFormat::decimal, "Unknown", "Unknown"},
        {"49.1645N", "12307.2000W", TGpsFormat::dms, "Unknown", "Unknown"},
        {"4916.4500N", "1.2345678W", TGpsFormat::decimal, "Unknown", "Unknown"},
        {"4916.4500N", "123071.200W", TGpsFormat::decimal, "Unknown", "Unknown"},
        {"4x16.4500N", "12307.2000W", TGpsFormat::decimal, "Unknown", "Unknown"},
        {"4916.45.0N", "12307.2000W", TGpsFormat::decimal, "Unknown", "Unknown"},
        {"4916045000N", "12307.2000W", TGpsFormat::dms, "Unknown", "Unknown"},
        {"", "", TGpsFormat::dms, "Unknown", "Unknown"},
    };
    for (const CoordinateCase& c : cases) {
        SCOPED_TRACE(std::string(c.latitude) + " " + c.longitude);
        const GpsBlock g("18/12/2026", c.latitude, c.longitude);
        const TGpsView v = gps_view(g.b.data(), c.format, kDate, kDateTime);
        EXPECT_EQ(v.latitude, c.shown_latitude);
        EXPECT_EQ(v.longitude, c.shown_longitude);
    }
}

TEST(GpsStatusTexts, DatesThatDoNotParseReadUnknown) {
    // Day comes first, then month and year. The day is checked against the month and leap year, so
    // 29/02 passes in 2024 and fails in 2023. A short year is taken literally, 10 becoming 0010,
    // while an empty year after the second slash gives 2000.
    const std::pair<const char*, const char*> cases[] = {
        {"18/12/2026", "2026-12-18"}, {"1/2/10", "0010-02-01"},  {"29/02/2024", "2024-02-29"},
        {"31/02/2010", "Unknown"},    {"29/02/2023", "Unknown"}, {"18/13/2026", "Unknown"},
        {"0/12/2026", "Unknown"},     {"181/2/2026", "Unknown"}, {"/12/2026", "Unknown"},
        {"18/123/2026", "Unknown"},   {"18-12-2026", "Unknown"}, {"aa/12/2026", "Unknown"},
        {"18/12/20x6", "Unknown"},    {"", "Unknown"},           {"18/12/", "2000-12-18"},
    };
    for (const auto& [date, shown] : cases) {
        SCOPED_TRACE(date);
        EXPECT_EQ(gps_date_text(date, kDate), shown);
        const GpsBlock g(date, "4916.4500N", "12307.2000W");
        EXPECT_EQ(gps_view(g.b.data(), TGpsFormat::decimal, kDate, kDateTime).date, shown);
        // Raw shows the text as received.
        EXPECT_EQ(gps_view(g.b.data(), TGpsFormat::raw, kDate, kDateTime).date, date);
    }
}

TEST(GpsStatusTexts, RunOrOffTimeCountsAndLastMark) {
    GpsBlock g("18/12/2026", "4916.4500N", "12307.2000W");
    // Big-endian words: minutes at 0, satellites used at 4 and in view at 6. The word at 2 is
    // still 0, which selects "Off Time:", and the zero mark at 76 reads "None".
    put_be16(&g.b[0], 75);
    put_be16(&g.b[4], 6);
    put_be16(&g.b[6], 11);
    put_be32(&g.b[80], 4);
    TGpsView v = gps_view(g.b.data(), TGpsFormat::raw, kDate, kDateTime);
    EXPECT_EQ(v.minutes_caption, "Off Time:");
    EXPECT_EQ(v.minutes, "75min");
    EXPECT_EQ(v.last_mark, "None");
    EXPECT_EQ(v.used, "6");
    EXPECT_EQ(v.in_view, "11");
    EXPECT_EQ(v.checksum, "4");
    EXPECT_EQ(v.time, "123456.00");
    EXPECT_EQ(v.fix, "3D");
    EXPECT_EQ(v.height, "231.5M");
    put_be16(&g.b[2], 1);
    // The mark counts seconds from 2000-01-01 00:00:00. One day plus 3661 seconds, which is 1 h 1
    // min 1 s, lands on 2000-01-02 01:01:01.
    put_be32(&g.b[76], 86400 + 3661);
    v = gps_view(g.b.data(), TGpsFormat::raw, kDate, kDateTime);
    EXPECT_EQ(v.minutes_caption, "Run Time:");
    EXPECT_EQ(v.last_mark, "2000-01-02 01:01:01");
}

TEST(GpsStatusTexts, TextLengthsPastTheirSlotsAreCut) {
    // Every byte is a letter, so a read past a slot would show up as extra characters. The limit
    // is the distance to the next slot less the length byte: 18 - 8 - 1 = 9 for the time. Raw
    // format is needed because the others would turn these texts into "Unknown".
    std::vector<uint8_t> b(kGpsStatusLength, 'A');
    for (size_t slot : {8, 18, 30, 36, 48, 62})
        b[slot] = 255;
    const TGpsView v = gps_view(b.data(), TGpsFormat::raw, kDate, kDateTime);
    EXPECT_EQ(v.time, std::string(9, 'A'));
    EXPECT_EQ(v.date, std::string(11, 'A'));
    EXPECT_EQ(v.fix, std::string(5, 'A'));
    EXPECT_EQ(v.latitude, std::string(13, 'A'));
    EXPECT_EQ(v.longitude, std::string(13, 'A'));
}

TEST(GpsStatusTexts, StoredFormat) {
    EXPECT_EQ(gps_format_from(0), TGpsFormat::raw);
    EXPECT_EQ(gps_format_from(1), TGpsFormat::decimal);
    EXPECT_EQ(gps_format_from(2), TGpsFormat::dms);
    // A stored number outside the known formats falls back to raw.
    EXPECT_EQ(gps_format_from(7), TGpsFormat::raw);
}

struct SkyCase {
    int azimuth; // as the word is sent
    int elevation;
    int x, y;
};

TEST(SkyMap, Positions) {
    // The map's centre is 88,88 and the horizon lies 90 pixels out, with the distance from the
    // centre being 90 minus the elevation. For 30/60 that is 30 pixels: x = 88 + 30 * sin 30 = 103
    // and y = 88 - 30 * cos 30, rounded to 62. North is up, so y falls towards it. Azimuth 360 is
    // accepted as north, but values outside 0..360 give 0,0.
    const SkyCase cases[] = {
        {90, 0, 178, 88},    {0, 0, 88, -2},   {360, 0, 88, -2}, {180, 0, 88, 178},
        {270, 0, -2, 88},    {45, 0, 152, 24}, {0, 90, 88, 88},  {123, 90, 88, 88},
        {400, 45, 0, 0},     {-10, 45, 0, 0},  {361, 10, 0, 0},  {30, 60, 103, 62},
        {135, 30, 130, 130},
    };
    for (const SkyCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.azimuth) + "/" + std::to_string(c.elevation));
        // Starting from -1 proves that the 0,0 of a refused azimuth is written by the function and
        // not left over.
        int x = -1, y = -1;
        sky_map_position(uint16_t(int16_t(c.azimuth)), int16_t(c.elevation), x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// Builds a satellite record of full size, whatever the number of entries, which must not exceed
// kMaxSatellites. A negative count means the real number of entries; passing another one makes the
// count word disagree with the length word, which always covers the head and the real entries.
std::vector<uint8_t> satellites(std::vector<std::array<int, 4>> entries, int count = -1) {
    std::vector<uint8_t> b(kSatelliteHead + kSatelliteEntry * kMaxSatellites);
    put_be16(&b[0], uint16_t(count < 0 ? int(entries.size()) : count));
    put_be16(&b[2], uint16_t(kSatelliteHead + kSatelliteEntry * entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t f = 0; f < 4; ++f)
            put_be16(&b[kSatelliteHead + kSatelliteEntry * i + 2 * f], uint16_t(entries[i][f]));
    return b;
}

TEST(SkyMap, ListedAndDrawnBySnr) {
    // number, elevation, azimuth, SNR
    const auto b = satellites({{5, 30, 90, 22},
                               {7, 90, 0, 25},
                               {9, 0, 90, 45},
                               {11, 10, 10, 19},
                               {0, 10, 10, 40},
                               {12, -5, -10, 30}});
    const TSatelliteView v = satellite_view(b.data());
    // Six entries give four rows but three dots: satellite 5 with SNR 22 is listed and not drawn,
    // while number 0 and the entry with SNR 19 get no dot.
    ASSERT_EQ(v.rows.size(), 4u);
    EXPECT_EQ(v.rows[0], (TSatelliteRow{"5", "30", "90", "22"}));
    EXPECT_EQ(v.rows[1].number, "7");
    EXPECT_EQ(v.rows[3], (TSatelliteRow{"12", "-5", "-10", "30"}));
    EXPECT_FALSE(v.no_entries);
    // The third value follows the SNR: 25 and 30 give 2, 45 gives 5. Satellite 12 keeps its signed
    // -10 in the list, but that azimuth is out of range, so its dot falls at 0,0.
    const std::vector<TSatelliteDot> dots = {{88, 88, 2}, {178, 88, 5}, {0, 0, 2}};
    EXPECT_EQ(v.dots, dots);
}

TEST(SkyMap, CountsBoundedByLengthAndRecord) {
    // A count past the length word, past the record, and none at all.
    auto b = satellites({{5, 30, 90, 30}, {6, 30, 90, 30}}, 9);
    // The count word claims 9, but the length word has room for two entries, and the smaller
    // number wins.
    EXPECT_EQ(satellite_count(b.data()), 2u);
    put_be16(&b[0], 0xFFFF);
    put_be16(&b[2], 0xFFFF);
    EXPECT_EQ(satellite_count(b.data()), kMaxSatellites);
    // A length shorter than the head must yield no entries even with the count at FFFF; an
    // unsigned subtraction of the head would wrap to a huge number.
    put_be16(&b[2], 3);
    EXPECT_EQ(satellite_count(b.data()), 0u);
    EXPECT_TRUE(satellite_view(b.data()).no_entries);
}

TEST(GpsIdentification, NineTextsCutToTheirSlots) {
    std::vector<uint8_t> r(kGpsIdLength);
    put_short_string(&r[0], "Receiver");
    put_short_string(&r[32 * 8], "<b>v1</b>");
    // Only the length byte of the second slot is set. The slots are 32 bytes apart, so 200 is cut
    // to 31, and the zero bytes there count as characters instead of ending the text.
    r[32] = 200;
    const std::vector<std::string> t = gps_id_texts(r.data());
    ASSERT_EQ(t.size(), 9u);
    EXPECT_EQ(t[0], "Receiver");
    EXPECT_EQ(t[1].size(), 31u);
    // Markup characters come through unchanged, so escaping is not done at this stage.
    EXPECT_EQ(t[8], "<b>v1</b>");
}

} // namespace

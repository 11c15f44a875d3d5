// The Clock page's texts from the GPS, PLL, satellite and identification blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "mirva2/core/clockpage.h"

namespace {

// Builds receiver blocks byte by byte at fixed offsets, passes them to the Clock page's formatters
// and compares the resulting strings. The put helpers copy values in the host's byte order, so the
// expected texts hold only where the formatters read in that same order. Dates and coordinates are
// tested alone first, then once more from within a whole GPS block. Several tests keep changing
// one block between calls, so later checks depend on bytes left by earlier ones.
template <size_t N> void put16(std::array<uint8_t, N>& b, size_t off, uint16_t v) {
    std::memcpy(&b[off], &v, 2);
}
template <size_t N> void put32(std::array<uint8_t, N>& b, size_t off, uint32_t v) {
    std::memcpy(&b[off], &v, 4);
}
template <size_t N> void put_float(std::array<uint8_t, N>& b, size_t off, float v) {
    std::memcpy(&b[off], &v, 4);
}
// Writes a length byte and then the characters, with no terminator and without clearing what a
// longer text left behind. A length of 0 or more replaces the real one, so a test can claim more
// characters than it wrote.
template <size_t N>
void put_text(std::array<uint8_t, N>& b, size_t off, const std::string& s, int length = -1) {
    b[off] = uint8_t(length < 0 ? int(s.size()) : length);
    std::memcpy(&b[off + 1], s.data(), s.size());
}

// Formats 1 and 2 read day/month/year, while format 0 passes the text on untouched. The day must
// exist in the calendar: 29/02/2024 is accepted in a leap year, 31/02/2024 is not.
TEST(ClockPageTexts, Dates) {
    struct Case {
        const char* text;
        int format;
        const char* shown;
    } cases[] = {
        {"5/11/2024", 1, "2024-11-05"}, {"05/11/2024", 2, "2024-11-05"},
        {"5/11/2024", 0, "5/11/2024"},  {"2024-11-05", 1, "Unknown"},
        {"31/02/2024", 1, "Unknown"},   {"29/02/2024", 1, "2024-02-29"},
        {"1/1/20x4", 1, "Unknown"},     {"/11/2024", 1, "Unknown"},
        {"5/112024", 1, "Unknown"},     {"5/0/2024", 1, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gps_date_text(c.text, c.format, "yyyy-mm-dd"), c.shown) << c.text;
}

TEST(ClockPageTexts, Coordinates) {
    struct Case {
        const char *lat, *lon;
        int format;
        const char *lat_shown, *lon_shown;
    } cases[] = {
        {"3505.5000N", "11715.2500W", 1, "35.0916667N", "117.2541667W"},
        {"3505.5000N", "11715.2500W", 2, "35\xB0 5' 30.000\" N", "117\xB0 15' 15.000\" W"},
        {"3505.5000N", "00715.2500E", 1, "35.0916667N", "7.2541667E"},
        {"305.50000S", "0715.2500E", 1, "3.0916667S", "7.2541667E"},
        {"3505N", "11715.2500W", 1, "Unknown", "Unknown"},
        {"3505N", "11715.2500W", 0, "3505N", "11715.2500W"},
        {"3505.5000N", "1171525.00W", 1, "Unknown", "Unknown"},
        {"35055.000N", "11715.2500W", 1, "Unknown", "Unknown"},
        {"3x05.5000N", "11715.2500W", 2, "Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        std::string lat, lon;
        coordinate_texts(c.lat, c.lon, c.format, lat, lon);
        EXPECT_EQ(lat, c.lat_shown) << c.lat;
        EXPECT_EQ(lon, c.lon_shown) << c.lon;
    }
}

TEST(ClockPageTexts, GpsGroup) {
    std::array<uint8_t, 84> b{};
    put16(b, 0, 42);
    put16(b, 2, 0);
    put16(b, 4, 7);
    put16(b, 6, 11);
    put_text(b, 8, "12:34:56");
    put_text(b, 18, "5/11/2024");
    put_text(b, 30, "3D");
    put_text(b, 36, "123.4m");
    put_text(b, 48, "3505.5000N");
    put_text(b, 62, "11715.2500W");
    put32(b, 80, 3);
    TGpsTexts t = gps_texts(b.data(), 1, "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss");
    EXPECT_EQ(t.time, "12:34:56");
    EXPECT_EQ(t.date, "2024-11-05");
    EXPECT_EQ(t.fix, "3D");
    EXPECT_EQ(t.height, "123.4m");
    EXPECT_EQ(t.latitude, "35.0916667N");
    EXPECT_EQ(t.power_caption, "Off Time:");
    EXPECT_EQ(t.power, "42min");
    EXPECT_EQ(t.used, "7");
    EXPECT_EQ(t.in_view, "11");
    EXPECT_EQ(t.checksum, "3");
    EXPECT_EQ(t.last_mark, "None");
    put16(b, 2, 1);
    // Seconds count from the start of 2000: 86400 is one day, 3661 is 1 h 1 min 1 s. The zero here
    // in the first call gave "None".
    put32(b, 76, 86400 + 3661);
    t = gps_texts(b.data(), 0, "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss");
    EXPECT_EQ(t.power_caption, "Run Time:");
    EXPECT_EQ(t.last_mark, "2000-01-02 01:01:01");
    EXPECT_EQ(t.date, "5/11/2024");
    // A length byte beyond its field reads only the field.
    put_text(b, 30, "3DFIX", 200);
    // Five characters fit between the length byte at 30 and the next field at 36, so 200 is cut to
    // 5.
    EXPECT_EQ(gps_texts(b.data(), 0, "yyyy-mm-dd", "").fix, "3DFIX");
}

TEST(ClockPageTexts, PllGroup) {
    std::array<uint8_t, 28> b{};
    put_float(b, 0, 1.5f);
    put_float(b, 4, 0.000125f);
    put_float(b, 8, 0.25f);
    put_float(b, 12, -48.0f);
    put32(b, 20, 12345);
    // The word is read as signed. -48 is shown as 2000, which is 2048 higher, just like the float
    // at offset 12.
    put16(b, 24, uint16_t(-48));
    const struct {
        uint16_t state;
        const char* text;
    } states[] = {{0, "Off"}, {64, "Hold"}, {128, "Track"}, {192, "Lock"}, {96, "Unknown"}};
    // States match by exact value: 96 lies between Hold and Track but takes neither name.
    for (const auto& s : states) {
        put16(b, 26, s.state);
        EXPECT_EQ(pll_texts(b.data()).state, s.text);
    }
    const TPllTexts t = pll_texts(b.data());
    EXPECT_EQ(t.initial_vco, "1.50");
    EXPECT_EQ(t.time_error, "0.000125");
    EXPECT_EQ(t.rms_vco, "0.2500000");
    EXPECT_EQ(t.best_vco, "2000.00");
    EXPECT_EQ(t.since, "12.3sec");
    EXPECT_EQ(t.vco_control, "2000");
}

TEST(ClockPageTexts, SatelliteRowsAndIdentification) {
    std::array<uint8_t, 100> b{};
    auto entry = [&](size_t i, uint16_t number, int16_t elevation, int16_t azimuth, uint16_t snr) {
        put16(b, 4 + 8 * i, number);
        put16(b, 6 + 8 * i, uint16_t(elevation));
        put16(b, 8 + 8 * i, uint16_t(azimuth));
        put16(b, 10 + 8 * i, snr);
    };
    entry(0, 5, 45, 360, 45);
    entry(1, 0, 10, 10, 40); // no number
    entry(2, 9, -3, 90, 19); // too weak
    entry(3, 12, 80, 270, 22);
    put16(b, 0, 4);
    const auto rows = satellite_rows(b.data());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::array<std::string, 4>{"5", "45", "360", "45"}));
    EXPECT_EQ(rows[1], (std::array<std::string, 4>{"12", "80", "270", "22"}));
    // A count beyond the block reads twelve entries.
    put16(b, 0, 500);
    // Entries five to twelve are still zero, so they have no number and drop out like entry 1.
    EXPECT_EQ(satellite_rows(b.data()).size(), 2u);
    put16(b, 0, 0);
    EXPECT_TRUE(satellite_rows(b.data()).empty());

    std::array<uint8_t, 288> ids{};
    put_text(ids, 0, "RECEIVER");
    put_text(ids, 8 * 32, "LAST");
    const auto texts = gps_id_texts(ids.data());
    EXPECT_EQ(texts[0], "RECEIVER");
    EXPECT_EQ(texts[1], "");
    EXPECT_EQ(texts[8], "LAST");
}

} // namespace

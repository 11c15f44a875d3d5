/*
 * Turns the raw status and configuration blocks of a station into the display strings of the Clock
 * page. The formatters take a block pointer, read fields at fixed byte offsets and keep no state,
 * so the caller must supply a block of full size. Text from the receiver is parsed strictly, and
 * what fails becomes "Unknown" instead of a partial value. Only show_clock_page_state changes the
 * station record, filling the cached identification block that gps_id_texts can then format.
 */
#include "mirva2/core/clockpage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/timebase.h"
#include "lib610/libclient.h"
#include "mirva2/core/gensup.h"
#include "mirva2/core/station.h"
#include "mirva2/core/statustab.h"

namespace {

std::string printed(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// A whole text as a decimal integer.
bool whole_int(const std::string& text, int& value) {
    // Nine characters at most keep the value within an int, so strtol can't overflow.
    if (text.empty() || text.size() > 9) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol skips leading blanks by itself, so a leading space has to be refused separately.
    if (*end != '\0' || text[0] == ' ') return false;
    value = int(v);
    return true;
}

bool whole_number(const std::string& text, double& value) {
    if (text.empty() || text[0] == ' ') return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan"; the finite test keeps them out of the arithmetic.
    return *end == '\0' && std::isfinite(value);
}

// 1-based position of the first c, 0 when none.
size_t position_of(const std::string& text, char c) {
    const size_t p = text.find(c);
    return p == std::string::npos ? 0 : p + 1;
}

struct TCoordinate {
    int degrees = 0;
    double minutes = 0;
    char hemisphere = ' ';
};

// Splits degrees-and-minutes text with a trailing hemisphere letter. "4530.1234N" loses its N, has
// its point at position 5 and so splits after 2 characters: 45 degrees, 30.1234 minutes.
bool parse_coordinate(std::string text, bool latitude, TCoordinate& c) {
    if (text.size() < 6) return false;
    c.hemisphere = text.back();
    text.pop_back();
    const size_t dot = position_of(text, '.');
    // Leaves one or two characters of degrees for a latitude, up to three for a longitude; a
    // missing point gives 0 and fails here too, before the subtraction below could wrap.
    if (dot < 4 || dot > (latitude ? 5u : 6u)) return false;
    // The two digits in front of the point start the minutes.
    const size_t split = dot - 3;
    return whole_int(text.substr(0, split), c.degrees) &&
           whole_number(text.substr(split), c.minutes);
}

// With 45 degrees and 30.1234 minutes, format 1 gives 45.5020567; other formats give 30 whole
// minutes and 0.1234 x 60 = 7.404 seconds.
std::string coordinate_text(const TCoordinate& c, int format) {
    if (format == 1) return printed("%9.7f", c.degrees + c.minutes / 60.0) + c.hemisphere;
    const double whole = std::floor(c.minutes);
    return std::to_string(c.degrees) + "\xB0 " + std::to_string(int(whole)) + "' " +
           printed("%5.3f", (c.minutes - whole) * 60.0) + "\" " + c.hemisphere;
}

} // namespace

std::string block_text(const uint8_t* block, size_t offset, size_t size) {
    // The length byte comes from the block, so it is capped to keep a bad one from reading into
    // the next field.
    const size_t length = std::min<size_t>(block[offset], size - 1);
    return std::string(reinterpret_cast<const char*>(block + offset + 1), length);
}

std::string gps_date_text(const std::string& text, int format, const std::string& date_format) {
    if (format == 0) return text;
    const size_t first = position_of(text, '/');
    if (first != 2 && first != 3) return "Unknown";
    // A 1-based position doubles as the index just after the slash. For "17/03/2021" first is 3
    // and the rest is "03/2021", whose own slash is again at 3.
    const std::string rest = text.substr(first, 20);
    const size_t second = position_of(rest, '/');
    if (second != 2 && second != 3) return "Unknown";
    TDateRec d;
    if (!whole_int(text.substr(0, first - 1), d.day) ||
        !whole_int(rest.substr(0, second - 1), d.month) ||
        !whole_int(rest.substr(second, 4), d.year))
        return "Unknown";
    // The month is checked before days_in_month is called with it, and the whole date before it is
    // converted to seconds.
    if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > days_in_month(d.year, d.month))
        return "Unknown";
    return format_time(date_format, double(date_to_seconds(d)));
}

void coordinate_texts(const std::string& latitude, const std::string& longitude, int format,
                      std::string& latitude_out, std::string& longitude_out) {
    if (format == 0) {
        latitude_out = latitude;
        longitude_out = longitude;
        return;
    }
    TCoordinate lat, lon;
    // One bad coordinate blanks both, so a valid latitude is never shown beside an unknown
    // longitude.
    if (!parse_coordinate(latitude, true, lat) || !parse_coordinate(longitude, false, lon)) {
        latitude_out = longitude_out = "Unknown";
        return;
    }
    latitude_out = coordinate_text(lat, format);
    longitude_out = coordinate_text(lon, format);
}

TGpsTexts gps_texts(const uint8_t* b, int format, const std::string& date_format,
                    const std::string& date_time_format) {
    TGpsTexts t;
    // The text fields lie back to back from byte 8 to byte 76, each size including its length
    // byte; changing one size means moving every later offset.
    t.time = block_text(b, 8, 10);
    t.date = gps_date_text(block_text(b, 18, 12), format, date_format);
    t.fix = block_text(b, 30, 6);
    t.height = block_text(b, 36, 12);
    coordinate_texts(block_text(b, 48, 14), block_text(b, 62, 14), format, t.latitude, t.longitude);
    t.power_caption = rd16(b, 2) != 0 ? "Run Time:" : "Off Time:";
    t.power = std::to_string(rd16(b, 0)) + "min";
    t.used = std::to_string(rd16(b, 4));
    t.in_view = std::to_string(rd16(b, 6));
    t.checksum = std::to_string(rd32(b, 80));
    const uint32_t mark = rd32(b, 76);
    t.last_mark = mark == 0 ? "None" : format_time(date_time_format, double(mark));
    return t;
}

TPllTexts pll_texts(const uint8_t* b) {
    TPllTexts t;
    // The whole word is compared, so a value such as 65 reads "Unknown" rather than "Hold".
    switch (rd16(b, 26)) {
    case 0:
        t.state = "Off";
        break;
    case 64:
        t.state = "Hold";
        break;
    case 128:
        t.state = "Track";
        break;
    case 192:
        t.state = "Lock";
        break;
    default:
        t.state = "Unknown";
    }
    t.initial_vco = printed("%4.2f", rdf(b, 0));
    t.time_error = printed("%8.6f", rdf(b, 4));
    t.rms_vco = printed("%9.7f", rdf(b, 8));
    t.best_vco = printed("%4.2f", double(rdf(b, 12)) + 2048.0);
    t.since = printed("%3.1f", rd32(b, 20) / 1000.0) + "sec";
    // Copied into a signed type because the control value may be negative: -48 is shown as 2000
    // once 2048 is added.
    int16_t control;
    std::memcpy(&control, b + 24, 2);
    t.vco_control = std::to_string(control + 2048);
    return t;
}

std::vector<std::array<std::string, 4>> satellite_rows(const uint8_t* b) {
    std::vector<std::array<std::string, 4>> rows;
    // The count comes from the block, so it is capped before it drives the entry offsets.
    const size_t count = std::min<size_t>(rd16(b, 0), kMaxSkySatellites);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = b + 4 + 8 * i;
        const uint16_t number = rd16(e, 0), snr = rd16(e, 6);
        if (number == 0 || snr < 20) continue;
        // Elevation and azimuth are signed words: 65531 is listed as -5.
        rows.push_back({std::to_string(number), std::to_string(int16_t(rd16(e, 2))),
                        std::to_string(int16_t(rd16(e, 4))), std::to_string(snr)});
    }
    return rows;
}

TSkyMapLook sky_map_look(const TStationRecord& s) {
    TSkyMapLook look;
    // Set before the early return, so the disc gets its colour even when no satellite block has
    // arrived.
    look.stale = s.statistics.status_latency > 120;
    if (!(s.status_present & (1u << 6))) return look;
    // Satellites for which sky_spot yields no position are left out of the dots.
    for (const TSkySatellite& satellite : sky_satellites(s.status_copy[6].data()))
        if (const std::optional<TSkySpot> spot = sky_spot(satellite)) look.spots.push_back(*spot);
    return look;
}

std::array<std::string, 9> gps_id_texts(const uint8_t* b) {
    std::array<std::string, 9> t;
    for (size_t i = 0; i < 9; ++i)
        t[i] = block_text(b, 32 * i, 32);
    return t;
}

void show_clock_page_state(TStationRecord& s) {
    set_visible_page(s, kPageClock);
    lib610::TStationContext* ctx = s.context.load();
    // The page is already recorded by now; without a context, or with block 3 already cached,
    // there is nothing to ask for.
    if (!ctx || (s.config_present & (1u << 3))) return;
    std::array<uint8_t, 484> block{};
    // The block lands in a scratch buffer first, so a nonzero result leaves the cached copy
    // untouched and the present bit clear, and the next showing asks again.
    if (lib610::get_config_block(ctx, 3, block.data()) == 0) {
        std::memcpy(s.config_copy[3].data(), block.data(), kConfigSizes[3]);
        s.config_present |= 1u << 3;
    }
}

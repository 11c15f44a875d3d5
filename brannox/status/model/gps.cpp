/*
 * Converts a GPS status block and a satellite block into display text and sky-map dots. gps_view
 * reads fixed-offset strings and, unless the raw format is chosen, passes the date and coordinates
 * through parsers that reject malformed text, so bad input shows as "Unknown". satellite_view
 * takes its entry count from satellite_count and sends each entry through separate tests for the
 * table and for the map.
 */
#include "brannox/status/model/gps.h"

#include <algorithm>
#include <cmath>

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"
#include "common/timebase.h"
#include "platform/datefmt.h"

namespace {

// A whole number of decimal digits only; false for anything else.
bool parse_digits(const std::string& t, long& value) {
    // Nine digits at most keep the value within a 32-bit long.
    if (t.empty() || t.size() > 9) return false;
    value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Digits with at most one "." among them.
bool parse_real(const std::string& t, double& value) {
    bool dot = false, digit = false;
    double whole = 0, scale = 1;
    for (char c : t) {
        if (c == '.') {
            if (dot) return false;
            dot = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
            if (dot) {
                // Each digit after the point counts a tenth of the one before: "30.25" adds 30,
                // 0.2 and 0.05.
                scale /= 10;
                whole += (c - '0') * scale;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else {
            return false;
        }
    }
    value = whole;
    // Text without a digit, such as a lone ".", is not a number.
    return digit;
}

int rounded(double v) {
    // Halves to the even neighbour (the default rounding mode).
    return int(std::nearbyint(v));
}

} // namespace

TGpsFormat gps_format_from(int stored) {
    // Stored values other than 1 and 2 fall back to raw.
    return stored == 1 ? TGpsFormat::decimal : stored == 2 ? TGpsFormat::dms : TGpsFormat::raw;
}

// Reads day, month and year in that order, whatever order date_format then shows them in.
std::string gps_date_text(const std::string& text, const std::string& date_format) {
    static const std::string kUnknown = "Unknown";
    long day = 1, month = 1, year = 2000;
    size_t slash = text.find('/');
    // "/" at position 2 or 3: one or two characters before it.
    if (slash != 1 && slash != 2) return kUnknown;
    if (!parse_digits(text.substr(0, slash), day)) return kUnknown;
    const std::string rest = text.substr(slash + 1);
    slash = rest.find('/');
    if (slash != 1 && slash != 2) return kUnknown;
    if (!parse_digits(rest.substr(0, slash), month)) return kUnknown;
    // At most four characters are taken and what follows them is ignored. With nothing after the
    // second "/", the year stays at its preset 2000.
    const std::string y = rest.substr(slash + 1, 4);
    if (!y.empty() && !parse_digits(y, year)) return kUnknown;
    // The month is checked before days_in_month is called with it, so the order of these tests
    // matters.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(int(year), int(month)))
        return kUnknown;
    TDateRec d;
    d.year = int(year);
    d.month = int(month);
    d.day = int(day);
    return platform::format_date_time(date_format, d);
}

// Expects degrees and minutes run together, with a hemisphere letter last. "4730.5000N" splits two
// digits before the point into 47 degrees and 30.5 minutes: about 47.50833 as a decimal, or 47
// degrees 30' 30" in the dms form. Malformed text gives an empty string, which gps_view turns into
// "Unknown".
std::string gps_coordinate_text(const std::string& text, bool longitude, TGpsFormat format) {
    if (format == TGpsFormat::raw) return text;
    if (text.size() < 6) return {};
    const char hemisphere = text.back();
    const std::string t = text.substr(0, text.size() - 1);
    const size_t dot = t.find('.');
    // Positions 4, 5 (and 6 for a longitude): at least one degree digit
    // before the minutes' two.
    if (dot == std::string::npos || dot < 3 || dot > (longitude ? 5u : 4u)) return {};
    long degrees = 0;
    double minutes = 0;
    if (!parse_digits(t.substr(0, dot - 2), degrees)) return {};
    if (!parse_real(t.substr(dot - 2), minutes)) return {};
    // The degree sign in the single-byte text the windows show.
    if (format == TGpsFormat::decimal)
        return fixed_text(double(degrees) + minutes / 60.0, 9, 7) + hemisphere;
    // The fraction of the minutes becomes the seconds: 30.5 leaves 0.5, which is 30 seconds.
    const double whole = std::floor(minutes);
    return std::to_string(degrees) + "\xB0 " + std::to_string(long(whole)) + "' " +
           fixed_text((minutes - whole) * 60.0, 5, 3) + "\" " + hemisphere;
}

TGpsView gps_view(const uint8_t* b, TGpsFormat format, const std::string& date_format,
                  const std::string& date_time_format) {
    TGpsView v;
    v.time = short_string_text(b + 8, 10);
    const std::string date = short_string_text(b + 18, 12);
    v.date = format == TGpsFormat::raw ? date : gps_date_text(date, date_format);
    v.fix = short_string_text(b + 30, 6);
    v.height = short_string_text(b + 36, 12);
    const std::string lat = short_string_text(b + 48, 14), lon = short_string_text(b + 62, 14);
    v.latitude = gps_coordinate_text(lat, false, format);
    v.longitude = gps_coordinate_text(lon, true, format);
    // One coordinate is of no use without the other, so a failure of either blanks both.
    if (v.latitude.empty() || v.longitude.empty()) v.latitude = v.longitude = "Unknown";
    v.minutes_caption = be16(b + 2) != 0 ? "Run Time:" : "Off Time:";
    v.minutes = std::to_string(be16(b)) + "min";
    v.used = std::to_string(be16(b + 4));
    v.in_view = std::to_string(be16(b + 6));
    v.checksum = std::to_string(be32(b + 80));
    const uint32_t mark = be32(b + 76);
    v.last_mark = mark == 0 ? "None" : date_time_text(mark, date_time_format);
    return v;
}

size_t satellite_count(const uint8_t* block) {
    const size_t length = be16(block + 2);
    // Without the test for a short length the unsigned subtraction would wrap to a huge count. The
    // division drops a partly filled last entry.
    const size_t fits = length < kSatelliteHead ? 0 : (length - kSatelliteHead) / kSatelliteEntry;
    return std::min({size_t(be16(block)), fits, kMaxSatellites});
}

// Plots a satellite around the centre (88, 88), with azimuth 0 pointing up and the distance
// growing from 0 at the zenith to 90 at the horizon. Azimuth 120 and elevation 30 give a radius of
// 60 at 30 degrees into the second quadrant, so s is 30, c is 52 and the dot lands at (140, 118).
void sky_map_position(uint16_t azimuth, int16_t elevation, int& x, int& y) {
    // A full turn is the same as 0; larger azimuths have no place on the map and give (0, 0).
    if (azimuth == 360) azimuth = 0;
    if (azimuth > 359) {
        x = y = 0;
        return;
    }
    const double r = 90.0 - elevation;
    const double a = (azimuth % 90) * M_PI / 180.0;
    const int s = rounded(r * std::sin(a)), c = rounded(r * std::cos(a));
    switch (azimuth / 90) {
    case 0:
        x = 88 + s, y = 88 - c;
        break;
    case 1:
        x = 88 + c, y = 88 + s;
        break;
    case 2:
        x = 88 - s, y = 88 + c;
        break;
    default:
        x = 88 - c, y = 88 - s;
        break;
    }
}

bool sky_map_drawn(uint16_t number, uint16_t snr) {
    return number != 0 && snr >= 25;
}

int sky_map_radius(uint16_t snr) {
    // The smallest dot has radius 2, which holds up to an snr of 36; 37 gives 3 and 45 gives 5.
    return std::max((int(snr) - 25) / 4, 2);
}

TSatelliteView satellite_view(const uint8_t* block) {
    TSatelliteView v;
    const size_t n = satellite_count(block);
    // Tells that the block holds no entries; the table can still be empty without it when all
    // signals are weak.
    v.no_entries = n == 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = block + kSatelliteHead + kSatelliteEntry * i;
        const uint16_t number = be16(e), azimuth = be16(e + 4), snr = be16(e + 6);
        const int16_t elevation = int16_t(be16(e + 2));
        // The table starts at an snr of 20 but the map at 25, so a satellite at 22 gets a row and
        // no dot.
        if (number != 0 && snr >= 20)
            v.rows.push_back({std::to_string(number), std::to_string(elevation),
                              std::to_string(int16_t(azimuth)), std::to_string(snr)});
        if (!sky_map_drawn(number, snr)) continue;
        TSatelliteDot d;
        sky_map_position(azimuth, elevation, d.x, d.y);
        d.r = sky_map_radius(snr);
        v.dots.push_back(d);
    }
    return v;
}

std::vector<std::string> gps_id_texts(const uint8_t* reply) {
    std::vector<std::string> t;
    // The reply is a run of 32-byte slots and must hold kGpsIdTexts of them, since no length is
    // passed in.
    for (size_t i = 0; i < kGpsIdTexts; ++i)
        t.push_back(short_string_text(reply + 32 * i, 32));
    return t;
}

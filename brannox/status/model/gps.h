// The GPS block (status bit 1, TGpsStatus, 84 bytes), the satellite block
// (status bit 6, TSatelliteStatus) with its sky map, and the receiver's
// identification (reply 172) as the GPS windows show them. The receiver's
// texts are shown as they stand; the date and coordinates are parsed for the
// decimal and degrees-minutes-seconds formats, and anything they cannot
// parse reads "Unknown".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kGpsStatusLength = 84;
constexpr size_t kSatelliteHead = 4, kSatelliteEntry = 8, kMaxSatellites = 12;
constexpr size_t kGpsIdLength = 288, kGpsIdTexts = 9;

// station.ini's gps `format`.
enum class TGpsFormat { raw = 0, decimal = 1, dms = 2 };
TGpsFormat gps_format_from(int stored);

// Day/month/year text in `date_format` (quoted format language); "Unknown"
// when it does not parse or names no date.
std::string gps_date_text(const std::string& text, const std::string& date_format);

// A coordinate text ("4916.4500N") in `format`; `longitude` allows three
// degree digits. Empty when it does not parse. The degree sign is the
// single-byte (Latin-1) one, as every window text is.
std::string gps_coordinate_text(const std::string& text, bool longitude, TGpsFormat format);

struct TGpsView {
    std::string time, date, fix, height, latitude, longitude;
    std::string minutes_caption; // "Run Time:" with the receiver on, else "Off Time:"
    std::string minutes, used, in_view, checksum, last_mark;
};
// `date_format` is the user's date format, `date_time_format` the user's date
// and time format, both quoted.
TGpsView gps_view(const uint8_t* block, TGpsFormat format, const std::string& date_format,
                  const std::string& date_time_format);

struct TSatelliteRow {
    std::string number, elevation, azimuth, snr;
    bool operator==(const TSatelliteRow&) const = default;
};
// A sky-map dot: centre and radius in the 180 x 180 map's pixels.
struct TSatelliteDot {
    int x = 0, y = 0, r = 0;
    bool operator==(const TSatelliteDot&) const = default;
};
struct TSatelliteView {
    std::vector<TSatelliteRow> rows; // the satellites listed, in block order
    bool no_entries = false;         // the block holds no entries at all
    std::vector<TSatelliteDot> dots; // the satellites drawn
};
// The entries the block holds: its count, bounded by its length word and the
// record's 12 entries.
size_t satellite_count(const uint8_t* block);
TSatelliteView satellite_view(const uint8_t* block);

// The centre of a satellite on the map: the zenith at (88, 88), north up,
// 1 pixel per degree of elevation; an azimuth outside 0..359 (360 taken as 0)
// puts it at (0, 0).
void sky_map_position(uint16_t azimuth, int16_t elevation, int& x, int& y);
// Drawn at all (SNR 25 and up) and its dot radius.
bool sky_map_drawn(uint16_t number, uint16_t snr);
int sky_map_radius(uint16_t snr);

// The nine identification texts.
std::vector<std::string> gps_id_texts(const uint8_t* reply);

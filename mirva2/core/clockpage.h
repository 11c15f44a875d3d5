// The Clock page's logic: the GPS group's texts in the three coordinate
// forms, the PLL group's texts, the satellite grid's rows and the GPS
// identification texts, from the host-order blocks the station record keeps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mirva2/core/skygeom.h"

// A text field of a host-order block: its length byte, then the characters;
// read only within the field's `size` bytes.
std::string block_text(const uint8_t* block, size_t offset, size_t size);

// The received "day/month/year" date as text of `date_format` (format 1 and
// 2), as received (format 0), or "Unknown" when it does not parse.
std::string gps_date_text(const std::string& text, int format, const std::string& date_format);
// Latitude and longitude in a coordinate format (0 raw, 1 decimal, 2
// degrees, minutes, seconds, the degree sign in the texts' single-byte form); both
// "Unknown" when either does not parse.
void coordinate_texts(const std::string& latitude, const std::string& longitude, int format,
                      std::string& latitude_out, std::string& longitude_out);

struct TGpsTexts {
    std::string time, date, fix, height, latitude, longitude;
    std::string power_caption = "Run Time:", power, used, in_view, checksum, last_mark;
};
// From status block 1 (84 bytes).
TGpsTexts gps_texts(const uint8_t* block, int format, const std::string& date_format,
                    const std::string& date_time_format);

struct TPllTexts {
    std::string state, initial_vco, time_error, rms_vco, best_vco, since, vco_control;
};
// From status block 5 (28 bytes).
TPllTexts pll_texts(const uint8_t* block);

// The satellites listed (number not 0, SNR 20 or more) from status block 6
// (100 bytes, at most 12 entries): number, elevation, azimuth, SNR.
std::vector<std::array<std::string, 4>> satellite_rows(const uint8_t* block);

// What the sky map paints: the horizon disc black while the status is at
// most 120 s old and grey when older; with a satellite block whose count is
// not 0, the dots of the satellites drawn, filled white.
struct TSkyMapLook {
    bool stale = false;
    std::vector<TSkySpot> spots;
    bool operator==(const TSkyMapLook&) const = default;
};
struct TStationRecord;
TSkyMapLook sky_map_look(const TStationRecord& station);

// The nine identification texts of configuration block 3 (288 bytes).
std::array<std::string, 9> gps_id_texts(const uint8_t* block);

// The Clock page is shown: page 2 recorded, its status requested, and the
// GPS identification asked of the library when missing (stored here when it
// has it).
void show_clock_page_state(TStationRecord& station);

// The sky map's geometry, one for the Clock page's map and the web server's
// SAT.PNG: which satellites of status block 6 are drawn, and where each dot
// stands and how big it is on a map with the zenith at (88, 88), north up,
// east right and one pixel a degree of elevation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// An entry of status block 6 as received (azimuth and elevation signed).
struct TSkySatellite {
    int number = 0, elevation = 0, azimuth = 0, snr = 0;
};

// A dot: its centre and radius in pixels.
struct TSkySpot {
    int x = 0, y = 0, radius = 0;
    bool operator==(const TSkySpot&) const = default;
};

constexpr int kSkyCentre = 88;
constexpr int kSkyHorizon = 87;
// Entries beyond these are not read, whatever count the block claims.
constexpr int kMaxSkySatellites = 12;

// The entries the map draws (number not 0, SNR 25 or more), in block order,
// from the host-order block 6 (100 bytes).
std::vector<TSkySatellite> sky_satellites(const uint8_t* block);

// The satellite's dot; none for an entry the map does not draw. An azimuth
// outside 0..359 is taken modulo 360, so that it falls in one of the four
// quadrants. The centre may lie off the map for an elevation below the
// horizon or out of range: the drawing keeps to its box.
std::optional<TSkySpot> sky_spot(const TSkySatellite& satellite);

/*
 * Picks the satellites to draw from a status block and turns each into a dot in map pixels. Both
 * functions apply the same test, so sky_spot may be given any entry.
 */
#include "mirva2/core/skygeom.h"

#include <algorithm>
#include <cmath>

#include "mirva2/core/gensup.h"

namespace {

constexpr int kLeastSnr = 25;

bool drawn(const TSkySatellite& s) {
    return s.number != 0 && s.snr >= kLeastSnr;
}

} // namespace

std::vector<TSkySatellite> sky_satellites(const uint8_t* b) {
    std::vector<TSkySatellite> used;
    const size_t count = std::min<size_t>(rd16(b, 0), kMaxSkySatellites);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = 4 + 8 * i;
        const TSkySatellite s{rd16(b, e), int16_t(rd16(b, e + 2)), int16_t(rd16(b, e + 4)),
                              rd16(b, e + 6)};
        if (drawn(s)) used.push_back(s);
    }
    return used;
}

std::optional<TSkySpot> sky_spot(const TSkySatellite& s) {
    if (!drawn(s)) return std::nullopt;
    // The remainder keeps the sign in C++: -90 stays -90, and adding 360 makes it 270.
    const int azimuth = (s.azimuth % 360 + 360) % 360;
    const int r = 90 - s.elevation;
    const int q = azimuth / 90;
    static const int kBase[4] = {90, 90, 270, 270};
    // The angle is measured from the east-west axis. Azimuth 30 and elevation 30 give a = 60 and r
    // = 60, so the dot stands at (118, 36).
    const int a = q % 2 == 0 ? kBase[q] - azimuth : azimuth - kBase[q];
    const double radians = a * 1.570796327 / 90;
    const int sn = int(std::lround(std::sin(radians) * r));
    const int cs = int(std::lround(std::cos(radians) * r));
    TSkySpot spot;
    spot.x = q < 2 ? kSkyCentre + cs : kSkyCentre - cs;
    spot.y = q == 0 || q == 3 ? kSkyCentre - sn : kSkyCentre + sn;
    // SNR 25 to 36 gives the least radius, 2; from there each 4 more adds a pixel, so 37 gives 3.
    spot.radius = std::max((s.snr - kLeastSnr) / 4, 2);
    return spot;
}

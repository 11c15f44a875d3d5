/*
 * Draws the used satellites as white discs inside a horizon circle on a one-bit picture and serves
 * that picture as a PNG. The status page calls draw_satellite_map, which builds a picture of its
 * own and then copies it to the server's sky_map under sky_map_lock; a later request for the image
 * takes a copy under the same lock and wraps it with build_satellite_png. The lock is held only
 * for the two copies, so neither drawing nor sending delays the other side.
 */
#include "mirva2/web/skymap.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mirva2/core/skygeom.h"
#include "mirva2/web/webserver.h"

namespace mirva2 {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The remainder of each byte value for the reflected CRC-32 polynomial, worked out at compile
// time, so that png_crc32 needs one look-up per byte. Each of the eight rounds shifts out the low
// bit and folds the polynomial in when that bit was 1.
struct TCrcTableIso {
    std::array<uint32_t, 256> t{};
    constexpr TCrcTableIso() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
    }
};
constexpr TCrcTableIso kCrcTable;

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Appends a chunk given as its length field, type and data, then its CRC
// over all but the length field.
void append_png_chunk(TSatellitePng& png, size_t& at, const uint8_t* chunk, size_t length) {
    std::memcpy(png.data() + at, chunk, length);
    put32(png.data() + at + length, png_crc32(chunk + 4, length - 4));
    at += length + 4;
}

// The disc or circle's stepping: calls `step(x, y)` for the points of one
// quadrant's arc, from (radius, 0) to (0, radius). Both tests read the error
// term as it was before either step, so that no point lies half a pixel or
// more off the circle (read after the first step, the arc of 87 reaches 88
// across).
template <typename Step> void walk_circle(int radius, Step step) {
    int x = -radius, y = 0, e = 2 - 2 * radius;
    for (;;) {
        step(-x, y);
        if (x >= 0) break;
        const int before = e;
        if (before <= y) e += ++y * 2 + 1;
        if (before > x || e > y) e += ++x * 2 + 1;
    }
}

} // namespace

void set_map_pixel(TSkyMap& map, int x, int y) {
    x = std::clamp(x, 0, kMapSize - 1);
    y = std::clamp(y, 0, kMapSize - 1);
    // The + 1 steps over the row's filter byte, which has to stay 0, and the leftmost pixel is the
    // high bit: x = 10, y = 2 sets 0x20 in byte 2 * 23 + 1 + 1 = 48. Bits are set but not cleared,
    // so a new picture must start from a zeroed map.
    map[size_t(y) * kMapRowBytes + 1 + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
}

void draw_map_circle(TSkyMap& map, int cx, int cy, int radius) {
    walk_circle(radius, [&](int x, int y) {
        set_map_pixel(map, cx + x, cy + y);
        set_map_pixel(map, cx - x, cy + y);
        set_map_pixel(map, cx + x, cy - y);
        set_map_pixel(map, cx - x, cy - y);
    });
}

void fill_map_disc(TSkyMap& map, int cx, int cy, int radius) {
    if (radius > 20) return;
    walk_circle(radius, [&](int x, int y) {
        for (int px = cx - x; px <= cx + x; ++px) {
            set_map_pixel(map, px, cy + y);
            set_map_pixel(map, px, cy - y);
        }
    });
}

uint32_t png_crc32(const uint8_t* bytes, size_t length) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        c = kCrcTable.t[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(const uint8_t* bytes, size_t length) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < length; ++i) {
        // Reducing at each byte keeps both sums below 65536, so that b fits the upper half of the
        // result: the single byte 97 gives a = 98, b = 98 and 0x00620062.
        a = (a + bytes[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// Fills every byte of png: 8 of signature, 25 of header chunk, 4071 of data chunk and 12 of end
// chunk make the 4116 of kPngSize. The writes rely on that sum, so a change to a part needs a
// change to kPngSize.
void build_satellite_png(const TSkyMap& map, TSatellitePng& png) {
    size_t at = 0;
    std::memcpy(png.data(), kSignature, sizeof kSignature);
    at += sizeof kSignature;
    uint8_t ihdr[21] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    put32(ihdr + 8, kMapSize);
    put32(ihdr + 12, kMapSize);
    ihdr[16] = 1; // bit depth; grey, deflate, no filter, no interlace follow as 0
    append_png_chunk(png, at, ihdr, sizeof ihdr);

    const size_t idat = at;
    const uint16_t len = uint16_t(map.size());
    put32(png.data() + at, uint32_t(2 + 5 + map.size() + 4));
    std::memcpy(png.data() + at + 4, "IDAT", 4);
    at += 8;
    // The zlib header, then the header of one final stored block with its length and the length's
    // complement, low byte first: 4048 is 0x0FD0, hence D0 0F 2F F0. A stored block holds at most
    // 65535 bytes, which bounds the picture.
    const uint8_t stored[7] = {0x78,
                               0x01,
                               0x01,
                               uint8_t(len),
                               uint8_t(len >> 8),
                               uint8_t(~len),
                               uint8_t(uint16_t(~len) >> 8)};
    std::memcpy(png.data() + at, stored, sizeof stored);
    at += sizeof stored;
    std::memcpy(png.data() + at, map.data(), map.size());
    at += map.size();
    put32(png.data() + at, adler32(map.data(), map.size()));
    at += 4;
    // The data chunk was written in pieces, so its CRC is taken at the end, from the type at idat
    // + 4 up to and including the Adler-32.
    put32(png.data() + at, png_crc32(png.data() + idat + 4, at - idat - 4));
    at += 4;

    const uint8_t iend[8] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
    append_png_chunk(png, at, iend, sizeof iend);
}

void draw_satellite_map(TWebContext& ctx, const uint8_t* satellite_status) {
    const std::vector<TSkySatellite> used = sky_satellites(satellite_status);
    if (used.empty()) return;
    send_line(ctx, "<H3>GPS Satellites Used</H3>");
    TSkyMap map{};
    draw_map_circle(map, kSkyCentre, kSkyCentre, kSkyHorizon);
    // A satellite for which sky_spot gives no place is left out of the picture but still gets its
    // row in the table.
    for (const TSkySatellite& s : used)
        if (const std::optional<TSkySpot> spot = sky_spot(s))
            fill_map_disc(map, spot->x, spot->y, spot->radius);
    {
        // Stored before the IMG line goes out, so that a browser fetching SAT.PNG on reading it
        // gets this picture or a later one.
        std::lock_guard<std::mutex> hold(ctx.server->sky_map_lock);
        ctx.server->sky_map = map;
    }
    send_line(ctx, "<IMG ALIGN=LEFT SRC=\"SAT.PNG\">");
    send_line(ctx, "<TABLE BORDER=5><TR><TH ALIGN = MIDDLE><U>Number</U></TH>"
                   "<TH ALIGN = MIDDLE><U>Elevation</U></TH><TH ALIGN = MIDDLE><U>Azimuth</U></TH>"
                   "<TH ALIGN = MIDDLE><U>SNR</U></TH></TR>");
    for (const TSkySatellite& s : used)
        send_line(ctx, "<TR><TH ALIGN=MIDDLE>" + std::to_string(s.number) + "</TH>" +
                           "<TH ALIGN=MIDDLE>" + std::to_string(s.elevation) + "</TH>" +
                           "<TH ALIGN=MIDDLE>" + std::to_string(s.azimuth) + "</TH>" +
                           "<TH ALIGN=MIDDLE>" + std::to_string(s.snr) + "</TH></TR>");
    send_line(ctx, "</TABLE><HR>");
}

void send_satellite_png(TWebContext& ctx) {
    send_line(ctx, "HTTP/1.0 200 OK");
    send_line(ctx, kServerLine);
    send_line(ctx, "Content-type: image/png");
    send_line(ctx, "Cache-Control: no-cache\r\nPragma: no-cache");
    send_line(ctx, "");
    if (ctx.get) {
        TSkyMap map;
        {
            std::lock_guard<std::mutex> hold(ctx.server->sky_map_lock);
            map = ctx.server->sky_map;
        }
        TSatellitePng png;
        build_satellite_png(map, png);
        send_data(ctx, png.data(), png.size());
    }
    close_connection(ctx);
}

} // namespace mirva2

// The status page's sky map of the satellites in use and SAT.PNG, the file
// the browser fetches for it. The picture is a one-bit buffer of the
// station's server; the PNG around it is written here byte by byte (one
// stored zlib block, so its size is fixed), with no image or compression
// library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mirva2 {

struct TWebContext;

constexpr int kMapSize = 176;
constexpr size_t kMapRowBytes = 23; // the filter byte, then 22 bytes of pixels
constexpr size_t kPngSize = 4116;
using TSkyMap = std::array<uint8_t, kMapRowBytes * kMapSize>;
using TSatellitePng = std::array<uint8_t, kPngSize>;

// Drawing on the picture (bit 1 white); x and y are held to 0..175.
void set_map_pixel(TSkyMap& map, int x, int y);
void draw_map_circle(TSkyMap& map, int cx, int cy, int radius);
// The circle's stepping keeps every point within half a pixel of the radius.
// A disc: nothing for a radius above 20.
void fill_map_disc(TSkyMap& map, int cx, int cy, int radius);

// The CRC-32 of PNG chunks and the zlib stream's Adler-32.
uint32_t png_crc32(const uint8_t* bytes, size_t length);
uint32_t adler32(const uint8_t* bytes, size_t length);

// The whole file around the picture as it stands.
void build_satellite_png(const TSkyMap& map, TSatellitePng& png);

// The status page's satellite section: the used satellites (number not 0,
// SNR above 24; at most 12 read) drawn on the server's picture and listed.
// Nothing when none is used, and the picture is left as it was.
void draw_satellite_map(TWebContext& ctx, const uint8_t* satellite_status);
// SAT.PNG: the server's picture as the last status page left it.
void send_satellite_png(TWebContext& ctx);

} // namespace mirva2

// Configuration records as the datalogger client library writes them: 512-byte
// opaque records of the stream "  OCF" whose blockettes 2000 carry the global
// programming record ("GL") and the data port's token image ("T<n>") in
// pieces of at most 436 bytes, packed into records by the library's rule.
// Also a token image builder with the channels the tests describe.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "lib610/libseed.h"
#include "tests/lib610/core/token_image.h"

namespace tokentest {

using Bytes = std::vector<uint8_t>;

// One blockette 2000.
struct TPiece {
    std::string tag; // "GL", "T1", ...
    Bytes data;
    uint8_t flags = 0;
    uint32_t number = 0;
};

constexpr size_t kPiece = 436;
constexpr int kRecord = 512;

// The blockette's room in the record, as the library steps.
inline int piece_step(const TPiece& p) {
    return int((p.data.size() + 23) & ~size_t(3));
}

// One record holding the pieces, chained from byte 56. An archive keeps the
// records of an hour together in records of 4,096 bytes (`exponent` 12).
inline Bytes config_record(double start, const std::vector<TPiece>& pieces, uint32_t sequence = 1,
                           int exponent = 9) {
    Bytes rec(size_t(1) << exponent, 0);
    lib610::TSeedHeader h;
    h.sequence = sequence;
    std::memcpy(h.station, "TOKS ", 5);
    std::memcpy(h.channel, "OCF", 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = start;
    h.rate_factor = 0;
    h.encoding = 0;
    h.record_exponent = uint8_t(exponent);
    h.b1000_next = 56;
    h.blockette_count = uint8_t(pieces.size() + 1);
    uint8_t* p = rec.data();
    lib610::store_data_header(p, h, false);
    int at = 56, last = -1;
    for (const TPiece& piece : pieces) {
        if (last >= 0) put_be16(rec.data() + last + 2, uint16_t(at));
        lib610::TOpaqueBlockette b;
        b.record_number = piece.number;
        b.data_flags = piece.flags;
        b.header_field_count = 1;
        b.header_fields = piece.tag + "~";
        uint8_t* q = rec.data() + at;
        lib610::store_opaque_blockette(q, b, piece.data.data(), int(piece.data.size()));
        last = at;
        at += piece_step(piece);
    }
    return rec;
}

// The pieces of one configuration write: GL (when given), then the image in
// pieces with the flags 1 (whole), 5 (first), 13 (middle), 9 (last).
inline std::vector<TPiece> config_pieces(const Bytes& gl, const Bytes& image, int port = 1) {
    std::vector<TPiece> out;
    if (!gl.empty()) out.push_back({"GL", gl, 0, 0});
    const size_t n = (image.size() + kPiece - 1) / kPiece;
    for (size_t i = 0; i < n; ++i) {
        const size_t at = i * kPiece;
        const Bytes part(image.begin() + long(at),
                         image.begin() + long(std::min(image.size(), at + kPiece)));
        const uint8_t flags = n == 1 ? 1 : i == 0 ? 5 : i + 1 == n ? 9 : 13;
        out.push_back({"T" + std::to_string(port), part, flags, uint32_t(i)});
    }
    return out;
}

// The pieces packed into records: a piece that does not fit the record's
// room goes into the next one.
inline std::vector<Bytes> pack_records(double start, const std::vector<TPiece>& pieces,
                                       int exponent = 9) {
    std::vector<Bytes> out;
    std::vector<TPiece> current;
    int write = 56;
    auto close = [&] {
        out.push_back(config_record(start, current, uint32_t(out.size() + 1), exponent));
        current.clear();
        write = 56;
    };
    for (const TPiece& p : pieces) {
        if (write + piece_step(p) > (1 << exponent) && !current.empty()) close();
        current.push_back(p);
        write += piece_step(p);
    }
    if (!current.empty()) close();
    return out;
}

inline std::vector<Bytes> config_write(double start, const Bytes& gl, const Bytes& image,
                                       int port = 1) {
    return pack_records(start, config_pieces(gl, image, port));
}

// A global programming record with the gain maps of the six main channels
// (two bits each, channel 1 lowest).
inline Bytes global_programming(uint16_t gain_map) {
    Bytes b(160, 0);
    put_be16(b.data() + 8, gain_map);
    return b;
}
inline uint16_t gain_map(std::initializer_list<int> channels) {
    uint16_t g = 0;
    int i = 0;
    for (int c : channels)
        g = uint16_t(g | (c & 3) << (2 * i++));
    return g;
}

// A token image: version 0, the station codes, main channel 1 at 100 sps,
// a channel decimated from it with a scale factor, an environmental input
// voltage scaled by 10, the channel "VEA" from (source, parameter), and
// `fillers` filler channels so that the image spans several pieces.
inline Bytes channel_image(uint8_t vea_source, uint8_t vea_parameter, int fillers = 40) {
    Image im;
    im.u8(1), im.u8(0);
    im.u8(2), im.chars("XX"), im.chars("TOKS ");
    im.u8(3), im.u16(4000);
    im.lcq("00", "BHZ", 1, 0xE0, 5, 0, 100);
    // Every optional field present, in order; scale 2.5, derived from LCQ 1.
    {
        Image opt;
        opt.u16(7), opt.f32(0.5f), opt.u16(60), opt.u8(255), opt.f32(2.5f), opt.u32(4);
        opt.u8(0), opt.u8(3), opt.u8(1), opt.u8(9);
        im.lcq("00", "LHZ", 2, 0x00, 0, 0x7F8, 1, opt.b);
    }
    {
        Image opt;
        opt.f32(10.0f);
        im.lcq("  ", "VEP", 3, 0xFC, 19, 0x80, -10, opt.b);
    }
    im.lcq("  ", "VEA", 4, vea_source, vea_parameter, 0, -10);
    for (int i = 0; i < fillers; ++i)
        im.lcq("10", "LX" + std::string(1, char('A' + i % 26)), uint8_t(10 + i), 0x81, 0, 0, 1);
    if (im.b.size() % 2) im.u8(0);
    return im.b;
}

} // namespace tokentest

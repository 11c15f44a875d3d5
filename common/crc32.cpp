#include "common/crc32.h"

#include <cstddef>

namespace {

constexpr uint32_t kPolynomial = 0x56070368u;

constexpr TCrcTable make_table() {
    TCrcTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = 0;
        uint32_t b = i << 24;
        for (int k = 0; k < 8; ++k) {
            if ((c ^ b) & 0x80000000u)
                c = (c << 1) ^ kPolynomial;
            else
                c <<= 1;
            b <<= 1;
        }
        t[i] = c;
    }
    return t;
}

constexpr TCrcTable kTable = make_table();
static_assert(kTable[1] == 0x56070368u && kTable[128] == 0x9566DA68u && kTable[255] == 0xD4466D68u);

// kSliced[n][b]: the register's change from a byte b followed by n zero
// bytes, so eight bytes are taken in one step of eight independent look-ups
// (the packet journal checks every data packet it keeps, and a byte at a time
// was most of its CPU).
constexpr std::array<TCrcTable, 8> make_sliced() {
    std::array<TCrcTable, 8> t{};
    t[0] = kTable;
    for (size_t n = 1; n < 8; ++n)
        for (size_t i = 0; i < 256; ++i)
            t[n][i] = (t[n - 1][i] << 8) ^ kTable[t[n - 1][i] >> 24];
    return t;
}

constexpr std::array<TCrcTable, 8> kSliced = make_sliced();

} // namespace

const TCrcTable& build_crc_table() {
    return kTable;
}

void update_crc32(const uint8_t* data, long count, uint32_t& crc) {
    uint32_t r = crc;
    long i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* d = data + i;
        const uint32_t x = r ^ (uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 |
                                uint32_t(d[3]));
        r = kSliced[7][x >> 24] ^ kSliced[6][(x >> 16) & 0xFF] ^ kSliced[5][(x >> 8) & 0xFF] ^
            kSliced[4][x & 0xFF] ^ kSliced[3][d[4]] ^ kSliced[2][d[5]] ^ kSliced[1][d[6]] ^
            kSliced[0][d[7]];
    }
    for (; i < count; ++i)
        r = (r << 8) ^ kTable[((r >> 24) ^ data[i]) & 0xFF];
    crc = r;
}

uint32_t compute_crc32(const uint8_t* data, long count) {
    uint32_t crc = 0;
    update_crc32(data, count, crc);
    return crc;
}

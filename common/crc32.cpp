#include "common/crc32.h"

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

} // namespace

const TCrcTable& build_crc_table() {
    return kTable;
}

void update_crc32(const uint8_t* data, long count, uint32_t& crc) {
    uint32_t r = crc;
    for (long i = 0; i < count; ++i)
        r = (r << 8) ^ kTable[((r >> 24) ^ data[i]) & 0xFF];
    crc = r;
}

uint32_t compute_crc32(const uint8_t* data, long count) {
    uint32_t crc = 0;
    update_crc32(data, count, crc);
    return crc;
}

/*
 * Thin wrappers that offer the common byte-order, CRC and address helpers inside the tess
 * namespace.
 */
#include "tessival/data/gensup.h"

#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/crc32.h"

namespace tess {

uint32_t swap_bytes32(uint32_t value) {
    return swap32(value);
}

float load_float_be(const uint8_t* p) {
    return load_be_float(p);
}

void build_crc_table() {
    (void)::build_crc_table();
}

uint32_t update_crc32(const uint8_t* data, size_t length, uint32_t value) {
    // Swapped on entry and again on return, so one call's result can be passed as the next call's
    // `value`.
    uint32_t crc = swap32(value);
    ::update_crc32(data, long(length), crc);
    return swap32(crc);
}

uint32_t compute_crc(const uint8_t* data, size_t length) {
    return update_crc32(data, length, 0);
}

uint32_t parse_dotted_ip(std::string_view text) {
    return ::parse_dotted_ip(text);
}

} // namespace tess

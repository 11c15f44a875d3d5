// Token images from a datalogger's memory: the header scan and the decoder
// take any bytes, and whatever the decoder builds encodes to a canonical
// image that decodes and encodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "brannox/config/tokens.h"

namespace {

bool decode_encode(TTokenGlobals& t, const uint8_t* data, size_t size) {
    add_builtin_fir_filters(t.fir_filters);
    decode_token_image(t, data, size, nullptr);
    return encode_token_image(t).written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kTokenImageSize) size = kTokenImageSize; // the memory holds no more
    TTokenHeaderScan scan;
    scan_token_image_header(data, size, scan);

    TTokenGlobals first;
    if (!decode_encode(first, data, size)) return 0;
    TTokenGlobals second;
    if (!decode_encode(second, first.image.bytes.data(), first.image.length) ||
        second.image.length != first.image.length ||
        std::memcmp(second.image.bytes.data(), first.image.bytes.data(), first.image.length) != 0)
        __builtin_trap();
    return 0;
}

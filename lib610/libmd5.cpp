/*
 * Wraps the shared MD5 code in start, add and finish steps on a caller-owned work record.
 */
#include "lib610/libmd5.h"

#include <cstdio>

#include "common/byteorder.h"

namespace lib610 {

void md5_start(TMd5Work& w) {
    w.md5.init();
}

void md5_add(TMd5Work& w, const void* bytes, int count) {
    // An empty text adds nothing, and its pointer is not touched.
    if (count > 0) w.md5.update(static_cast<const uint8_t*>(bytes), size_t(count));
}

void md5_finish(TMd5Work& w, uint32_t out[4]) {
    TMd5Digest d = w.md5.finish();
    for (int i = 0; i < 4; ++i)
        out[i] = be32(d.data() + 4 * i);
}

void md5_text(TMd5Work& w, const std::string& text, uint32_t out[4]) {
    md5_start(w);
    md5_add(w, text.data(), int(text.size()));
    md5_finish(w, out);
}

std::string hex64_text(const uint32_t words[2]) {
    char b[17];
    // Zero padding keeps both halves at eight digits: {2, 1} gives "0000000100000002".
    std::snprintf(b, sizeof b, "%08x%08x", words[1], words[0]);
    return b;
}

} // namespace lib610

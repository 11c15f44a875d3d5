// MD5 for the library's registration answers and passwords, over the shared
// digest code. One work record per station, so stations hash side by side.
#pragma once

#include <cstdint>
#include <string>

#include "common/md5.h"

namespace lib610 {

struct TMd5Work {
    Md5 md5;
};

void md5_start(TMd5Work& w);
void md5_add(TMd5Work& w, const void* bytes, int count);
// Four words; storing each with store_long (big-endian) gives the digest bytes in order.
void md5_finish(TMd5Work& w, uint32_t out[4]);
// The digest of a text's characters, as the four words above.
void md5_text(TMd5Work& w, const std::string& text, uint32_t out[4]);

// A 64-bit value held as two words (words[1] is the high half) as 16
// lower-case hexadecimal digits, high half first.
std::string hex64_text(const uint32_t words[2]);

} // namespace lib610

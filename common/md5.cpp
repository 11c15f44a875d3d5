/*
 * Computes MD5 digests incrementally and formats bytes as hexadecimal. Input of any length is
 * gathered in a 64-byte buffer, and transform() folds each full block into the four state words.
 * finish() feeds padding and length through the same update() path, then writes the state out.
 * Because this changes the state and the bit count, a second finish() without init() gives a
 * different result.
 */
#include "common/md5.h"

#include <cstring>

#include "common/byteorder.h"

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The shift count must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the kShift
// entries run from 4 to 23.
inline uint32_t rotate_left32(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

} // namespace

void Md5::init() {
    state_[0] = 0x67452301;
    state_[1] = 0xEFCDAB89;
    state_[2] = 0x98BADCFE;
    state_[3] = 0x10325476;
    bits_ = 0;
    fill_ = 0;
}

void Md5::transform(const uint8_t block[64]) {
    uint32_t x[16];
    // MD5 reads the block as little-endian words whatever the host's byte order.
    for (int i = 0; i < 16; ++i)
        x[i] = le32(block + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Each round visits all 16 words once in its own order; here steps 16, 17 and 18 take
            // words 1, 6 and 11.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The four working words move round by one place per step, and only the new b is computed;
        // t keeps the old d until a can take it.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotate_left32(a + f + kSine[i] + x[g], kShift[i]);
        a = t;
    }
    // Adding to the former state, not replacing it, chains this block to the ones before.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const uint8_t* data, size_t count) {
    bits_ += uint64_t(count) * 8;
    while (count > 0) {
        size_t take = std::min(count, sizeof buffer_ - fill_);
        std::memcpy(buffer_ + fill_, data, take);
        fill_ += take;
        data += take;
        count -= take;
        // A full buffer is consumed at once, so fill_ is below 64 between calls; finish() relies
        // on this for its padding length.
        if (fill_ == sizeof buffer_) {
            transform(buffer_);
            fill_ = 0;
        }
    }
}

TMd5Digest Md5::finish() {
    uint8_t length[8];
    // The length is saved before padding, because update() counts the padding bytes in bits_ too.
    put_le64(length, bits_);
    static const uint8_t kPad[64] = {0x80};
    // Padding ends at byte 56 of a block, leaving 8 for the length. With fill_ 3 it takes 53
    // bytes; with fill_ 60 it takes 60 and runs into the next block. It is 1 to 64 bytes long, so
    // the 0x80 marker always goes in and kPad suffices.
    size_t pad = fill_ < 56 ? 56 - fill_ : 120 - fill_;
    update(kPad, pad);
    // These 8 bytes complete the block, so its transform has run before the state is read below.
    update(length, 8);
    TMd5Digest out;
    for (int i = 0; i < 4; ++i)
        put_le32(out.data() + 4 * i, state_[i]);
    return out;
}

TMd5Digest md5_string(std::string_view text) {
    Md5 m;
    m.update(text);
    return m.finish();
}

std::string bytes_to_hex(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        s[2 * i] = kDigits[bytes[i] >> 4];
        s[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return s;
}

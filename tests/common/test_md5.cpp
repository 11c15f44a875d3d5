/*
 * Checks the MD5 code for known digests, for input that arrives in pieces, and for its hex output.
 * The one-shot md5_string is compared with published digests first and then serves as the
 * reference for an Md5 object fed by update and closed by finish. Digests are compared as
 * lower-case hex text or directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/md5.h"

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digest_to_hex(md5_string(c.text)), c.digest) << c.text;
}

TEST(Md5, BlockBoundariesAgreeWithPiecewiseUpdates) {
    // Lengths around the 55/56/64-byte padding boundaries, up to a 255-character short string.
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 255u}) {
        std::string s(n, 'x');
        for (size_t i = 0; i < n; ++i)
            s[i] = char('a' + i % 26);
        Md5 m;
        // Pieces of 7 bytes do not divide 64, so they straddle the block boundaries. substr
        // shortens the last piece.
        for (size_t i = 0; i < n; i += 7)
            m.update(std::string_view(s).substr(i, 7));
        EXPECT_EQ(m.finish(), md5_string(s)) << n;
    }
    // 255 characters, checked against an independent digest.
    EXPECT_EQ(digest_to_hex(md5_string(std::string(255, 'a'))), "46bc249a5a8fc5d622cf12c42c463ae0");
}

// Bytes come out in the order they lie in memory, so a conversion through a little-endian integer
// would reverse them.
TEST(Md5, BytesToHex16IsLowerCaseInMemoryOrder) {
    const uint8_t b[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(bytes_to_hex16(b), "0123456789abcdef");
}

/*
 * Checks the conversions between numbers and bytes in a fixed order, and the text forms of network
 * addresses. Stores are checked byte by byte as well as by loading them back, since a store and a
 * load with the same mistake would cancel out. The address tests go from text to a number and
 * back, and end with host lookups that also report whether a resolver was needed.
 */
#include <gtest/gtest.h>

#include "common/addrtext.h"
#include "common/byteorder.h"

TEST(ByteOrder, LoadsStoresAndSwaps) {
    uint8_t b[8];
    put_be32(b, 0x01020304);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(be32(b), 0x01020304u);
    put_le32(b, 0x01020304);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(le32(b), 0x01020304u);
    put_be64(b, 0x0000000100ABCDEFull);
    // Bytes 3 and 7 end the two 32-bit halves, so swapped halves would show up here.
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(b[7], 0xEF);
    EXPECT_EQ(be64(b), 0x0000000100ABCDEFull);
    EXPECT_EQ(swap32(0x11223344u), 0x44332211u);
    // -2 is 0xFFFFFFFE, and reversing its bytes gives 0xFEFFFFFF.
    EXPECT_EQ(swap32(int32_t(-2)), int32_t(0xFEFFFFFF));

    store_be_float(b, -1.5f);
    // The sign bit, the exponent 127 and the fraction one half give 0xBFC00000.
    EXPECT_EQ(be32(b), 0xBFC00000u);
    EXPECT_FLOAT_EQ(load_be_float(b), -1.5f);
}

// Bit 15 decides: 0x7FFF stays as it is, while 0x8000 gets its upper 16 bits set.
TEST(ByteOrder, SignExtend16) {
    struct Case {
        uint32_t in, out;
    } cases[] = {{0x8001, 0xFFFF8001},
                 {0x7FFF, 0x7FFF},
                 {0x0000, 0x0000},
                 {0xFFFF, 0xFFFFFFFF},
                 {0x8000, 0xFFFF8000}};
    for (const auto& c : cases)
        EXPECT_EQ(sign_extend16(c.in), c.out) << std::hex << c.in;
}

TEST(AddressText, Table) {
    struct Case {
        const char* text;
        uint32_t host_order; // kNoAddress for "all ones"
        const char* back;    // ip_to_text of the result
    } cases[] = {
        {"10.172.53.5", 0x0AAC3505, "10.172.53.5"},
        {"255.255.255.255", 0xFFFFFFFF, "255.255.255.255"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"127.0.0.2", 0x7F000002, "127.0.0.2"},
        {"10.172.53", kNoAddress, "255.255.255.255"}, // two dots
        {"1.2.3.4.5", kNoAddress, "255.255.255.255"}, // four dots
        {"1.2.3.256", kNoAddress, "255.255.255.255"}, // malformed
        {"a.b.c.d", kNoAddress, "255.255.255.255"},
        {"", kNoAddress, "255.255.255.255"},
    };
    for (const auto& c : cases) {
        uint32_t a = parse_dotted_ip(c.text);
        // All ones are the same in either byte order, so a failed parse can be compared with
        // kNoAddress after the conversion too.
        EXPECT_EQ(ip_host_order(a), c.host_order) << c.text;
        EXPECT_EQ(ip_to_text(a), c.back) << c.text;
    }
    // The first number is the lowest-addressed byte.
    uint32_t a = parse_dotted_ip("10.172.53.5");
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&a)[0], 10);
}

TEST(AddressText, MacTextAndPadding) {
    const uint8_t mac[6] = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
    EXPECT_EQ(mac_to_text(mac), "00:0A:1B:2C:3D:4E");
    // Only the low byte counts: 0x1FF becomes 0xFF, which is 255.
    EXPECT_EQ(byte_to_text(0x1FF), "255");
    EXPECT_EQ(pad_left(5, '0', "42"), "00042");
    EXPECT_EQ(pad_left(2, '0', "12345"), "12345");
}

TEST(AddressText, LookupHost) {
    // Starts as true so that the first check shows the function clears the flag itself.
    bool looked_up = true;
    EXPECT_EQ(lookup_host("255.255.255.255", looked_up), kNoAddress);
    EXPECT_FALSE(looked_up);
    EXPECT_EQ(ip_to_text(lookup_host("127.0.0.2", looked_up)), "127.0.0.2");
    EXPECT_FALSE(looked_up);
    EXPECT_EQ(ip_to_text(lookup_host("localhost", looked_up)), "127.0.0.1");
    EXPECT_TRUE(looked_up);
    // The .invalid domain is reserved and never resolves. The flag still becomes true, as it
    // records the attempt and not the result.
    EXPECT_EQ(lookup_host("no-such-host.invalid", looked_up), kNoAddress);
    EXPECT_TRUE(looked_up);
}

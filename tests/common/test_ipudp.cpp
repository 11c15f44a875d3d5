// IPv4/UDP headers and the Internet checksum, against datagrams worked out
// by hand (RFC 791, RFC 768, RFC 1071).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/ipudp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result is the complement of the folded sum. In the first row the words add up to 2ddf0, the
// carry 2 is added back to give ddf2, and its complement is 220d.
TEST(InetChecksum, Cases) {
    struct {
        const char* name;
        Bytes data;
        // A plain sum, neither folded nor complemented. In the carries row 1FFFF + FFFF + FFFF is
        // 3FFFD, which folds to 10000 and needs a second fold to reach 1, hence FFFE.
        uint32_t initial;
        uint16_t want;
    } cases[] = {
        // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2.
        {"RFC 1071 example", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0, 0x220d},
        {"odd byte padded with zero", {0x01}, 0, 0xFEFF},
        {"initial sum added first", {0x00, 0x01}, 0x0002, 0xFFFC},
        {"carries folded back until none is left", {0xFF, 0xFF, 0xFF, 0xFF}, 0x0001FFFF, 0xFFFE},
        {"nothing", {}, 0, 0xFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inet_checksum(c.data.data(), c.data.size(), c.initial), c.want) << c.name;
}

TEST(UdpDatagram, HeadersAsWorkedOut) {
    struct {
        const char* name;
        Bytes payload;
        Bytes want;
    } cases[] = {
        {"payload with END and ESC",
         {0xC0, 0xDB, 0x01, 0x02, 0x03},
         {0x45, 0x00, 0x00, 0x21, 0x00, 0x07, 0x40, 0x00, 0xFF, 0x11, 0xFC,
          0x61, 0x0A, 0xAC, 0x35, 0x05, 0x0A, 0xAC, 0x35, 0x06, 0x0F, 0xA0,
          0x15, 0xEA, 0x00, 0x0D, 0x96, 0x09, 0xC0, 0xDB, 0x01, 0x02, 0x03}},
        {"a computed UDP checksum of 0 goes as FFFF",
         {0x5A, 0xED},
         {0x45, 0x00, 0x00, 0x1E, 0x00, 0x07, 0x40, 0x00, 0xFF, 0x11,
          0xFC, 0x64, 0x0A, 0xAC, 0x35, 0x05, 0x0A, 0xAC, 0x35, 0x06,
          0x0F, 0xA0, 0x15, 0xEA, 0x00, 0x0A, 0xFF, 0xFF, 0x5A, 0xED}},
    };
    const uint32_t src = 0x0AAC3505, dst = 0x0AAC3506; // 10.172.53.5 -> .6
    for (const auto& c : cases) {
        // One overload returns a new datagram, the other writes the 28 header bytes in front of a
        // payload already in place. Both must give the same bytes.
        EXPECT_EQ(build_udp_datagram(src, dst, 4000, 5610, 7, c.payload.data(), c.payload.size()),
                  c.want)
            << c.name;
        // The 0xEE fill makes a header byte that is left unwritten show up in the comparison.
        Bytes in_place(28 + c.payload.size(), 0xEE); // headers not yet written
        std::copy(c.payload.begin(), c.payload.end(), in_place.begin() + 28);
        build_udp_datagram(in_place.data(), c.payload.size(), src, dst, 4000, 5610, 7);
        EXPECT_EQ(in_place, c.want) << c.name;
        // Each checksum verifies to 0 over what it covers.
        EXPECT_EQ(inet_checksum(c.want.data(), 20), 0) << c.name;
        // Leaves out the 20-byte IP header: 33 - 20 = 13 for the first row, the 0x000D in its UDP
        // header.
        const uint16_t udp_length = uint16_t(c.want.size() - 20);
        EXPECT_EQ(
            inet_checksum(c.want.data() + 20, udp_length, udp_pseudo_sum(src, dst, udp_length)), 0)
            << c.name;
    }
}

} // namespace

/*
 * Checks the packet checksum and the packet header that carries it. The checksum is compared with
 * known values, then with itself when the data arrives in pieces, and then with a slow bit-by-bit
 * version written here. The packet tests stamp a header, which stores length, numbers and
 * checksum, and then damage the bytes or the size to see that check_packet refuses them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/crc32.h"
#include "common/vnppacket.h"

TEST(PacketCrc, KnownValues) {
    const auto& t = build_crc_table();
    EXPECT_EQ(t[0], 0u);
    // Entry 1 is the polynomial itself, as its single bit leaves the register on the last shift.
    EXPECT_EQ(t[1], 0x56070368u);
    EXPECT_EQ(t[128], 0x9566DA68u);
    EXPECT_EQ(t[255], 0xD4466D68u);

    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(compute_crc32(abc, 3), 0xB0DC1C60u);
    // The register starts at 0 and is not inverted at the end, so no data gives 0; a negative
    // length counts as no data.
    EXPECT_EQ(compute_crc32(abc, 0), 0u);
    EXPECT_EQ(compute_crc32(abc, -1), 0u);

    // Stored most significant byte first.
    uint8_t field[4];
    store_be32(field, compute_crc32(abc, 3));
    EXPECT_EQ(field[0], 0xB0);
    EXPECT_EQ(field[1], 0xDC);
    EXPECT_EQ(field[2], 0x1C);
    EXPECT_EQ(field[3], 0x60);
}

TEST(PacketCrc, RunningRegisterEqualsOneShot) {
    const uint8_t data[] = "the datalogger's packet format";
    uint32_t crc = 0;
    update_crc32(data, 10, crc);
    // crc carries the state on from the first call. sizeof includes the string's closing zero, and
    // the one-shot sum below covers the same bytes.
    update_crc32(data + 10, sizeof data - 10, crc);
    EXPECT_EQ(crc, compute_crc32(data, sizeof data));
}

// The register taken eight bytes at a time equals the polynomial division
// done bit by bit, for every length and start (the table steps and the byte
// steps of a tail meet at any point).
TEST(PacketCrc, EightBytesAtATimeEqualBitByBit) {
    // Takes each byte from its highest bit down. When the bit shifted out of the register differs
    // from the data bit, the polynomial is added by exclusive or.
    auto bitwise = [](const uint8_t* d, size_t n, uint32_t r) {
        for (size_t i = 0; i < n; ++i)
            for (int b = 7; b >= 0; --b) {
                const bool top = ((r >> 31) ^ (d[i] >> b)) & 1;
                r = (r << 1) ^ (top ? 0x56070368u : 0);
            }
        return r;
    };
    std::vector<uint8_t> data(600);
    // A fixed start value gives the same bytes in every run, so a failure can be repeated.
    uint32_t x = 12345;
    for (uint8_t& b : data)
        b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    for (size_t start : {0, 1, 3, 7}) {
        for (size_t n = 0; n <= 70; ++n)
            EXPECT_EQ(compute_crc32(data.data() + start, long(n)), bitwise(&data[start], n, 0))
                << "start " << start << " length " << n;
        uint32_t crc = 0;
        // Neither length is a multiple of eight (13 = 8 + 5, 500 = 62 * 8 + 4), so the second call
        // has to continue from a register left by single byte steps.
        update_crc32(data.data() + start, 13, crc);
        update_crc32(data.data() + start + 13, 500, crc);
        EXPECT_EQ(crc, bitwise(&data[start], 513, 0)) << "start " << start;
    }
}

TEST(Packet, StampedPacketChecksAndAnyFlippedBitFails) {
    std::vector<uint8_t> p(12 + 5);
    for (int i = 0; i < 5; ++i)
        p[12 + i] = uint8_t(0xC0 + i);
    // The payload is filled in first because the checksum covers it; a later change would make the
    // packet invalid.
    stamp_packet(p.data(), 31, 5, 0x1234, 0x00FF);
    TPacketHeader h{p.data()};
    EXPECT_EQ(h.command(), 31);
    EXPECT_EQ(h.version(), 2);
    EXPECT_EQ(h.length(), 5);
    EXPECT_EQ(h.sequence(), 0x1234);
    EXPECT_EQ(h.acknowledge(), 0x00FF);
    ASSERT_EQ(check_packet(p.data(), p.size()), PacketCheck::ok);
    // Covers all 17 bytes, including the four of the stored checksum, for 136 damaged packets in
    // all.
    for (size_t byte = 0; byte < p.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto q = p;
            q[byte] ^= uint8_t(1 << bit);
            EXPECT_NE(check_packet(q.data(), q.size()), PacketCheck::ok)
                << "byte " << byte << " bit " << bit;
        }
    }
}

TEST(Packet, EmptyPacketCrcCoversTheEightHeaderBytes) {
    uint8_t p[12] = {};
    stamp_packet(p, 20, 0, 7);
    // The checksum sits in the first four bytes and cannot cover itself, so the sum begins at byte
    // 4.
    EXPECT_EQ(be32(p), compute_crc32(p + 4, 8));
    EXPECT_EQ(check_packet(p, 12), PacketCheck::ok);
}

TEST(Packet, LengthMustMatchTheReceivedSize) {
    struct Case {
        size_t length_field;
        size_t size;
        PacketCheck want;
    } cases[] = {
        {0, 11, PacketCheck::too_short},  {4, 12, PacketCheck::bad_length},
        {4, 17, PacketCheck::bad_length}, {565, 577, PacketCheck::bad_length},
        {564, 576, PacketCheck::ok},      {4, 16, PacketCheck::ok},
    };
    for (const auto& c : cases) {
        // At least 12 bytes even for the size of 11, since stamping writes a whole header.
        std::vector<uint8_t> p(std::max<size_t>(c.size, 12));
        // The length is limited to what the buffer holds, as the checksum is computed over that
        // many bytes.
        stamp_packet(p.data(), 1, uint16_t(std::min<size_t>(c.length_field, p.size() - 12)), 1);
        // Puts the wanted length in after stamping, which can leave the checksum stale. The row
        // with length 4 and size 12 still expects bad_length, so the length must be judged before
        // the checksum.
        put_be16(p.data() + 6, uint16_t(c.length_field));
        if (c.want == PacketCheck::ok) stamp_packet(p.data(), 1, uint16_t(c.length_field), 1);
        EXPECT_EQ(check_packet(p.data(), c.size), c.want)
            << "length " << c.length_field << " size " << c.size;
    }
}

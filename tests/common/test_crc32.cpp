#include <gtest/gtest.h>

#include <vector>

#include "common/crc32.h"
#include "common/vnppacket.h"

TEST(PacketCrc, KnownValues) {
    const auto& t = build_crc_table();
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[1], 0x56070368u);
    EXPECT_EQ(t[128], 0x9566DA68u);
    EXPECT_EQ(t[255], 0xD4466D68u);

    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(compute_crc32(abc, 3), 0xB0DC1C60u);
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
    update_crc32(data + 10, sizeof data - 10, crc);
    EXPECT_EQ(crc, compute_crc32(data, sizeof data));
}

TEST(Packet, StampedPacketChecksAndAnyFlippedBitFails) {
    std::vector<uint8_t> p(12 + 5);
    for (int i = 0; i < 5; ++i)
        p[12 + i] = uint8_t(0xC0 + i);
    stamp_packet(p.data(), 31, 5, 0x1234, 0x00FF);
    TPacketHeader h{p.data()};
    EXPECT_EQ(h.command(), 31);
    EXPECT_EQ(h.version(), 2);
    EXPECT_EQ(h.length(), 5);
    EXPECT_EQ(h.sequence(), 0x1234);
    EXPECT_EQ(h.acknowledge(), 0x00FF);
    ASSERT_EQ(check_packet(p.data(), p.size()), PacketCheck::ok);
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
        std::vector<uint8_t> p(std::max<size_t>(c.size, 12));
        stamp_packet(p.data(), 1, uint16_t(std::min<size_t>(c.length_field, p.size() - 12)), 1);
        put_be16(p.data() + 6, uint16_t(c.length_field));
        if (c.want == PacketCheck::ok) stamp_packet(p.data(), 1, uint16_t(c.length_field), 1);
        EXPECT_EQ(check_packet(p.data(), c.size), c.want)
            << "length " << c.length_field << " size " << c.size;
    }
}

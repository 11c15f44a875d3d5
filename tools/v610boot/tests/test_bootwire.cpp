// The boot loader's own CRC, packet and SLIP code, checked against the
// programs' common CRC and against hand-made frames.
#include <gtest/gtest.h>

#include "common/crc32.h"
#include "tools/v610boot/bootwire.h"

using namespace v610boot;
using Bytes = std::vector<uint8_t>;

TEST(BootWire, CrcAgreesWithTheCommonPacketCrc) {
    // The single bytes give the table; longer runs the register's carry.
    EXPECT_EQ(boot_crc(Bytes{0x01}.data(), 1), 0x56070368u);
    EXPECT_EQ(boot_crc(Bytes{0x80}.data(), 1), 0x9566DA68u);
    // With a count of 0 the loop does not run, so a null pointer is allowed.
    EXPECT_EQ(boot_crc(nullptr, 0), 0u);
    Bytes data;
    // A fixed start value gives the same 1500 bytes on every run, so a mismatch can be repeated.
    uint32_t x = 12345;
    for (int i = 0; i < 1500; ++i) {
        x = x * 1103515245u + 12345u;
        data.push_back(uint8_t(x >> 16));
    }
    for (size_t n : {1u, 2u, 7u, 8u, 12u, 100u, 520u, 1500u})
        EXPECT_EQ(boot_crc(data.data(), n), compute_crc32(data.data(), long(n))) << n;
}

// The header bytes in the first check differ enough to show a swapped byte order: length 3 must
// read 0, 3, sequence 0x0102 must read 1, 2 and acknowledge 0x0304 must read 3, 4.
TEST(BootWire, PacketsAreBuiltAndCheckedByTheirHeader) {
    Bytes p = make_packet(0xFA, 0x0102, 0x0304, {9, 8, 7});
    EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 12), (Bytes{0xFA, 2, 0, 3, 1, 2, 3, 4}));
    EXPECT_EQ(get32(p.data()), compute_crc32(p.data() + 4, long(p.size() - 4)));
    Packet out;
    std::string error;
    ASSERT_TRUE(parse_packet(p.data(), p.size(), out, error));
    EXPECT_EQ(out.command, 0xFA);
    EXPECT_EQ(out.sequence, 0x0102);
    EXPECT_EQ(out.acknowledge, 0x0304);
    EXPECT_EQ(out.data, (Bytes{9, 8, 7}));

    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    Bytes bad_crc = p;
    // Flips a bit in the stored CRC, not in the bytes it covers, so the size and version checks
    // still pass.
    bad_crc[1] ^= 1;
    Bytes long_length = p;
    long_length[7] = 4; // CRC no longer matters: the size disagrees first
    Bytes version = make_packet(0xFA, 1, 1);
    // Changed after the CRC was computed, so the CRC is wrong as well. Getting "version 3" shows
    // that the version is checked first.
    version[5] = 3;
    std::vector<Case> cases = {
        {"short", Bytes(11, 0), "short frame"},
        {"length", long_length, "frame of 15 bytes with length 4"},
        {"version", version, "version 3"},
        {"crc", bad_crc, "crc"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_packet(c.bytes.data(), c.bytes.size(), out, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(BootWire, SlipFramesAndDecodes) {
    // Only C0 and DB are escaped. A plain DC passes unchanged, since it has a meaning only after
    // DB.
    EXPECT_EQ(slip_frame({1, 0xC0, 0xDB, 0xDC}),
              (Bytes{0xC0, 1, 0xDB, 0xDC, 0xDB, 0xDD, 0xDC, 0xC0}));
    struct Case {
        const char* name;
        Bytes line;
        std::vector<Bytes> frames;
        std::vector<std::string> errors;
    };
    // In the bad-escape case 0x41 is 65, and the 2 behind it is dropped with the frame. The END
    // that closes the broken frame also opens the next, so 5 arrives whole. Without a closing END
    // nothing is delivered.
    std::vector<Case> cases = {
        {"two frames and empty ones", {0xC0, 0xC0, 1, 2, 0xC0, 0xC0, 3, 0xC0}, {{1, 2}, {3}}, {}},
        {"escapes", {0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}, {{0xC0, 0xDB}}, {}},
        {"bad escape drops the frame",
         {0xC0, 1, 0xDB, 0x41, 2, 0xC0, 5, 0xC0},
         {{5}},
         {"escape followed by 65"}},
        {"no END yet", {0xC0, 1, 2}, {}, {}},
    };
    // One byte over the default limit of 600. The 7 after the closing END shows that the decoder
    // recovers.
    Bytes big(601, 0x11);
    big.insert(big.begin(), 0xC0);
    big.push_back(0xC0);
    big.push_back(7);
    big.push_back(0xC0);
    cases.push_back({"too long", big, {{7}}, {"frame longer than 600 bytes"}});
    for (const auto& c : cases) {
        // A new decoder for each case, so that an unfinished frame cannot leak into the next one.
        SlipDecoder d;
        std::vector<Bytes> frames;
        std::vector<std::string> errors;
        // One byte at a time: the state carries over.
        for (uint8_t b : c.line)
            d.feed(&b, 1, [&](const Bytes& f, const std::string& e) {
                if (e.empty())
                    frames.push_back(f);
                else
                    errors.push_back(e);
            });
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(errors, c.errors) << c.name;
    }
}

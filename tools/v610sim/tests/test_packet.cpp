// Packet layer, MD5, fault plans and SLIP framing of the simulator as units,
// and bad packets sent to a running simulator.
#include <gtest/gtest.h>

#include "common/md5.h"
#include "tools/v610sim/faults.h"
#include "tools/v610sim/simmd5.h"
#include "tools/v610sim/simpacket.h"
#include "tools/v610sim/slipip.h"
#include "tools/v610sim/tests/simclient.h"
#include "tools/v610sim/tests/simfixture.h"

using namespace v610sim;
using simtest::stamp;

// Checks packet building, MD5, fault plans and SLIP framing by direct calls, then sends damaged
// packets to a live simulator. Many expected values come from a second implementation, such as the
// test client's stamp, bit_crc, ones_sum and slip, so an error in the simulator's own code is not
// confirmed by that same code. Only SimBadPackets starts a simulator.
TEST(SimPacket, CrcVectors) {
    EXPECT_EQ(crc_table_entry(1), 0x56070368u);
    EXPECT_EQ(crc_table_entry(128), 0x9566DA68u);
    EXPECT_EQ(crc_table_entry(255), 0xD4466D68u);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(packet_crc(abc, 3), 0xB0DC1C60u);
    EXPECT_EQ(packet_crc(abc, 0), 0u);
    Bytes p = make_packet(20, 7, 0, nullptr, 0);
    ASSERT_EQ(p.size(), 12u);
    // A packet without data: the CRC covers the 8 header bytes behind it.
    EXPECT_EQ(rd32(p.data()), simtest::bit_crc(p.data() + 4, 8));
    // The 2 is the third argument of make_packet but the last of stamp; both must put it in the
    // same place.
    Bytes q = make_packet(161, 1, 2, Bytes{'a', 'b', 'c'});
    EXPECT_EQ(q, stamp(161, 1, {'a', 'b', 'c'}, 2));
}

TEST(SimPacket, CheckTable) {
    Bytes good = stamp(28, 1, {});
    Bytes bad_crc = good;
    // Bytes 0-3 hold the CRC, so this damages the CRC and leaves what it covers intact.
    bad_crc[3] ^= 1;
    // Patching the length after stamping makes the CRC wrong too. The expected BadLength therefore
    // requires the length to be judged before the CRC.
    Bytes long_len = stamp(28, 1, {1, 2});
    long_len[7] = 3; // length field says 3, two bytes present
    Bytes over = stamp(26, 1, Bytes(565, 0));
    struct Case {
        const char* name;
        Bytes pkt;
        PacketCheck want;
    } cases[] = {
        {"good", good, PacketCheck::Ok},
        {"bad crc", bad_crc, PacketCheck::BadCrc},
        {"length field", long_len, PacketCheck::BadLength},
        {"above 564", over, PacketCheck::BadLength},
        {"short", Bytes(good.begin(), good.begin() + 11), PacketCheck::TooShort},
    };
    // The short case has 11 bytes, one less than the 12-byte header; the long one has 565 data
    // bytes, one above the limit.
    for (const auto& c : cases)
        EXPECT_EQ(check_packet(c.pkt.data(), c.pkt.size()), c.want) << c.name;
}

TEST(SimMd5, RfcVectorsAndRegistrationRule) {
    EXPECT_EQ(hex_bytes(md5("").data(), 16), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex_bytes(md5("abc").data(), 16), "900150983cd24fb0d6963f7d28e17f72");
    // MD5 padding adds at least 9 bytes: 255 + 9 = 264, just over four 64-byte blocks, so a fifth
    // is needed.
    std::string long_text(255, 'x');
    // Five blocks; compared with the programs' own MD5.
    EXPECT_EQ(hex_bytes(md5(long_text).data(), 16), digest_to_hex(md5_string(long_text)));
    // The registration answer of the worked case.
    const uint8_t ch[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t server[8] = {0x7F, 0, 0, 1, 0x9C, 0x40, 0, 1};
    uint8_t code[8], serial[8], client[8];
    wr64(code, 0x1234);
    wr64(serial, 0x0000000100ABCDEFULL);
    wr64(client, 0x0001000200030004ULL);
    // The digest is taken over lower-case hex text, not raw bytes: five values of 8 bytes make 80
    // characters, and their order matters.
    std::string text = hex8(ch) + hex8(server) + hex8(code) + hex8(serial) + hex8(client);
    EXPECT_EQ(text,
              "01020304050607087f0000019c40000100000000000012340000000100abcdef0001000200030004");
    EXPECT_EQ(hex_bytes(md5(text).data(), 16), "74566f8d9335c7c729fcbaa1739ef1d3");
}

TEST(SimFaults, PlanParsing) {
    FaultPlan p = parse_fault_plan(
        "ctl:drop=5,dup=2,crc=1;data:reorder=3;in:drop=2;err:31=9x2,17=3x0;seed=7");
    EXPECT_EQ(p.ctl.drop, 5);
    EXPECT_EQ(p.ctl.dup, 2);
    EXPECT_EQ(p.ctl.crc, 1);
    EXPECT_EQ(p.data.reorder, 3);
    EXPECT_EQ(p.in.drop, 2);
    EXPECT_EQ(p.errors[31].code, 9);
    EXPECT_EQ(p.errors[31].remaining, 2);
    EXPECT_EQ(p.errors[17].remaining, 0);
    EXPECT_EQ(p.seed, 7u);
    // Each string breaks one rule: a rate above 100, an unknown section, a missing value, an
    // unknown fault and a range that runs backwards.
    for (const char* bad :
         {"ctl:drop=101", "xyz:drop=1", "ctl:drop", "ctl:frobnicate=1", "ctl:delayms=9-3"})
        EXPECT_THROW(parse_fault_plan(bad), std::runtime_error) << bad;
    // Same seed, same rates: same decisions.
    FaultDice a(7), b(7);
    // At 50 percent both results are likely; rates of 0 or 100 would agree whatever the seed.
    FaultRates r;
    r.drop = 50;
    r.dup = 50;
    for (int i = 0; i < 100; ++i) {
        FaultAction x = a.roll(r), y = b.roll(r);
        ASSERT_EQ(x.drop, y.drop);
        ASSERT_EQ(x.dup, y.dup);
    }
}

TEST(SimSlip, EscapesChecksumsAndJunk) {
    // 0xC0 and 0xDB are SLIP's END and ESC bytes, so the payload needs both escapes.
    Bytes payload = {0xC0, 0xDB, 0x01, 0xC0};
    Bytes d =
        build_udp_datagram(0x0AAC3506, 0x0AAC3505, 5610, 3000, 9, payload.data(), payload.size());
    // Checked with the client's own checksum code.
    EXPECT_EQ(simtest::ones_sum(d.data(), 20), 0);
    Bytes line = slip_encode(d);
    EXPECT_EQ(line.front(), kSlipEnd);
    EXPECT_EQ(line.back(), kSlipEnd);
    EXPECT_EQ(line, simtest::slip(d));
    SlipDecoder dec;
    std::vector<Bytes> frames;
    Bytes junk(20, 0xFF);
    junk.push_back(kSlipEnd);
    dec.feed(junk.data(), junk.size(), frames); // preamble closed by END: a junk frame
    frames.clear();
    // The line both opens and closes with END; the empty stretch before the opening END must not
    // count as a frame.
    dec.feed(line.data(), line.size(), frames);
    ASSERT_EQ(frames.size(), 1u);
    UdpDatagram u;
    EXPECT_EQ(parse_udp_datagram(frames[0], u), "");
    EXPECT_EQ(u.payload, payload);
    Bytes broken = frames[0];
    // Byte 30 lies behind the 20-byte IP and 8-byte UDP headers, in the payload. The IP header
    // checksum still holds and only the UDP checksum can fail.
    broken[30] ^= 1;
    EXPECT_EQ(parse_udp_datagram(broken, u), "UDP checksum");
    // No END arrives within 600 bytes, which is more than the decoder takes for one frame; it
    // discards the frame and counts it once.
    Bytes big(600, 0x11);
    big.push_back(kSlipEnd);
    frames.clear();
    dec.feed(big.data(), big.size(), frames);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(dec.oversized, 1u);
}

class SimBadPackets : public simtest::SimFixture {};

TEST_F(SimBadPackets, DroppedUnansweredAndCounted) {
    start();
    auto c = udp(0);
    Bytes good = stamp(56, 1, {0, 0, 0, 1});
    Bytes bad_crc = good;
    bad_crc[0] ^= 0x80;
    Bytes bad_len = good;
    // The length field now says 5 while 4 data bytes are present.
    bad_len[7] = 5;
    Bytes short_pkt(good.begin(), good.begin() + 8);
    for (const Bytes& b : {bad_crc, bad_len, short_pkt})
        c->send_raw(b);
    sync();
    EXPECT_FALSE(c->recv_packet(0).has_value());
    Counters n = sim->counters();
    EXPECT_EQ(n.bad_crc, 1u);
    // The 8-byte packet is counted here too, together with the one whose length field is wrong.
    EXPECT_EQ(n.bad_length, 2u);
    EXPECT_TRUE(sim->request_log().empty());
    // The undamaged packet goes out on the same socket, so the silence above was due to the
    // damage.
    c->send_raw(good);
    auto r = c->recv_packet(3000);
    ASSERT_TRUE(r);
    simtest::Pkt p;
    ASSERT_TRUE(simtest::parse(*r, p));
    EXPECT_EQ(p.code, 56);
    EXPECT_EQ(p.version, 2);
    EXPECT_EQ(p.ack, 1);
}

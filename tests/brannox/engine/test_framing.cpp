// Serial link framing (SLIP, IPv4/UDP, BOOTP) and the TCP tunnel's frame head.
#include <gtest/gtest.h>

#include <cstring>

#include "brannox/core/slip.h"
#include "brannox/core/transport.h"
#include "common/addrtext.h"
#include "common/byteorder.h"

namespace {

// Checks the byte layouts that travel on the serial link and in the tunnel by building packets and
// then inspecting or decoding them. Datagrams are built around a payload already placed at offset
// 28, turned into SLIP frames, and fed back through a receiver that reports good datagrams and bad
// frames as events. The BOOTP and tunnel cases call their functions directly with hand-made bytes,
// mostly input that must be turned down. Each test makes its own receiver and buffers, so no state
// passes between them.
TEST(InetChecksum, Rfc1071Example) {
    // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2; complemented 220d.
    const uint8_t data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(inet_checksum(data, sizeof data), 0x220d);
    const uint8_t odd[] = {0x01}; // padded with a zero byte: 0x0100
    // The complement of 0x0100 is taken as an int and is negative, so the cast is needed to get
    // 0xFEFF.
    EXPECT_EQ(inet_checksum(odd, 1), uint16_t(~0x0100));
}

TEST(UdpDatagram, HeadersVerifyAndCarryTheFields) {
    uint8_t dg[28 + 5] = {};
    // The payload goes in before the headers are built, because the UDP checksum covers it.
    std::memcpy(dg + 28, "\xC0\xDB\x01\x02\x03", 5);
    const uint32_t src = parse_dotted_ip("10.172.53.5"), dst = parse_dotted_ip("10.172.53.6");
    build_udp_datagram(dg, 5, ip_net_order(src), ip_net_order(dst), 4000, 5610, 7);
    EXPECT_EQ(dg[0], 0x45);
    // Total length is 20 bytes of IP header, 8 of UDP header and 5 of payload, 33 in all; the UDP
    // length further down leaves out the IP header and is 13.
    EXPECT_EQ(be16(dg + 2), 33);
    EXPECT_EQ(be16(dg + 4), 7);
    // 0x4000 is the don't-fragment flag with a fragment offset of zero.
    EXPECT_EQ(be16(dg + 6), 0x4000);
    EXPECT_EQ(dg[8], 255);
    EXPECT_EQ(dg[9], 17);
    // Summing a header that includes its own correct checksum gives 0xFFFF, whose complement is 0.
    EXPECT_EQ(inet_checksum(dg, 20), 0);
    EXPECT_EQ(be16(dg + 20), 4000);
    EXPECT_EQ(be16(dg + 22), 5610);
    EXPECT_EQ(be16(dg + 24), 13);
    uint8_t ph[12];
    // The pseudo-header is the two addresses from the IP header, a zero byte, protocol 17 and the
    // UDP length.
    std::memcpy(ph, dg + 12, 8);
    ph[8] = 0, ph[9] = 17;
    put_be16(ph + 10, 13);
    uint32_t ph_sum = 0; // the pseudo-header's words, summed first
    // The carries are left in the upper half of the 32-bit sum; six 16-bit words cannot overflow
    // it.
    for (size_t i = 0; i < 12; i += 2)
        ph_sum += be16(ph + i);
    EXPECT_EQ(inet_checksum(dg + 20, 13, ph_sum), 0);
    // In UDP over IPv4 a zero checksum field means that none was computed, so the field must be
    // nonzero.
    EXPECT_NE(be16(dg + 26), 0);
}

std::vector<std::vector<uint8_t>> decode(TDatagramReceiver& dec, const std::vector<uint8_t>& bytes,
                                         int& bad) {
    // Each datagram is copied out inside the callback, so the result does not depend on the
    // receiver's buffer afterwards. The bad count is added to and not reset here, so callers start
    // it at 0.
    std::vector<std::vector<uint8_t>> out;
    dec.feed(bytes.data(), bytes.size(), [&](const TSlipEvent& ev) {
        if (ev.kind == TSlipEvent::datagram)
            out.emplace_back(ev.data, ev.data + ev.size);
        else
            ++bad;
    });
    return out;
}

std::vector<uint8_t> datagram_with(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> dg(28 + payload.size());
    std::copy(payload.begin(), payload.end(), dg.begin() + 28);
    build_udp_datagram(dg.data(), payload.size(), 1, 2, 3, 4, 5);
    return dg;
}

TEST(Slip, EscapesRoundTrip) {
    // The payload holds both bytes that need escaping, followed by 0xDC and 0xDD on their own,
    // which must come back unchanged when no 0xDB precedes them. The first two bytes become DB DC
    // DB DD.
    auto dg = datagram_with({0xC0, 0xDB, 0xDC, 0xDD, 0x00});
    auto frame = slip_encode(dg.data(), dg.size());
    EXPECT_EQ(frame.front(), 0xC0);
    EXPECT_EQ(frame.back(), 0xC0);
    const uint8_t esc_end[] = {0xDB, 0xDC}, esc_esc[] = {0xDB, 0xDD};
    EXPECT_NE(std::search(frame.begin() + 1, frame.end(), esc_end, esc_end + 2), frame.end());
    EXPECT_NE(std::search(frame.begin() + 1, frame.end(), esc_esc, esc_esc + 2), frame.end());
    // Only the two delimiters may remain as 0xC0, so header bytes with that value would have to be
    // escaped as well.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0xC0), 2);
    TDatagramReceiver dec;
    int bad = 0;
    auto got = decode(dec, frame, bad);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], dg);
    EXPECT_EQ(bad, 0);
}

TEST(Slip, PreambleLengths) {
    auto dg = datagram_with({1});
    // The sum is the preamble, two END bytes and the datagram; it holds only while no datagram
    // byte needs escaping, as each escape adds a byte.
    EXPECT_EQ(slip_encode_with_preamble(dg.data(), dg.size(), slip::kLongPreamble).size(),
              1000 + 2 + dg.size());
    auto f = slip_encode_with_preamble(dg.data(), dg.size(), slip::kShortPreamble);
    EXPECT_EQ(std::count(f.begin(), f.begin() + 20, 0xFF), 20);
}

struct DecodeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t datagrams;
    int bad;
};

TEST(Slip, DecoderCases) {
    auto dg = datagram_with({9, 8, 7});
    std::vector<uint8_t> plain(dg);
    std::vector<uint8_t> no_leading(plain);
    no_leading.push_back(0xC0);
    std::vector<uint8_t> two = no_leading;
    two.insert(two.end(), no_leading.begin(), no_leading.end()); // back to back, one END between
    // The header's total length says 50, but only 6 bytes stand between the END bytes.
    std::vector<uint8_t> wrong_length = {0xC0, 0x45, 0, 0, 50, 1, 2, 0xC0};
    std::vector<uint8_t> too_long(1, 0xC0);
    // The 600 bytes must give one bad event, not one per excess byte, and the END after them must
    // let the receiver pick up the next frame.
    too_long.insert(too_long.end(), 600, 0x11);
    too_long.push_back(0xC0);
    too_long.insert(too_long.end(), no_leading.begin(), no_leading.end());
    const DecodeCase cases[] = {
        {"empty frame", {0xC0, 0xC0}, 0, 0},
        {"without leading END", no_leading, 1, 0},
        {"two frames sharing an END", two, 2, 0},
        {"total length differs", wrong_length, 0, 1},
        {"over 575 bytes, then a good one", too_long, 1, 1},
    };
    for (const auto& c : cases) {
        TDatagramReceiver dec;
        int bad = 0;
        auto got = decode(dec, c.bytes, bad);
        EXPECT_EQ(got.size(), c.datagrams) << c.name;
        EXPECT_EQ(bad, c.bad) << c.name;
    }
}

std::vector<uint8_t> bootp_request(const std::array<uint8_t, 8>& serial, int index,
                                   uint8_t hlen = 8) {
    std::vector<uint8_t> r(300);
    r[0] = 1;
    r[1] = 1;
    r[2] = hlen;
    r[3] = 0;
    // Seven serial bytes are copied and the eighth hardware address byte carries the interface
    // index. The serial used below ends in 0x34 while the request has 0 there, so an answer shows
    // that the last byte is not compared.
    std::memcpy(r.data() + 28, serial.data(), 7);
    r[28 + 7] = uint8_t(index);
    return r;
}

TEST(Bootp, AnswersOnlyItsDataloggerAndKnownInterfaces) {
    const std::array<uint8_t, 8> serial = {0, 0, 6, 0x10, 0, 0, 0x12, 0x34};
    const uint32_t addr = parse_dotted_ip("10.172.53.6");
    auto addresses = [&](int index) { return index == 0 ? addr : 0u; };
    auto ok = bootp_answer(bootp_request(serial, 0).data(), 300, serial, addresses);
    ASSERT_EQ(ok.size(), 300u);
    EXPECT_EQ(ok[0], 2);
    EXPECT_EQ(ok[3], 1);
    uint32_t yi;
    // The address is compared without conversion: the callback's value must land in the reply at
    // offset 16 with its bytes in the same order.
    std::memcpy(&yi, ok.data() + 16, 4);
    EXPECT_EQ(yi, addr);

    auto other = serial;
    other[6] ^= 1; // differs in the 7th byte
    struct {
        const char* name;
        std::vector<uint8_t> req;
        size_t len;
    } none[] = {
        {"interface 4", bootp_request(serial, 4), 300},
        {"interface without address", bootp_request(serial, 1), 300},
        {"other serial", bootp_request(other, 0), 300},
        {"hardware length 6", bootp_request(serial, 0, 6), 300},
        {"truncated", bootp_request(serial, 0), 100},
    };
    for (auto& c : none)
        EXPECT_TRUE(bootp_answer(c.req.data(), c.len, serial, addresses).empty()) << c.name;
}

TEST(TcpFrame, HeadChecks) {
    // The head is a zero byte, the selector and a big-endian length that counts only what follows
    // the head. In the complete case 4 + 12 gives a size of 16, and the 17th byte is left for the
    // next frame. In the incomplete case 7 of 16 bytes are there.
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t selector;
        TcpFrame want;
        size_t size;
    } cases[] = {
        {"short head", {0, 0, 0}, 0, TcpFrame::need_more, 0},
        {"other selector", {0, 1, 0, 12}, 0, TcpFrame::invalid, 0},
        {"length 11", {0, 0, 0, 11}, 0, TcpFrame::invalid, 0},
        {"length 577", {0, 0, 0x02, 0x41}, 0, TcpFrame::invalid, 0},
        {"incomplete", {0, 1, 0, 12, 1, 2, 3}, 1, TcpFrame::need_more, 0},
        {"complete", std::vector<uint8_t>{0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 0,
         TcpFrame::ready, 16},
    };
    for (auto& c : cases) {
        size_t size = 0;
        EXPECT_EQ(tcp_frame_status(c.bytes.data(), c.bytes.size(), c.selector, size), c.want)
            << c.name;
        if (c.want == TcpFrame::ready) {
            EXPECT_EQ(size, c.size) << c.name;
        }
    }
}

} // namespace

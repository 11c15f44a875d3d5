#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "lib610/v610io.h"

using namespace lib610;

namespace {

std::vector<uint8_t> make_packet(uint8_t code, size_t length) {
    std::vector<uint8_t> p(12, 0);
    for (size_t i = 0; i < length; ++i)
        p.push_back(uint8_t(i * 13 + 1));
    stamp_packet(p.data(), code, uint16_t(length), 7, 0);
    return p;
}

// The printable form, built the other way round: each byte XORed with the
// key, three bytes' low six bits in three characters and their top two bits
// in a fourth, every character offset by 32.
std::vector<uint8_t> to_printable(const std::vector<uint8_t>& bytes, uint8_t key,
                                  size_t extra_groups = 0) {
    char head[3];
    std::snprintf(head, sizeof head, "%02X", key);
    std::vector<uint8_t> out(head, head + 2);
    std::vector<uint8_t> b = bytes;
    while (b.size() % 3)
        b.push_back(0);
    for (size_t i = 0; i < extra_groups * 3; ++i)
        b.push_back(0);
    for (size_t i = 0; i < b.size(); i += 3) {
        uint8_t x0 = b[i] ^ key, x1 = b[i + 1] ^ key, x2 = b[i + 2] ^ key;
        out.push_back(uint8_t((x0 & 0x3F) + 32));
        out.push_back(uint8_t((x1 & 0x3F) + 32));
        out.push_back(uint8_t((x2 & 0x3F) + 32));
        out.push_back(uint8_t((((x0 >> 6) << 4) | ((x1 >> 6) << 2) | (x2 >> 6)) + 32));
    }
    return out;
}

} // namespace

TEST(V610Io, TunnelFrames) {
    std::vector<uint8_t> pkt = make_packet(160, 20);
    std::vector<uint8_t> frame(4);
    tunnel_prefix(frame.data(), 1, uint16_t(pkt.size()));
    frame.insert(frame.end(), pkt.begin(), pkt.end());
    uint16_t channel;
    size_t length;
    // A frame split over two reads is whole only once both parts arrived.
    EXPECT_EQ(tunnel_frame(frame.data(), 3, channel, length), TFrameResult::need_more);
    EXPECT_EQ(tunnel_frame(frame.data(), 10, channel, length), TFrameResult::need_more);
    ASSERT_EQ(tunnel_frame(frame.data(), frame.size(), channel, length), TFrameResult::frame);
    EXPECT_EQ(channel, 1);
    EXPECT_EQ(length, pkt.size());

    struct Bad {
        uint16_t channel, length;
    };
    for (Bad b : {Bad{2, 20}, Bad{0, 11}, Bad{0, 577}, Bad{0xFFFF, 12}}) {
        uint8_t h[4];
        tunnel_prefix(h, b.channel, b.length);
        EXPECT_EQ(tunnel_frame(h, 4, channel, length), TFrameResult::error)
            << b.channel << "/" << b.length;
    }
}

TEST(V610Io, PrintableForm) {
    struct Case {
        const char* what;
        size_t length; // data bytes
        size_t extra;  // groups added beyond the packet
        bool ok;
    };
    const Case cases[] = {
        {"exact", 18, 0, true},       // 30 bytes: no padding
        {"two over", 19, 0, true},    // 31 bytes padded to 33
        {"three over", 18, 1, false}, // a whole group more than the header says
        {"long", 500, 0, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pkt = make_packet(0, c.length);
        std::vector<uint8_t> text = to_printable(pkt, 0xA5, c.extra);
        std::vector<uint8_t> back;
        EXPECT_EQ(decode_printable(text.data(), text.size(), back), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(back, pkt) << c.what;
        }
    }
    std::vector<uint8_t> pkt = make_packet(0, 18);
    std::vector<uint8_t> text = to_printable(pkt, 0x3C);
    std::vector<uint8_t> back;
    text[20] ^= 1; // a damaged character fails the CRC
    EXPECT_FALSE(decode_printable(text.data(), text.size(), back));
    text = to_printable(pkt, 0x3C);
    text[0] = 'G'; // the key is hexadecimal
    EXPECT_FALSE(decode_printable(text.data(), text.size(), back));
    EXPECT_FALSE(decode_printable(text.data(), 5, back));
}

// The line's SLIP rules on the shared decoder.
std::vector<std::vector<uint8_t>> station_frames(TSlipDecoder& d, const std::vector<uint8_t>& in,
                                                 int* overflows = nullptr) {
    std::vector<std::vector<uint8_t>> out;
    const uint8_t* at = in.data();
    for (;;) {
        TSlipResult r = d.next(at, in.data() + in.size());
        if (r == TSlipResult::need_more) return out;
        if (r == TSlipResult::overflow) {
            if (overflows) ++*overflows;
            continue;
        }
        out.emplace_back(d.frame(), d.frame() + d.frame_size());
    }
}

TEST(V610Io, Slip) {
    TSlipDecoder d(kStationSlipRules);
    const std::vector<uint8_t> escaped = {slip::kEnd,    1, slip::kEsc, slip::kEscEnd, slip::kEsc,
                                          slip::kEscEsc, 2, slip::kEnd};
    auto got = station_frames(d, escaped);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<uint8_t>{1, slip::kEnd, slip::kEsc, 2}));

    std::vector<uint8_t> raw = {slip::kEnd, slip::kEsc, 0, 0xFF, slip::kEnd};
    std::vector<uint8_t> enc = slip_encode(raw.data(), raw.size());
    TSlipDecoder d2(kStationSlipRules);
    got = station_frames(d2, enc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], raw);

    TSlipRules rules = kStationSlipRules;
    rules.max_frame = 4;
    TSlipDecoder small(rules);
    int overflows = 0;
    EXPECT_TRUE(station_frames(small, {1, 2, 3, 4, 5}, &overflows).empty());
    EXPECT_EQ(overflows, 1);
    // The frame starts again.
    EXPECT_EQ(station_frames(small, {6, slip::kEnd}), (std::vector<std::vector<uint8_t>>{{6}}));
}

TEST(V610Io, Datagrams) {
    const uint32_t host = 0x0AAC3501, logger = 0x0AAC3506;
    std::vector<uint8_t> pkt = make_packet(160, 4);
    std::vector<uint8_t> d =
        build_udp_datagram(logger, host, 5612, 4000, 9, pkt.data(), pkt.size());
    TDatagram g = parse_datagram(d.data(), d.size(), host);
    ASSERT_EQ(g.kind, TDatagramKind::udp);
    EXPECT_EQ(g.src, logger);
    EXPECT_EQ(g.src_port, 5612);
    EXPECT_EQ(g.dst_port, 4000);
    EXPECT_EQ(std::vector<uint8_t>(g.payload, g.payload + g.size), pkt);

    EXPECT_EQ(parse_datagram(d.data(), d.size(), host + 1).kind, TDatagramKind::other_udp);
    std::vector<uint8_t> bad = d;
    bad[30] ^= 0x40; // payload: the UDP checksum fails
    EXPECT_EQ(parse_datagram(bad.data(), bad.size(), host).kind, TDatagramKind::bad);
    bad = d;
    bad[8] = 1; // TTL: the header checksum fails
    EXPECT_EQ(parse_datagram(bad.data(), bad.size(), host).kind, TDatagramKind::bad);
    EXPECT_EQ(parse_datagram(d.data(), 10, host).kind, TDatagramKind::bad);
    std::vector<uint8_t> tcp = d;
    tcp[9] = 6;
    put_be16(tcp.data() + 10, 0);
    put_be16(tcp.data() + 10, inet_checksum(tcp.data(), 20));
    EXPECT_EQ(parse_datagram(tcp.data(), tcp.size(), host).kind, TDatagramKind::tcp);
}

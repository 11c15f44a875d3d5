#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <vector>

#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "lib610/libstrucs.h"
#include "lib610/v610io.h"
#include "platform/clock.h"
#include "platform/sockets.h"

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

namespace {

// What a station's receiver was handed, in order.
std::vector<std::string> handed;

void record_control(TStationContext&, const uint8_t* packet, size_t size) {
    // The command byte of the header: the packet is handed whole.
    handed.push_back("control " + std::to_string(packet[4]) + " " + std::to_string(size));
}

void record_refused(TStationContext& ctx) {
    handed.push_back("refused");
    close_link(ctx);
}

platform::SockAddr loopback(uint16_t port) {
    return platform::SockAddr{ip_net_order(0x7F000001), port};
}

// Waits until the socket has a datagram or an error for the next receive.
void await_readable(const platform::Fd& s) {
    pollfd p{s.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
}

} // namespace

// The transport knows nothing of the command machine: what arrives on the
// control socket goes to the receiver the station set up, and nowhere else.
TEST(V610Io, TheControlLinkHandsUpToTheStationsReceiver) {
    std::vector<uint8_t> bad_crc = make_packet(169, 20);
    bad_crc[20] ^= 0x55;
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        std::vector<std::string> handed;
        uint32_t checksum_errors;
    };
    const Case cases[] = {
        {"a checked control packet", make_packet(169, 20), {"control 169 32"}, 0},
        {"an empty reply", make_packet(160, 0), {"control 160 12"}, 0},
        {"a damaged packet is dropped and counted", bad_crc, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handed.clear();
        TStationContext ctx;
        ctx.cmd.network_link = true;
        ctx.link.receiver.control_packet = record_control;
        ctx.link.receiver.link_refused = record_refused;
        platform::Fd peer = platform::udp_open();
        ASSERT_TRUE(platform::bind_to(peer, loopback(0)));
        ctx.link.control = platform::udp_open();
        ASSERT_TRUE(platform::bind_to(ctx.link.control, loopback(0)));
        ASSERT_TRUE(platform::connect_to(ctx.link.control, platform::local_address(peer)));
        const platform::SockAddr station = platform::local_address(ctx.link.control);
        ASSERT_TRUE(platform::send_datagram(peer, c.datagram.data(), c.datagram.size(), &station));
        await_readable(ctx.link.control);
        receive_control(ctx);
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(ctx.counters[kStatChecksumErrors], c.checksum_errors);
    }
}

// A datalogger port that refuses the station's datagram: the receiver hears
// of the lost link; without a receiver nothing is called.
TEST(V610Io, ARefusedLinkGoesToTheStationsReceiver) {
    for (bool with_receiver : {true, false}) {
        SCOPED_TRACE(with_receiver ? "with a receiver" : "without one");
        handed.clear();
        TStationContext ctx;
        ctx.cmd.network_link = true;
        ctx.link.receiver = {};
        if (with_receiver) {
            ctx.link.receiver.control_packet = record_control;
            ctx.link.receiver.link_refused = record_refused;
        }
        // A port nobody listens on: bound, then closed, so that it is free.
        uint16_t closed_port;
        {
            platform::Fd gone = platform::udp_open();
            ASSERT_TRUE(platform::bind_to(gone, loopback(0)));
            closed_port = platform::local_address(gone).port;
        }
        ctx.link.control = platform::udp_open();
        ASSERT_TRUE(platform::bind_to(ctx.link.control, loopback(0)));
        ASSERT_TRUE(platform::connect_to(ctx.link.control, loopback(closed_port)));
        ctx.cmd.control_port = closed_port;
        const std::vector<uint8_t> request = make_packet(31, 4);
        ASSERT_EQ(send_control(ctx, request.data(), request.size()), 0);
        await_readable(ctx.link.control);
        receive_control(ctx);
        EXPECT_EQ(handed,
                  with_receiver ? std::vector<std::string>{"refused"} : std::vector<std::string>{});
    }
}

// A local control port that another program on the host holds: with
// fallbacks the station binds the first free one, without them it reports
// the port in use (503) and opens nothing.
TEST(V610Io, ATakenControlPortFallsBackOnlyWhenGivenChoices) {
    // "Another program": bound on the wildcard address without address reuse.
    auto hold = [](platform::Fd& s) {
        s = platform::udp_open();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        EXPECT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return platform::local_address(s).port;
    };
    auto free_port = [] {
        platform::Fd s = platform::udp_open();
        EXPECT_TRUE(platform::bind_to(s, loopback(0)));
        return platform::local_address(s).port;
    };
    platform::Fd held1, held2;
    const uint16_t taken1 = hold(held1), taken2 = hold(held2);
    const uint16_t free1 = free_port();
    struct Case {
        const char* what;
        uint16_t port;
        std::vector<uint16_t> fallbacks;
        int result;
        uint16_t bound; // 0: nothing open
    };
    const Case cases[] = {
        {"a free port is taken as it stands", free1, {taken1}, 0, free1},
        {"a taken port without choices is an error", taken1, {}, 1, 0},
        {"a taken port moves to the first free choice", taken1, {taken2, free1}, 0, free1},
        {"every choice taken is an error", taken1, {taken2}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> codes;
        platform::FakeClock clock;
        TStationContext ctx;
        ctx.clock = &clock;
        ctx.create.message_callback = [&codes](const TClientMessage* m) {
            codes.push_back(m->code);
        };
        ctx.cmd.address = 0x7F000001;
        ctx.cmd.control_port = 9; // never sent to here
        ctx.cmd.tcp = false;
        ctx.reg.local_control_port = c.port;
        ctx.reg.local_control_port_fallbacks = c.fallbacks;
        EXPECT_EQ(open_sockets(ctx, false, true), c.result);
        EXPECT_EQ(ctx.link.control.valid(), c.bound != 0);
        if (c.bound != 0) {
            EXPECT_EQ(platform::local_address(ctx.link.control).port, c.bound);
        }
        const bool reported = std::find(codes.begin(), codes.end(), 503) != codes.end();
        EXPECT_EQ(reported, c.result != 0);
        close_link(ctx);
    }
}

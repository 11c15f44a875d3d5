// The serial link's receive path: which datagrams reach the engine, which
// count a checksum error and which are ignored.
#include "tests/brannox/engine/engine_fixture.h"

#include "brannox/core/slip.h"
#include "common/addrtext.h"

namespace {

// Builds whole IP datagrams around a reply and hands them to ip_receive, as if they had come in
// over the serial line. The fixture fixes both addresses and both ports, and a datagram must match
// them to reach the engine. A test first sends command 28, then builds the reply from the
// acknowledgement number that request expects, and takes an empty ring as proof that the reply was
// dispatched.
class SerialPathTest : public EngineTest {
  protected:
    const uint32_t pc = parse_dotted_ip("10.172.53.5");
    const uint32_t logger = parse_dotted_ip("10.172.53.6");
    void SetUp() override {
        EngineTest::SetUp();
        s.network_link = false; // no COM port open: sends only count an I/O error
        d.pc_serial_address = pc;
        s.target_address = logger;
        s.target_port = 5610;
        s.local_port = 4000;
    }
    // The reply to the waiting command as the datalogger would send it.
    std::vector<uint8_t> reply_datagram(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
                                        int length_field = -1) {
        // 20 bytes of IP header and 8 of UDP come before the 12-byte packet header and the 188
        // data bytes.
        std::vector<uint8_t> dg(28 + 12 + 188);
        uint8_t* p = dg.data() + 28;
        stamp_packet(p, 167, 188, 9, s.expected_ack);
        // Overwritten before the datagram is built, so the UDP checksum covers the false length
        // and the packet's own length check is what fails. A negative value keeps the true length.
        if (length_field >= 0) put_be16(p + 6, uint16_t(length_field));
        build_udp_datagram(dg.data(), 12 + 188, ip_net_order(src), ip_net_order(dst), sport, dport,
                           1);
        return dg;
    }
};

TEST_F(SerialPathTest, DatagramCases) {
    struct Case {
        const char* name;
        // A function and not a ready datagram, because expected_ack is known only once the row's
        // command has been sent.
        std::function<std::vector<uint8_t>()> make;
        bool dispatched;
        uint32_t checksum_errors;
    };
    const Case cases[] = {
        {"good", [&] { return reply_datagram(logger, pc, 5610, 4000); }, true, 0},
        {"to all ones", [&] { return reply_datagram(logger, kNoAddress, 5610, 4000); }, true, 0},
        {"other source port", [&] { return reply_datagram(logger, pc, 5611, 4000); }, false, 0},
        {"other source address", [&] { return reply_datagram(pc, pc, 5610, 4000); }, false, 0},
        {"other local port", [&] { return reply_datagram(logger, pc, 5610, 4001); }, false, 0},
        {"other destination", [&] { return reply_datagram(logger, logger, 5610, 4000); }, false, 0},
        {"length field too long", [&] { return reply_datagram(logger, pc, 5610, 4000, 200); },
         false, 1},
        {"length field too short", [&] { return reply_datagram(logger, pc, 5610, 4000, 100); },
         false, 1},
        {"udp checksum",
         [&] {
             auto dg = reply_datagram(logger, pc, 5610, 4000);
             // Byte 100 lies in the reply's data, so the IP header checksum still holds and only
             // the UDP checksum breaks.
             dg[100] ^= 1;
             return dg;
         },
         false, 1},
        {"ip header checksum",
         [&] {
             auto dg = reply_datagram(logger, pc, 5610, 4000);
             // Byte 8 is the time to live, which the IP header checksum covers and the UDP
             // checksum does not.
             dg[8] = 64;
             return dg;
         },
         false, 1},
        {"udp length beyond the datagram",
         [&] {
             auto dg = reply_datagram(logger, pc, 5610, 4000);
             // The IP header is made consistent with 100 bytes, but the UDP length still says 8 +
             // 200 = 208 while only 80 bytes follow the IP header.
             dg.resize(100);
             put_be16(dg.data() + 2, 100);
             // The checksum field must be zero while the sum over the header is taken.
             put_be16(dg.data() + 10, 0);
             put_be16(dg.data() + 10, inet_checksum(dg.data(), 20));
             return dg;
         },
         false, 1},
    };
    for (const Case& c : cases) {
        // A refused reply leaves command 28 pending and the engine waiting; without this reset the
        // next row's send would be turned away as a duplicate.
        e->ring = TCommandRing{};
        s.engine_state = EngineState::idle;
        s.checksum_errors = 0;
        send(28, 188);
        auto dg = c.make();
        ip_receive(*e, dg.data(), dg.size());
        EXPECT_EQ(e->ring.empty(), c.dispatched) << c.name;
        EXPECT_EQ(s.checksum_errors, c.checksum_errors) << c.name;
    }
}

// With broadcast on, a reply from an address other than the target is accepted; the table above
// shows the same kind of mismatch being ignored when it is off.
TEST_F(SerialPathTest, BroadcastTakesAnySender) {
    s.broadcast = true;
    send(28, 188);
    auto dg = reply_datagram(parse_dotted_ip("10.172.53.99"), pc, 5610, 4000);
    ip_receive(*e, dg.data(), dg.size());
    EXPECT_TRUE(e->ring.empty());
}

} // namespace

// The TCP tunnel and SLIP on the pseudo-terminal, driven as a client would.
#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

// Sends the same packets as the UDP tests over the two other transports. In the tunnel a frame is
// a channel word, a length word and the packet, and each channel registers by itself; on the
// pseudo-terminal a packet travels in a UDP/IP datagram inside a SLIP record. Faults are set on
// the simulator before the request they are to affect, and sync() is called where the simulator
// must have handled the bytes before the test goes on.
class SimTunnel : public SimFixture {
  protected:
    // Shared, because two links can use one connection, each on its own channel.
    std::shared_ptr<TcpTunnel> tunnel(int offset = 0) {
        return std::make_shared<TcpTunnel>(sim->address(), uint16_t(base + offset));
    }
};

TEST_F(SimTunnel, RegistrationOnBothChannels) {
    start();
    auto t = tunnel();
    TunnelLink cfg(t, 0), special(t, 1);
    struct Case {
        TunnelLink* link;
        uint64_t code;
        int endpoint;
    } cases[] = {{&cfg, kConfigCode, 0}, {&special, kSpecialCode, 1}};
    // The order matters: the refusals need a channel that is not registered yet, so the right code
    // comes last. The second round also shows that registering channel 0 did not register channel
    // 1.
    for (const Case& k : cases) {
        EXPECT_EQ(k.link->ask(31, be(1, 4))->error(), 2);
        auto bad = k.link->register_with(kSerial, k.code + 1);
        EXPECT_EQ(bad->error(), 3);
        expect_silence(*k.link, 16, be(kSerial + 1, 8));
        auto ok = k.link->register_with(kSerial, k.code);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->code, 160);
        EXPECT_EQ(k.link->ask(28)->code, 167);
        // rfind with position 0 tests for a prefix: the client's name must begin with its
        // transport.
        EXPECT_EQ(sim->registered_client(k.endpoint).rfind("tcp ", 0), 0u);
    }
    // A UDP client is another client: port in use.
    auto u = udp(0);
    EXPECT_EQ(u->ask(16, be(kSerial, 8))->error(), 1);
    // A new connection through the same listener is the same client (a relay).
    auto t2 = tunnel();
    TunnelLink again(t2, 0);
    EXPECT_EQ(again.register_with(kSerial, kConfigCode)->code, 160);
    // De-registering over the second connection ends the registration made over the first, since
    // both count as one client.
    EXPECT_EQ(again.ask(18, be(kSerial, 8))->code, 160);
    EXPECT_EQ(again.ask(31, be(1, 4))->error(), 2);
}

TEST_F(SimTunnel, CoalescedAndSplitFramesFromTheClient) {
    start();
    auto t = tunnel();
    auto frame = [](uint16_t ch, const Bytes& pkt) {
        Bytes f = be(ch, 2);
        Bytes l = be(pkt.size(), 2);
        f.insert(f.end(), l.begin(), l.end());
        f.insert(f.end(), pkt.begin(), pkt.end());
        return f;
    };
    Bytes two = frame(0, stamp(56, 1, {0, 0, 0, 1}));
    Bytes second = frame(1, stamp(56, 2, {0, 0, 0, 2}));
    two.insert(two.end(), second.begin(), second.end());
    // Both frames go out in one send, so the simulator has to find where the first ends from its
    // length word.
    t->send_bytes(two);
    auto a = t->recv_frame(3000), b = t->recv_frame(3000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->first, 0);
    EXPECT_EQ(b->first, 1);
    Bytes split = frame(0, stamp(56, 3, {0, 0, 0, 3}));
    // Three bytes end in the middle of the length word, before the head is complete. The sync()
    // after it gives the simulator the fragment alone; without it TCP could deliver both parts
    // together.
    t->send_bytes(Bytes(split.begin(), split.begin() + 3));
    sync();
    t->send_bytes(Bytes(split.begin() + 3, split.end()));
    auto c = t->recv_frame(3000);
    ASSERT_TRUE(c);
    Pkt p;
    ASSERT_TRUE(parse(c->second, p));
    // The reply acknowledges sequence number 3, so the two parts were joined into the right
    // packet.
    EXPECT_EQ(p.ack, 3);
}

TEST_F(SimTunnel, BadFrameHeadsClose) {
    start();
    struct Case {
        const char* name;
        uint16_t channel, length;
    } cases[] = {{"channel 2", 2, 16}, {"length 11", 0, 11}, {"length 577", 0, 577}};
    for (const Case& k : cases) {
        // A new connection for each case, as the one before has been closed.
        auto t = tunnel();
        Bytes head = be(k.channel, 2);
        Bytes l = be(k.length, 2);
        head.insert(head.end(), l.begin(), l.end());
        // Sixteen bytes follow the head, which is all that the first case announces, so there the
        // close cannot come from a frame cut short.
        head.resize(head.size() + 16, 0);
        t->send_bytes(head);
        sync();
        EXPECT_TRUE(t->closed_by_peer(3000)) << k.name;
    }
    EXPECT_EQ(sim->counters().tunnel_closed, 3u);
}

TEST_F(SimTunnel, FaultsOnFramesSent) {
    start();
    auto t = tunnel();
    TunnelLink l(t, 0);
    // Two replies in one send, then one reply over two sends: the client still
    // sees two good frames in order.
    sim->tunnel_fault(v610sim::TunnelFault::CoalesceNextTwo);
    l.send_packet(stamp(56, 1, {0, 0, 0, 1}));
    sync();
    // The first reply is held back until there is a second to send with it, so nothing can be read
    // yet.
    EXPECT_FALSE(t->recv_frame(0).has_value());
    l.send_packet(stamp(56, 2, {0, 0, 0, 2}));
    auto f1 = t->recv_frame(3000), f2 = t->recv_frame(3000);
    ASSERT_TRUE(f1 && f2);
    Pkt p1, p2;
    ASSERT_TRUE(parse(f1->second, p1) && parse(f2->second, p2));
    // Both replies must come out whole and in the order of the requests.
    EXPECT_EQ(p1.ack, 1);
    EXPECT_EQ(p2.ack, 2);
    sim->tunnel_fault(v610sim::TunnelFault::SplitNext);
    l.send_packet(stamp(56, 3, {0, 0, 0, 3}));
    sync();
    auto f3 = t->recv_frame(3000);
    ASSERT_TRUE(f3);
    sim->tunnel_fault(v610sim::TunnelFault::WrongChannel);
    l.send_packet(stamp(56, 4, {0, 0, 0, 4}));
    auto f4 = t->recv_frame(3000);
    ASSERT_TRUE(f4);
    // The request went out on channel 0, and its reply is labelled 1.
    EXPECT_EQ(f4->first, 1);
    sim->tunnel_fault(v610sim::TunnelFault::Close);
    // This fault needs no request: the connection closes by itself.
    EXPECT_TRUE(t->closed_by_peer(3000));
}

// ---------------------------------------------------------------- pty

class SimPty : public SimFixture {
  protected:
    const uint32_t own = ip4("10.172.53.5");
    const uint32_t sim_ip = ip4("10.172.53.6");
    // Port 3000 is the client's end and offset picks the simulator's control port. Both addresses
    // exist only inside the datagrams on the line.
    std::unique_ptr<PtyLink> line(int offset = 0) {
        return std::make_unique<PtyLink>(sim->pty_name(), own, sim_ip, 3000,
                                         uint16_t(base + offset));
    }
    // For tests that need no other setting. The line speed test fills its own configuration,
    // because it has to set the speed before the start.
    void start_pty(std::vector<std::string> persona = {}) {
        v610sim::SimConfig cfg;
        cfg.pty = true;
        cfg.persona = std::move(persona);
        start(cfg);
        ASSERT_EQ(sim->pty_name().rfind("/dev/pts/", 0), 0u);
    }
};

TEST_F(SimPty, RegistrationAndEscapedRecords) {
    // Fixed-values bytes that force both escapes on the line.
    start_pty({"fixed 76 C0DBC0DB", "fixed 80 DBDBC0C0"});
    auto l = line();
    auto ok = l->register_with(kSerial, kConfigCode);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->code, 160);
    // Sent by hand and read as a datagram, since ask() would give only the packet and not the
    // addresses, ports and checksums around it.
    l->send_packet(stamp(28, 77, {}));
    auto d = l->recv_datagram(3000);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->ip_ok);
    EXPECT_TRUE(d->udp_ok);
    EXPECT_EQ(d->src, sim_ip);
    EXPECT_EQ(d->dst, own);
    EXPECT_EQ(d->sport, base);
    EXPECT_EQ(d->dport, 3000);
    Pkt p;
    ASSERT_TRUE(parse(d->payload, p));
    EXPECT_EQ(p.code, 167);
    ASSERT_EQ(p.body.size(), 188u);
    EXPECT_EQ(g32(p.body, 76), 0xC0DBC0DBu);
    EXPECT_EQ(g32(p.body, 80), 0xDBDBC0C0u);
    // The line bytes hold the escapes and exactly two ENDs.
    EXPECT_EQ(std::count(l->last_line.begin(), l->last_line.end(), 0xC0), 2);
    EXPECT_EQ(l->last_line.front(), 0xC0);
    // Eight body bytes need escaping, and each becomes a pair that starts with 0xDB. Other bytes
    // of the datagram may add more, hence "at least".
    EXPECT_GE(std::count(l->last_line.begin(), l->last_line.end(), 0xDB), 8);
    EXPECT_EQ(sim->registered_client(0).rfind("slip 10.172.53.5:3000", 0), 0u);
}

TEST_F(SimPty, PreambleCorruptionAndBroadcastAddress) {
    start_pty();
    auto l = line(1);
    // An infrared preamble in front of a frame.
    Bytes pre(1000, 0xFF);
    // Noise without a record end. The ping after it must still be answered, so the simulator has
    // to find the frame behind it.
    l->write_raw(pre);
    auto ping = l->ask(56, {0, 0, 0, 1});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->code, 56);
    // A corrupted frame is dropped.
    Bytes frame = slip(udp_ip(own, sim_ip, 3000, uint16_t(base + 1), stamp(56, 9, {0, 0, 0, 9})));
    // The third byte from the end lies before the closing END, so the record still ends properly
    // and only its contents are wrong.
    frame[frame.size() - 3] ^= 0x01;
    // Compared as a difference, because the preamble may have been counted already.
    uint64_t bad_before = sim->counters().slip_bad;
    l->write_raw(frame);
    sync();
    EXPECT_FALSE(l->recv_packet(0).has_value());
    EXPECT_EQ(sim->counters().slip_bad, bad_before + 1);
    // A frame the simulator corrupts fails the client's checks.
    sim->pty_corrupt_next();
    l->send_packet(stamp(56, 10, {0, 0, 0, 10}));
    sync();
    auto d = l->recv_datagram(3000);
    ASSERT_TRUE(d);
    Pkt p;
    // One failed check is enough, wherever the damage fell; parse() runs only if both checksums
    // hold.
    EXPECT_FALSE(d->ip_ok && d->udp_ok && parse(d->payload, p));
    // Datagrams to all ones are taken too.
    Bytes all =
        slip(udp_ip(own, 0xFFFFFFFFu, 3000, uint16_t(base + 1), stamp(56, 11, {0, 0, 0, 11})));
    l->write_raw(all);
    auto r = l->recv_packet(3000);
    ASSERT_TRUE(r);
}

TEST_F(SimPty, StatusKeepsToTheSerialLimit) {
    start_pty();
    sim->set_thread_count(30);
    auto l = line();
    ASSERT_EQ(l->register_with(kSerial, kConfigCode)->code, 160);
    uint32_t left = 255;
    for (int i = 0; i < 5 && left; ++i) {
        auto r = l->ask(31, be(left, 4));
        ASSERT_TRUE(r);
        // Tighter than the 564 bytes allowed over UDP, so the same request may take more rounds
        // here.
        EXPECT_LE(r->body.size(), 535u);
        // Flag bits in the reply do no harm: left only ever loses bits, and the loop gives up
        // after five rounds.
        left &= ~g32(r->body, 0);
    }
    EXPECT_EQ(left, 0u);
}

TEST_F(SimPty, BootpRoundTrip) {
    start_pty();
    auto l = line();
    sim->bootp(3);
    auto d = l->recv_datagram(3000);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->ip_ok);
    EXPECT_TRUE(d->udp_ok);
    // A BOOTP client has no address yet, so it sends from zero to all ones, from port 68 to port
    // 67.
    EXPECT_EQ(d->src, 0u);
    EXPECT_EQ(d->dst, 0xFFFFFFFFu);
    EXPECT_EQ(d->sport, 68);
    EXPECT_EQ(d->dport, 67);
    Bytes m = d->payload;
    ASSERT_EQ(m.size(), 300u);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[2], 8);
    Bytes ser = be(kSerial, 8);
    // The hardware address is the serial number's first seven bytes, with the number given to
    // bootp(), here 3, in place of the eighth.
    EXPECT_TRUE(std::equal(ser.begin(), ser.begin() + 7, m.begin() + 28));
    EXPECT_EQ(m[35], 3);
    // Answer as the client does: op 2, hops + 1, yiaddr, to port 68 of all ones.
    m[0] = 2;
    m[3] = uint8_t(m[3] + 1);
    Bytes y = be(ip4("127.0.0.2"), 4);
    // yiaddr, the address being given out, sits at offset 16 of the message.
    std::copy(y.begin(), y.end(), m.begin() + 16);
    l->write_raw(slip(udp_ip(own, 0xFFFFFFFFu, 67, 68, m)));
    // The result is read only after the simulator has taken the answer in.
    sync();
    auto res = sim->bootp_result();
    EXPECT_TRUE(res.answered);
    EXPECT_EQ(res.op, 2);
    EXPECT_EQ(res.hops, 1);
    EXPECT_EQ(res.yiaddr, ip4("127.0.0.2"));
}

TEST_F(SimPty, LineSpeedThrottle) {
    v610sim::SimConfig cfg;
    cfg.pty = true;
    cfg.serial_bps = 9600; // about 1 ms a byte
    start(cfg);
    auto l = line(1);
    l->send_packet(stamp(56, 1, {0, 0, 0, 1}));
    sync();
    EXPECT_FALSE(l->recv_packet(0).has_value()) << "the line is not free yet";
    // At ten bits a byte 9600 bps is 960 bytes a second, so 0.1 s lets about 96 bytes through,
    // enough for a ping's reply.
    advance_s(0.1);
    auto r = l->recv_packet(3000);
    ASSERT_TRUE(r);
}

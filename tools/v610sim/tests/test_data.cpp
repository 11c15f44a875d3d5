// Data ports: the data client's control conversation, the window, the
// blockettes decoded with libmseed against the truth, exactly-once delivery
// under faults over UDP, the tunnel and the pty, and the printable form.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tools/v610sim/tests/dataclient.h"
#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

namespace {
// The code that registers a client on the control port of data port 1, which the simulator's
// counters and records index as 0.
constexpr uint64_t kDp1Code = v610sim::kDefaultAuth[v610sim::kAuthDp1];
}

// Drives a data port by hand. Control requests go to port offset 2 and need a registration; the
// data stream, opened with packet 11 and acknowledged with packet 10, uses offset 3.
class SimDataControl : public SimFixture {
  protected:
    std::unique_ptr<UdpLink> c;
    void start_registered(v610sim::SimConfig cfg = {}) {
        start(cfg);
        c = udp(2);
        ASSERT_EQ(c->register_with(kSerial, kDp1Code)->code, 160);
    }
    // Builds the body of a memory request 65: address, a zero word and the memory type, 8 bytes in
    // all. The long form pads this to 24. Type 1 reads token image 0 and type 2 reads image 1.
    Bytes mem(uint32_t addr, uint16_t type, bool long_form = false) {
        Bytes b = be(addr, 4);
        Bytes t = be(0, 2);
        b.insert(b.end(), t.begin(), t.end());
        t = be(type, 2);
        b.insert(b.end(), t.begin(), t.end());
        if (long_form) b.resize(24, 0x5A); // the access digest is not checked for token memories
        return b;
    }
};

TEST_F(SimDataControl, CombinationReplyLayouts) {
    start_registered();
    // The separate answers serve as the reference for the same sections inside the combined reply.
    auto fixed = c->ask(28)->body;
    auto global = c->ask(27)->body;
    struct Case {
        std::array<int, 4> order;
        bool omit;
    } cases[] = {
        {{0, 1, 2, 3}, false}, {{3, 2, 1, 0}, false}, {{1, 3, 0, 2}, false}, {{0, 1, 2, 3}, true}};
    for (const Case& k : cases) {
        sim->set_combination_layout(k.order, k.omit);
        auto r = c->ask(52, {0, 0, 0, 1});
        ASSERT_EQ(r->code, 177);
        const Bytes& b = r->body;
        // Only the first case has the natural order with nothing omitted. Its four offsets take 8
        // bytes, and the sections of 188, 160, 32 and 52 bytes follow, ending at 440.
        if (k.order[0] == 0 && !k.omit) {
            EXPECT_EQ(g16(b, 0), 8);
            EXPECT_EQ(g16(b, 2), 196);
            EXPECT_EQ(g16(b, 4), 356);
            EXPECT_EQ(g16(b, 6), 388);
            EXPECT_EQ(b.size(), 440u);
        }
        // Sections are found through the offsets at the head, never by position, so the check
        // holds for each order.
        EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), b.begin() + g16(b, 0)));
        EXPECT_TRUE(std::equal(global.begin(), global.end(), b.begin() + g16(b, 2)));
        if (k.omit) {
            // Offset 0 marks an omitted section. It cannot be a real position because the offset
            // table itself starts there.
            EXPECT_EQ(g16(b, 6), 0);
        } else {
            size_t lp = g16(b, 6);
            EXPECT_EQ(g16(b, lp), 0);              // data port 0
            EXPECT_EQ(g16(b, lp + 2) & 0x8000, 0); // bit 15 clear
            EXPECT_EQ(g16(b, lp + 18), 1);         // oldest unacknowledged data packet
        }
    }
    EXPECT_EQ(c->ask(52, {0, 1, 0, 1})->error(), 4);
    EXPECT_EQ(c->ask(40)->body.size(), 288u);
    // Mask 0x101 asks for status bits 0 and 8; the reply repeats the mask in 4 bytes before the
    // blocks of 52 and 32 bytes.
    auto st = c->ask(31, be(0x101, 4));
    ASSERT_EQ(g32(st->body, 0), 0x101u);
    EXPECT_EQ(st->body.size(), 4u + 52 + 32);
    EXPECT_EQ(g16(st->body, 4 + 52 + 26), 0);
    EXPECT_EQ(c->ask(51, Bytes(32, 1))->code, 160);
    EXPECT_EQ(c->ask(51, Bytes(264, 1))->code, 160);
}

TEST_F(SimDataControl, TokenMemoryReads) {
    start_registered();
    // The built-in image: fixed tokens then one logical channel per stream.
    Bytes def = sim->token_image(0);
    ASSERT_GT(def.size(), 10u);
    EXPECT_EQ(def.size() % 2, 0u);
    EXPECT_EQ(def[0], 1);
    EXPECT_EQ(def[1], 0);
    size_t lcqs = 0;
    // The scan tries every byte offset instead of walking the tokens, so it matches three bytes to
    // recognise an entry. The bound of 16 keeps the read at i + 8 inside the image.
    for (size_t i = 0; i + 16 <= def.size(); ++i)
        if (def[i] == 128 && def[i + 1] == 15 && (def[i + 8] & 0xF8) == 0xE0) ++lcqs;
    EXPECT_EQ(lcqs, 4u);

    // Multiplying by 13 repeats only after 256 bytes, so a segment of 438 bytes put in the wrong
    // place changes the joined image.
    Bytes image(1000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 13);
    sim->set_token_image(0, image);
    // An empty mask still returns the leading word, which here carries the change flag alone.
    EXPECT_EQ(g32(c->ask(31, be(0, 4))->body, 0), 0x20000000u); // tokens changed
    struct Seg {
        uint32_t addr;
        uint16_t seg, total;
        size_t n;
        bool long_form;
    } segs[] = {{0, 1, 3, 438, false}, {448, 2, 3, 438, true}, {896, 3, 3, 124, false}};
    Bytes got;
    for (const Seg& s : segs) {
        auto r = c->ask(65, mem(s.addr, 1, s.long_form));
        ASSERT_EQ(r->code, 184);
        EXPECT_EQ(g32(r->body, 0), s.addr);
        // This length covers the segment number, the segment total and the data, hence n + 4. The
        // data itself starts at byte 12 of the body.
        EXPECT_EQ(g16(r->body, 4), s.n + 4);
        EXPECT_EQ(g16(r->body, 6), 1);
        EXPECT_EQ(g16(r->body, 8), s.seg);
        EXPECT_EQ(g16(r->body, 10), s.total);
        ASSERT_EQ(r->body.size(), 12 + s.n);
        got.insert(got.end(), r->body.begin() + 12, r->body.end());
    }
    EXPECT_EQ(got, image);
    EXPECT_EQ(c->ask(65, mem(100, 1))->error(), 4);  // not a segment start
    // 1344 is 3 * 448, the start of a fourth segment that this image does not have.
    EXPECT_EQ(c->ask(65, mem(1344, 1))->error(), 4); // past the end
    EXPECT_EQ(c->ask(65, mem(0, 9))->error(), 4);    // not a token memory
    // An empty token memory, in both answers.
    sim->set_token_image(1, {});
    // By default an empty memory is refused with error 5. The EmptySegment setting below answers
    // with a bare 12-byte header numbered segment 0 of 0 instead.
    EXPECT_EQ(c->ask(65, mem(0, 2))->error(), 5);
    sim->stop();
    v610sim::SimConfig cfg;
    cfg.empty_tokens = v610sim::EmptyTokenReply::EmptySegment;
    start_registered(cfg);
    sim->set_token_image(1, {});
    auto e = c->ask(65, mem(0, 2));
    ASSERT_EQ(e->code, 184);
    EXPECT_EQ(e->body.size(), 12u);
    EXPECT_EQ(g16(e->body, 8), 0);
    EXPECT_EQ(g16(e->body, 10), 0);
}

TEST_F(SimDataControl, TokenImageFromAFile) {
    std::string path =
        ::testing::TempDir() + "v610sim_tokens_" + std::to_string(::getpid()) + ".bin";
    Bytes image(500);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i ^ 0x5A);
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    v610sim::SimConfig cfg;
    cfg.token_files[0] = path;
    start_registered(cfg);
    // The file goes away before the first read, so the answers must come from the image loaded at
    // start.
    std::remove(path.c_str());
    // 500 bytes need two segments, 438 at address 0 and 62 at address 448.
    auto a = c->ask(65, mem(0, 1));
    auto b = c->ask(65, mem(448, 1));
    ASSERT_EQ(a->code, 184);
    ASSERT_EQ(b->code, 184);
    Bytes got(a->body.begin() + 12, a->body.end());
    got.insert(got.end(), b->body.begin() + 12, b->body.end());
    EXPECT_EQ(got, image);
}

TEST_F(SimDataControl, WindowResendsAndOpen) {
    v610sim::SimConfig cfg;
    // Starting close to 65535 makes the sequence numbers wrap inside the first window: 128 packets
    // from 65500 end at 91.
    cfg.data_seq_start = 65500;
    start_registered(cfg);
    auto data = udp(3);
    // The data port sends nothing until this Open arrives from the client's data socket.
    data->send_packet(stamp(11, 0, {}));
    sync();
    std::vector<uint16_t> first;
    advance_s(1);
    for (auto& p : data->drain())
        first.push_back(p.seq);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), 65500);
    // No acknowledgement: nothing more until rsnd_min (2 s) after the send.
    advance_s(1.9);
    std::set<uint16_t> seen;
    for (auto& p : data->drain())
        seen.insert(p.seq);
    EXPECT_EQ(seen.count(65500), 0u);
    // Together with the 1.9 s before, this passes the 2 s limit, so the first resend is due now
    // and was not before.
    advance_s(0.2);
    seen.clear();
    for (auto& p : data->drain())
        seen.insert(p.seq);
    EXPECT_EQ(seen.count(65500), 1u) << "first resend after rsnd_min";
    // Long without acknowledgements: at most 128 outstanding, and numbers
    // run on contiguously across 65535 -> 0.
    std::set<uint16_t> all;
    // Two minutes without an acknowledgement fill the window. Resends repeat numbers, and the set
    // removes the repeats.
    for (int i = 0; i < 120; ++i) {
        advance_s(1);
        for (auto& p : data->drain())
            all.insert(p.seq);
    }
    auto n = sim->data_counters(0);
    EXPECT_EQ(n.max_outstanding, 128u);
    EXPECT_TRUE(all.count(65535) && all.count(0) && all.count(91));
    EXPECT_FALSE(all.count(92)) << "beyond the window";
    // Acknowledge 65500..65509 and hold 65515 in the bitmap.
    Bytes ack(24, 0);
    // Bit k of this word stands for the acknowledged number plus k. With 65509 in the header, bit
    // 0 is 65509 itself and bit 6 is 65515.
    Bytes bits = be((1u << 0) | (1u << 6), 4);
    std::copy(bits.begin(), bits.end(), ack.begin() + 4);
    data->send_packet(stamp(10, 0, ack, 65509));
    sync();
    n = sim->data_counters(0);
    EXPECT_EQ(n.oldest, 65510);
    // Copies sent before the acknowledgement may still be waiting and would look like wrong
    // resends.
    data->drain();
    for (int i = 0; i < 30; ++i) {
        advance_s(2);
        for (auto& p : data->drain())
            EXPECT_NE(p.seq, 65515) << "a packet held by the client was resent";
    }
    // A new Open restarts at the oldest unacknowledged packet.
    data->drain();
    data->send_packet(stamp(11, 0, {}));
    sync();
    auto again = data->drain();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front().seq, 65510);
    // An acknowledgement outside the outstanding range is ignored.
    data->send_packet(stamp(10, 0, ack, 30000));
    sync();
    // Exactly one error also shows that the earlier acknowledgement, with its gap, was accepted as
    // valid.
    EXPECT_EQ(sim->data_counters(0).seq_errors, 1u);
    EXPECT_EQ(sim->data_counters(0).oldest, 65510);
}

// Packets released by a bitmap still belong to the outstanding range: the
// client that later gets the oldest one acknowledges up to the newest.
TEST_F(SimDataControl, CumulativeAcknowledgementAfterBitmapReleases) {
    start_registered();
    auto data = udp(3);
    data->send_packet(stamp(11, 0, {}));
    sync();
    advance_s(1.5);
    std::set<uint16_t> got;
    for (auto& p : data->drain())
        got.insert(p.seq);
    ASSERT_GE(got.size(), 2u);
    // Taking the lowest and highest from a sorted set works because the default numbering starts
    // low and does not wrap here.
    const uint16_t lo = *got.begin(), hi = *got.rbegin();
    // The oldest is missing: every later one is held.
    Bytes ack(24, 0);
    // Bit 0 stands for lo - 1, so lo is bit 1 and stays clear. With lo = 1 and hi = 3 the word is
    // 1 + 4 + 8 = 13. One word reaches no further than lo + 30.
    uint32_t word = 1;
    for (uint16_t s = uint16_t(lo + 1); s != uint16_t(hi + 1); ++s)
        word |= 1u << (s - (lo - 1));
    Bytes bits = be(word, 4);
    std::copy(bits.begin(), bits.end(), ack.begin() + 4);
    data->send_packet(stamp(10, 0, ack, uint16_t(lo - 1)));
    sync();
    // Later packets are released, but the oldest number cannot move past the one still missing.
    EXPECT_EQ(sim->data_counters(0).oldest, lo);
    // The oldest arrives: everything up to the newest is acknowledged.
    Bytes plain(24, 0);
    Bytes one = be(1, 4);
    std::copy(one.begin(), one.end(), plain.begin() + 4);
    data->send_packet(stamp(10, 0, plain, hi));
    sync();
    // The number hi was already released by the bitmap, yet acknowledging it must not count as
    // outside the range.
    EXPECT_EQ(sim->data_counters(0).seq_errors, 0u);
    EXPECT_EQ(sim->data_counters(0).oldest, uint16_t(hi + 1));
}

TEST_F(SimDataControl, OpenFromAnotherAddressIsIgnored) {
    start_registered();
    auto stranger = udp(3, "127.0.0.3");
    stranger->send_packet(stamp(11, 0, {}));
    sync();
    advance_s(3);
    EXPECT_FALSE(stranger->recv_packet(0).has_value());
}

// ---------------------------------------------------------------- full data path

class SimDataPath : public SimFixture {
  protected:
    // Runs a data client in simulated time. Faults start after setup, so the registration and
    // configuration exchange is undisturbed, and end before the final wait. The clock moves in
    // steps of 100 ms with a tick after each, which lets the client acknowledge before the window
    // fills.
    void run(DataClient& dc, double seconds, const std::string& faults = "") {
        ASSERT_TRUE(dc.setup()) << (dc.errors.empty() ? "" : dc.errors.front());
        if (!faults.empty()) sim->set_faults(faults);
        dc.open();
        sync();
        for (int i = 0; i < int(seconds * 10); ++i) {
            clock->advance(std::chrono::milliseconds(100));
            dc.tick();
        }
        if (!faults.empty()) sim->set_faults("");
        // Let the last resends arrive.
        for (int i = 0; i < 600 && sim->data_counters(0).buffered > 40; ++i) {
            clock->advance(std::chrono::milliseconds(100));
            dc.tick();
        }
    }
    // Checks that what the client decoded equals the simulator's truth. The trace line shows both
    // sides' counters when an expectation fails.
    void expect_clean(DataClient& dc, uint32_t min_records) {
        auto n = sim->data_counters(0);
        SCOPED_TRACE("sim: generated " + std::to_string(n.generated) + " sent " +
                     std::to_string(n.sent) + " resent " + std::to_string(n.resent) + " buffered " +
                     std::to_string(n.buffered) + " oldest " + std::to_string(n.oldest) +
                     " ack errors " + std::to_string(n.seq_errors) + "; client: packets " +
                     std::to_string(dc.packets) + " next " + std::to_string(dc.next_expected) +
                     " outside " + std::to_string(dc.out_of_window));
        ASSERT_GE(dc.records, min_records);
        // The newest record may have arrived only in part, so the comparison stops one before it.
        dc.compare(sim->truth(), dc.last_record - 1);
        std::string all;
        for (size_t i = 0; i < dc.errors.size() && i < 10; ++i)
            all += dc.errors[i] + "\n";
        EXPECT_TRUE(dc.errors.empty()) << dc.errors.size() << " errors:\n" << all;
        EXPECT_LE(dc.max_length, 536u);
    }
};

TEST_F(SimDataPath, BlockettesDecodeToTheTruth) {
    v610sim::SimConfig cfg;
    cfg.truth_file = ::testing::TempDir() + "v610sim_truth_" + std::to_string(::getpid()) + ".txt";
    start(cfg);
    DataClient dc(udp_transport(sim->address(), base, 0), 0, kSerial, kDp1Code);
    run(dc, 75);
    // One record is made each second; asking for 70 out of 75 leaves room for the start and the
    // unfinished end.
    expect_clean(dc, 70);
    // Every Steim 2 form within a minute.
    for (const char* f : {"c1", "c2h1", "c2h2", "c2h3", "c3h0", "c3h1", "c3h2"})
        EXPECT_TRUE(dc.forms.count(f)) << f;
    // 100 sps seconds as one blockette; 1,000 sps as two or more segments within the buffer.
    auto& fast = dc.decoded[{0, 7}];
    // Keys are the channel counted from 0 and the rate's bit number in the channel mask. {1, 5} is
    // channel 2 at 100 sps, and {0, 7} is channel 1 at 1,000 sps.
    auto& slow = dc.decoded[{1, 5}];
    ASSERT_FALSE(fast.empty());
    ASSERT_FALSE(slow.empty());
    for (auto& [n, s] : fast) {
        EXPECT_GE(s.segments, 2);
        EXPECT_LE(s.joined, 4328u);
        EXPECT_EQ(s.samples.size(), 1000u);
    }
    for (auto& [n, s] : slow)
        EXPECT_EQ(s.segments, 0);
    // The truth file holds the same seconds: time, channel, rate, N, samples.
    sim->stop();
    // The simulator is stopped first so that the file is no longer being written when it is read.
    std::ifstream in(cfg.truth_file);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::istringstream fields(line);
    double time;
    int channel, rate;
    uint32_t record;
    fields >> time >> channel >> rate >> record;
    auto truth = sim->truth();
    EXPECT_DOUBLE_EQ(time, truth[0].time);
    EXPECT_EQ(channel, truth[0].channel);
    EXPECT_EQ(rate, truth[0].rate);
    EXPECT_EQ(record, truth[0].record);
    std::vector<int32_t> samples;
    int32_t v;
    // The samples run to the end of the line, so their number needs no field of its own.
    while (fields >> v)
        samples.push_back(v);
    EXPECT_EQ(samples, truth[0].samples);
    std::remove(cfg.truth_file.c_str());
}

TEST_F(SimDataPath, ForcedSegmentsAtOneHundred) {
    v610sim::SimConfig cfg;
    // A second at 100 sps normally fits one blockette; this setting splits it, so joining segments
    // is tested at a low rate too.
    cfg.force_segmentation = true;
    start(cfg);
    DataClient dc(udp_transport(sim->address(), base, 0), 0, kSerial, kDp1Code);
    run(dc, 20);
    expect_clean(dc, 15);
    for (auto& [n, s] : dc.decoded[{1, 5}]) {
        EXPECT_GE(s.segments, 2);
        EXPECT_LE(s.joined, 448u);
    }
}

TEST_F(SimDataPath, ExactlyOnceUnderFaultsOverUdp) {
    start();
    DataClient dc(udp_transport(sim->address(), base, 0), 0, kSerial, kDp1Code);
    // Faults hit both directions, so acknowledgements are lost and repeated as well as data. The
    // fixed seed selects the same fault sequence for each run.
    run(dc, 600, "data:drop=10,dup=10,reorder=10;in:drop=10,dup=10,reorder=10;seed=3");
    expect_clean(dc, 590);
    // Without a resend the faults would have had no effect and the comparison would prove little.
    EXPECT_GT(sim->data_counters(0).resent, 0u);
}

TEST_F(SimDataPath, ExactlyOnceUnderFaultsOverTheTunnel) {
    start();
    DataClient dc(tunnel_transport(sim->address(), base, 0), 0, kSerial, kDp1Code);
    run(dc, 120, "data:drop=10,dup=10,reorder=10;in:drop=10,dup=10;seed=4");
    expect_clean(dc, 110);
}

TEST_F(SimDataPath, ExactlyOnceOverThePty) {
    v610sim::SimConfig cfg;
    cfg.pty = true;
    cfg.data_log_file =
        ::testing::TempDir() + "v610sim_datalog_" + std::to_string(::getpid()) + ".txt";
    start(cfg);
    DataClient dc(pty_transport(sim->pty_name(), base, 0), 0, kSerial, kDp1Code);
    run(dc, 60, "data:drop=10,dup=10,reorder=10;seed=5");
    expect_clean(dc, 50);
    // The serial path allows one byte less than the 536 accepted elsewhere.
    EXPECT_LE(dc.max_length, 535u);
    sim->stop();
    std::ifstream in(cfg.data_log_file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The log must show both a dropped packet and a resend, which confirms that recovery really
    // took place.
    EXPECT_NE(text.find("\tresend\t"), std::string::npos);
    EXPECT_NE(text.find("\tdrop\n"), std::string::npos);
    std::remove(cfg.data_log_file.c_str());
}

TEST_F(SimDataPath, NewChannelMasksFromTheNextRecord) {
    start();
    DataClient dc(udp_transport(sim->address(), base, 0), 0, kSerial, kDp1Code);
    run(dc, 5);
    Bytes dp = dc.logical_port;
    // Only channel 2 at 100 sps from now on; bit 15 set as a client does.
    for (int ch = 0; ch < 6; ++ch) {
        // The masks are 16-bit words from offset 20, high byte first. Channel 2 is index 1, so its
        // low byte at offset 23 gets 0x20, bit 5, for 100 sps.
        dp[size_t(20 + 2 * ch)] = 0;
        dp[size_t(21 + 2 * ch)] = ch == 1 ? 0x20 : 0;
    }
    dp[2] |= 0x80;
    auto ok = dc.ask(23, dp);
    ASSERT_EQ(ok->code, 160);
    auto back = dc.ask(24, {0, 0});
    // Bit 15 is accepted in the request but is not kept in the stored record.
    EXPECT_EQ(back->body[2] & 0x80, 0);
    EXPECT_EQ(g16(back->body, 22), 0x20);
    // The last record made before the change takes effect; later ones must hold channel 2 alone.
    uint32_t changed_at = uint32_t(sim->truth().back().record);
    for (int i = 0; i < 50; ++i) {
        clock->advance(std::chrono::milliseconds(100));
        dc.tick();
    }
    for (const auto& t : sim->truth()) {
        if (t.record > changed_at) {
            EXPECT_EQ(t.channel, 2);
        }
    }
    for (auto& [key, per] : dc.decoded) {
        for (auto& [n, s] : per) {
            if (n > changed_at + 1) {
                // The truth counts channels from 1 and the decoded keys from 0, so channel 2 is
                // key 1 here.
                EXPECT_EQ(key.first, 1);
            }
        }
    }
}

TEST_F(SimDataPath, PrintableFormRoundTrips) {
    start();
    Bytes dp = sim->record("dp0");
    dp[2] |= 0x40; // bit 14: printable form
    // The record is changed before the client's setup, so the client learns of the printable form
    // when it reads the configuration.
    sim->set_record("dp0", 0, dp);
    DataClient dc(udp_transport(sim->address(), base, 0), 0, kSerial, kDp1Code);
    run(dc, 10);
    ASSERT_TRUE(dc.printable);
    expect_clean(dc, 8);
    // The form itself: the key as two upper-case hexadecimal characters, then
    // printable characters only.
    auto raw = udp(3);
    // A second Open, from a plain socket on the same address, draws the stream there so that the
    // undecoded bytes can be examined.
    raw->send_packet(stamp(11, 0, {}));
    sync();
    auto text = raw->recv_packet(0);
    ASSERT_TRUE(text);
    char key[3];
    std::snprintf(key, sizeof key, "%02X", sim->printable_key());
    EXPECT_EQ(std::string(text->begin(), text->begin() + 2), key);
    for (uint8_t ch : *text)
        EXPECT_TRUE(ch >= 32 && ch < 128);
    // After the two key characters the text comes in whole groups of four.
    EXPECT_EQ((text->size() - 2) % 4, 0u);
}

// ---------------------------------------------------------------- injections

class SimDataInjections : public SimDataControl {
  protected:
    // Packets of the records made in the next second, as the data port sends them.
    // Everything received is acknowledged, so only first transmissions come back.
    std::vector<Pkt> next_second(UdpLink& data) {
        advance_s(1);
        std::vector<Pkt> fresh;
        for (auto& q : data.drain()) {
            Bytes ack(24, 0);
            // Byte 7 is the low end of the bitmap word, so this sets bit 0, which stands for the
            // acknowledged packet itself.
            ack[7] = 1;
            data.send_packet(stamp(10, 0, ack, q.seq));
            if (seen.insert(q.seq).second) fresh.push_back(q);
        }
        // The simulator must take the acknowledgements before the clock moves again, or packets
        // already received could be sent once more.
        sync();
        return fresh;
    }
    // Kept between calls, so a packet resent in a later second is still recognised as old.
    std::set<uint16_t> seen;
};

TEST_F(SimDataInjections, EachKindReachesTheWire) {
    start_registered();
    auto data = udp(3);
    data->send_packet(stamp(11, 0, {}));
    sync();
    auto base_pkts = next_second(*data);
    ASSERT_FALSE(base_pkts.empty());
    // Later expectations build on this record number and signed time offset. Each injection uses
    // one second and some shift the values for good, so the order of the steps below matters.
    uint32_t n0 = g32(base_pkts.front().body, 0);
    int32_t off0 = int32_t(g32(base_pkts.front().body, 8));
    using K = v610sim::DataInjection;
    sim->inject_data(0, K::OtherKinds);
    auto p = next_second(*data);
    ASSERT_FALSE(p.empty());
    const Bytes& b = p.front().body;
    EXPECT_EQ(b[4], 0x98);
    EXPECT_EQ(b[16], 0x21);
    EXPECT_EQ(b[20], 0x41);
    EXPECT_EQ(b[28], 0x90);
    EXPECT_EQ(g32(b, 32), 12345u);

    sim->inject_data(0, K::NoClock);
    p = next_second(*data);
    EXPECT_NE(p.front().body[4], 0x98);

    sim->inject_data(0, K::RecordGap);
    p = next_second(*data);
    // Three records have passed since n0 and the gap skips three more numbers. The offset falls by
    // the same 3, so record number plus offset still gives the right time.
    EXPECT_EQ(g32(p.front().body, 0), n0 + 3 + 3);
    EXPECT_EQ(int32_t(g32(p.front().body, 8)), off0 - 3);

    sim->inject_data(0, K::TimeJump);
    p = next_second(*data);
    // The jump adds 5 to the offset already lowered by the gap; the shift from before stays.
    EXPECT_EQ(int32_t(g32(p.front().body, 8)), off0 - 3 + 5);

    sim->inject_data(0, K::LongPacket);
    p = next_second(*data);
    // 540 bytes is above the 536 that a normal packet may reach.
    EXPECT_EQ(p.front().body.size(), 540u);

    sim->inject_data(0, K::BlocketteOverrun);
    p = next_second(*data);
    const Bytes& last = p.back().body;
    // The packet ends right after a blockette header that announces 512 bytes, so the announced
    // data runs past the end.
    EXPECT_EQ(last[last.size() - 4], 0xE8);
    EXPECT_EQ(g16(last, last.size() - 2), 512);

    sim->inject_data(0, K::OutOfWindow);
    p = next_second(*data);
    uint16_t oldest = sim->data_counters(0).oldest;
    bool far = false;
    for (const Pkt& q : p)
        far |= uint16_t(q.seq - oldest) >= 200;
    EXPECT_TRUE(far);
}

TEST_F(SimDataInjections, FloodingSendsConsecutiveFillPackets) {
    v610sim::SimConfig cfg;
    cfg.persona = {"dp1 2 0001"}; // data port 2: flooding, no channels
    start(cfg);
    // Data port 2 uses offset 4 for control and offset 5 for data, and has its own registration
    // code.
    auto c = udp(4);
    ASSERT_EQ(c->register_with(kSerial, v610sim::kDefaultAuth[v610sim::kAuthDp2])->code, 160);
    auto data = udp(5);
    data->send_packet(stamp(11, 0, {}));
    sync();
    std::vector<Pkt> got;
    for (int i = 0; i < 5; ++i) {
        advance_s(1);
        for (auto& q : data->drain()) {
            got.push_back(q);
            Bytes ack(24, 0);
            // Acknowledging at once keeps the window open and avoids resends, which would break
            // the consecutive numbering checked below.
            ack[7] = 1;
            data->send_packet(stamp(10, 0, ack, q.seq));
        }
    }
    ASSERT_GE(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].code, 6);
        // Fill packets carry their own counter, which starts at 1.
        EXPECT_EQ(g32(got[i].body, 0), i + 1);
    }
    EXPECT_EQ(sim->data_counters(1).fill, got.size());
}

TEST_F(SimDataInjections, RebootKeepsThePacketBufferAndN) {
    start_registered();
    auto data = udp(3);
    data->send_packet(stamp(11, 0, {}));
    sync();
    auto before = next_second(*data);
    ASSERT_FALSE(before.empty());
    uint16_t last_seq = before.back().seq;
    uint32_t last_n = g32(before.back().body, 0);
    sim->reboot();
    advance_s(15); // silent; records go on into the packet buffer
    EXPECT_EQ(sim->registered_client(2), "");
    // The reboot forgets the client, so it has to register and send Open again before the stream
    // resumes.
    ASSERT_EQ(c->register_with(kSerial, kDp1Code)->code, 160);
    data->send_packet(stamp(11, 0, {}));
    sync();
    auto after = next_second(*data);
    ASSERT_FALSE(after.empty());
    // Everything before the reboot was acknowledged, so the stream resumes with the next number.
    // Both the packet sequence and the record number continue without a gap across the silent 15
    // seconds.
    EXPECT_EQ(after.front().seq, uint16_t(last_seq + 1));
    EXPECT_EQ(g32(after.front().body, 0), last_n + 1);
}

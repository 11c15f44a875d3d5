// The data path end to end inside the library: data packets made the way the
// datalogger makes them (its signal and its own Steim 2 encoder, from the
// simulated datalogger) go through the receive window, the blockette decoders
// and the channel processing into 512-byte and archive records, which libmseed
// reads back and which are compared with the generated samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "lib610/libblockettes.h"
#include "tests/lib610/data/mseed_check.h"
#include "tests/lib610/data/pyref.h"
#include "tools/v610sim/steim2enc.h"
#include "tools/v610sim/v610sim.h"

using namespace lib610;

namespace {

// A whole number, so the casts to int64_t are exact, and a multiple of 10, which the 0.1-sps check
// relies on.
const double kFirst = 883612800.0; // 2028-01-01 00:00:00, seconds since 2000

// The blockettes carry only freq_bit, while rate sets how many samples a second gets, so the two
// have to agree. The tests pair 0 with 1 sps, 3 with 40, 5 with 100 and 7 with 1000.
struct StreamDef {
    int channel;  // 0..5
    int freq_bit; // rate index
    int rate;
};

using Bytes = std::vector<uint8_t>;

// Appends in big-endian order whatever the host's byte order; put32 builds on it, high half first.
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, uint16_t(v >> 16)), put16(b, uint16_t(v));
}

// The data packets of one second: record N, a clock blockette, then one
// compressed blockette per stream, or segments when it does not fit.
// `prev_shift` moves the previous sample a blockette names (and the first
// difference with it), as a datalogger does whose data did not join up.
using Signal = std::function<int32_t(int channel, int freq_bit, int64_t index)>;

int32_t datalogger_signal(int channel, int freq_bit, int64_t index) {
    return v610sim::signal_sample(1, channel, freq_bit, index);
}

// Blockettes are gathered into bodies first and get their packet headers at the end. seq is read
// and advanced by one per packet, wrapping from 65535 to 0, so a caller passes the same variable
// for second after second.
std::vector<Bytes> second_packets(uint32_t n, double second, const std::vector<StreamDef>& streams,
                                  uint16_t& seq, bool with_clock = true, int32_t prev_shift = 0,
                                  const Signal& signal = datalogger_signal) {
    std::vector<Bytes> bodies;
    // The limit counts the body with its 4-byte record number but not the 12-byte packet header,
    // so a packet is at most 548 bytes.
    const size_t limit = 536;
    auto open = [&] {
        bodies.emplace_back();
        put32(bodies.back(), n);
    };
    // Starts a new body when the blockette does not fit in the current one. Bodies are kept a
    // multiple of 4 long, as is the limit, so padding never pushes one past 536 and the unsigned
    // subtraction cannot wrap. A blockette must not exceed 532 bytes, the room in a fresh body.
    auto add = [&](const Bytes& b) {
        if (bodies.empty() || b.size() > limit - bodies.back().size()) open();
        bodies.back().insert(bodies.back().end(), b.begin(), b.end());
        while (bodies.back().size() % 4)
            bodies.back().push_back(0);
    };
    open();
    if (with_clock) {
        Bytes clk = {0x98, 0xC0};
        put16(clk, 5);
        // The time is sent as the second less the record number. As long as both advance together
        // the value stays the same: record 1000 at kFirst and record 1001 at kFirst + 1 both send
        // 883611800.
        put32(clk, uint32_t(int64_t(second) - n));
        put32(clk, 0);
        add(clk);
    }
    for (const StreamDef& s : streams) {
        std::vector<int32_t> v(size_t(s.rate));
        // Samples are indexed from the time origin, not from the start of the run, so consecutive
        // seconds join up and truth() can compute the same sample on its own.
        const int64_t i0 = int64_t(second) * s.rate;
        for (int j = 0; j < s.rate; ++j)
            v[size_t(j)] = signal(s.channel, s.freq_bit, i0 + j);
        // The last sample of the second before, from which the first difference is taken. A shift
        // changes this value and that difference by opposite amounts, so the samples still decode
        // right and only the join to the previous second is wrong.
        const int32_t prev = signal(s.channel, s.freq_bit, i0 - 1) + prev_shift;
        v610sim::Steim2Words w = v610sim::steim2_encode(prev, v);
        // The data words start after 10 fixed bytes and 2 per map word, rounded up to a multiple
        // of 4: one map word gives 12, two give 14 and so 16.
        const size_t off = (10 + 2 * w.map.size() + 3) & ~size_t(3);
        const size_t len = off + 4 * w.data.size();
        // 532 is what an empty body has left after its record number, so a blockette up to that
        // size can always be sent whole.
        if (len <= limit - 4) {
            Bytes b = {uint8_t(0xE8 | s.channel), uint8_t(s.freq_bit)};
            put16(b, uint16_t(len));
            put32(b, uint32_t(prev));
            put16(b, uint16_t(off));
            for (uint16_t m : w.map)
                put16(b, m);
            b.resize(off, 0);
            for (uint32_t d : w.data)
                put32(b, d);
            add(b);
        } else {
            size_t next = 0;
            // Segment 0 carries the previous sample, the data offset and the whole map; later ones
            // have a 4-byte head and go on with the data words where the last one stopped.
            for (int segno = 0; next < w.data.size() || segno == 0; ++segno) {
                const size_t head = segno == 0 ? off : 4;
                size_t room = limit - bodies.back().size();
                // A segment needs space for its head and at least one data word, otherwise it goes
                // into a new packet. This also keeps the loop advancing.
                if (room < head + 4) {
                    open();
                    room = limit - bodies.back().size();
                }
                size_t k = std::min({(room - head) / 4, (1023 - head) / 4, w.data.size() - next});
                if (segno == 0 && k >= w.data.size()) k = w.data.size() - 1;
                // Only a segment after the first can be marked last, by the top bit of its length,
                // so segment 0 must leave at least one word over.
                const bool last = segno > 0 && next + k == w.data.size();
                // The second byte holds the segment number above the three bits of the rate index:
                // segment 1 at index 7 is 8 + 7 = 15.
                Bytes b = {uint8_t(0xF0 | s.channel), uint8_t(segno << 3 | s.freq_bit)};
                put16(b, uint16_t((head + 4 * k) | (last ? 0x8000 : 0)));
                if (segno == 0) {
                    put32(b, uint32_t(prev));
                    put16(b, uint16_t(off));
                    for (uint16_t m : w.map)
                        put16(b, m);
                    b.resize(off, 0);
                }
                for (size_t i = 0; i < k; ++i)
                    put32(b, w.data[next + i]);
                next += k;
                // k was chosen to fit the room measured above, so add() puts the segment in the
                // current body and opens no other.
                add(b);
            }
        }
    }
    std::vector<Bytes> packets;
    for (Bytes& body : bodies) {
        Bytes p(12 + body.size());
        std::copy(body.begin(), body.end(), p.begin() + 12);
        // Stamped once the body is in place, because the stamp includes the packet check; whoever
        // changes a packet afterwards has to stamp it again.
        stamp_packet(p.data(), 0, uint16_t(body.size()), seq++);
        packets.push_back(std::move(p));
    }
    return packets;
}

// Takes the sample straight from the generator, so the expected values never pass through the
// encoder or the library.
int32_t truth(const StreamDef& s, int64_t second, int j) {
    return v610sim::signal_sample(1, s.channel, s.freq_bit, second * s.rate + j);
}

// A station with a receive window and decoder, storing what comes out by channel code. Use it in
// this order: add() the channels, link any decimation, finish_setup(), feed packets to the window,
// flush_all_lcqs(), then read network and archive. The callbacks hold `this` and the members point
// at one another, so a Harness must stay where it was built.
struct Harness {
    TContextLock lock;
    uint32_t counters[kCounterCount] = {};
    TDataRecordState records;
    TDataPortValues port;
    // Owns the queues; st.channels has bare pointers to them and tests keep the references add()
    // returns, so the queues must not move when more are added.
    std::vector<std::unique_ptr<TLogicalChannelQueue>> owned;
    TChannelStation st;
    TDataDecoder dec;
    std::unique_ptr<TDataWindow> window;
    // Tests hand out the address of an element to link_decimation(), so this vector must not be
    // changed after that.
    std::vector<TFirFilter> firs = create_builtin_firs();
    std::map<std::string, Bytes> network;              // by channel code
    std::map<std::string, std::vector<double>> starts; // record start times by channel code
    std::map<std::string, Bytes> archive;
    std::vector<std::pair<int, std::string>> messages;

    // The code must have three characters, as exactly three are copied. A negative rate is seconds
    // per sample: -10 is 0.1 sps.
    TLogicalChannelQueue& add(const char* code, int lcq, uint8_t source, uint8_t param,
                              int32_t rate) {
        auto q = std::make_unique<TLogicalChannelQueue>();
        std::copy(code, code + 3, q->channel);
        q->number = uint8_t(lcq);
        q->source = source;
        q->source_parameter = param;
        q->rate = rate;
        // Sources 0xE0 to 0xE5 give main channels 0 to 5, so 0xE2 is channel 2. Any other source
        // gives -1, as for the decimated channels, which are added with source 0.
        q->main_channel = source >= 0xE0 && source <= 0xE5 ? source & 7 : -1;
        st.channels.push_back(q.get());
        owned.push_back(std::move(q));
        return *owned.back();
    }

    // start_seq must be the number the first packet will carry, so the test's own seq has to start
    // from the same value.
    explicit Harness(uint16_t start_seq) {
        port.data_sequence = start_seq;
        port.ack_count = 8;
        port.ack_timeout = 10;
        std::copy_n("TEST ", 5, st.station);
        st.records.station = "XX-TEST";
        // 2 to the 12th is 4096, the record size with which the tests read the archive back.
        set_archive_exponent(st.records, 12);
        // A fixed time, so the results do not depend on when the test runs.
        st.records.clock = [] { return kFirst; };
        st.records.record_callback = [this](TRecordDescriptor* dp) {
            TRecordDescriptor& d = *dp;
            network[d.channel].insert(network[d.channel].end(), d.data, d.data + 512);
            starts[d.channel].push_back(d.start_time);
        };
        st.records.archive_callback = [this](TRecordDescriptor* dp) {
            TRecordDescriptor& d = *dp;
            // Only these two actions add bytes. Storing the others as well would put more in the
            // archive than the one copy of each sample that the tests compare.
            if (d.action == TRecordAction::archive_new || d.action == TRecordAction::archive_close)
                archive[d.channel].insert(archive[d.channel].end(), d.data, d.data + d.size);
        };
        // Has to be set before the hooks are filled in below, since they take their message
        // function from it.
        st.message = [this](int c, double, const std::string& s) { messages.push_back({c, s}); };
        st.quality_pll_off = 10;
        st.quality_lowest = 60;
        dec.st = &st;
        dec.records = &records;
        dec.counters = counters;
        dec.clock.locked = 100;
        TDataWindowHooks h;
        h.lock = &lock;
        h.in_data_state = [] { return true; };
        h.registered = [] { return true; };
        // Read through the Harness when the window asks, so it sees the port values as they are
        // then.
        h.port = [this] { return port; };
        // Replies from the window are dropped; nothing in these tests looks at them.
        h.send = [](const uint8_t*, size_t) { return 0; };
        h.message = st.message;
        h.counters = counters;
        h.records = &records;
        // Closes the loop between the two: the window hands each blockette to the decoder, and the
        // decoder has a bare pointer back to the window, set just below once it exists.
        h.blockette = [this](uint8_t c, uint8_t p, uint16_t w, const uint8_t* b, size_t n) {
            return handle_blockette(dec, c, p, w, b, n);
        };
        window = std::make_unique<TDataWindow>(h);
        dec.window = window.get();
    }

    // Call once, after every add() and link_decimation(). Each channel is set up before its record
    // stream, the dispatch is built when all channels are known, and the window is reset last,
    // before any packet comes in.
    void finish_setup() {
        for (TLogicalChannelQueue* q : st.channels) {
            setup_channel(st, *q);
            setup_record_stream(st.records, q->stream, 2, 1, true, 20);
            q->stream.network_mask = 2;
        }
        build_dispatch(dec);
        window->reset_data_window();
    }
};

// The true samples of the seconds from first up to but not including first + seconds, in time
// order: 60 seconds at 100 sps are 6000 values.
std::vector<int32_t> expected_of(const StreamDef& s, int64_t first, int seconds) {
    std::vector<int32_t> v;
    for (int64_t sec = first; sec < first + seconds; ++sec)
        for (int j = 0; j < s.rate; ++j)
            v.push_back(truth(s, sec, j));
    return v;
}

} // namespace

TEST(DataPath, SamplesArriveExactlyOnceUnderFaultsAndAcrossTheWrap) {
    struct Case {
        uint16_t start_seq;
        int drop_dup_reorder_percent;
    };
    // First a plain run in order, then one with faults that starts 136 packets before the 16-bit
    // sequence number goes back to 0.
    for (const Case& c : {Case{1, 0}, Case{65400, 10}}) {
        Harness h(c.start_seq);
        const std::vector<StreamDef> streams = {{0, 5, 100}, {0, 7, 1000}, {1, 5, 100}};
        h.add("HHZ", 1, 0xE0, 5, 100);
        h.add("HNZ", 2, 0xE0, 7, 1000);
        h.add("HHN", 3, 0xE1, 5, 100);
        h.finish_setup();
        const int seconds = 60;
        uint16_t seq = c.start_seq;
        std::vector<Bytes> packets;
        for (int s = 0; s < seconds; ++s)
            for (Bytes& p : second_packets(uint32_t(1000 + s), kFirst + s, streams, seq))
                packets.push_back(p);
        ASSERT_GT(packets.size(), 130u); // enough to cross the sequence wrap
        // Delivery: some packets late (a resend), some twice, neighbours swapped.
        std::mt19937 rng(99);
        std::uniform_int_distribution<int> pct(0, 99);
        std::vector<std::pair<size_t, int>> order; // (position, packet)
        // Packets stand 10 apart, which leaves places between them. A lost one moves 405 on, to
        // just after the packet 40 later; a duplicate lands 3 behind; a swapped one moves 15, so
        // packet 3 goes from 30 to 45, between packets 4 and 5. The offsets can add up, but every
        // packet is delivered at least once. At 0 percent no draw is below the limit and the order
        // stays plain.
        for (size_t i = 0; i < packets.size(); ++i) {
            size_t at = i * 10;
            if (pct(rng) < c.drop_dup_reorder_percent) at += 10 * 40 + 5; // lost, resent later
            if (pct(rng) < c.drop_dup_reorder_percent)
                order.push_back({at + 3, int(i)});               // duplicate
            if (pct(rng) < c.drop_dup_reorder_percent) at += 15; // swapped with the next
            order.push_back({at, int(i)});
        }
        std::stable_sort(order.begin(), order.end());
        for (auto& o : order)
            h.window->receive_data_packet(packets[size_t(o.second)].data(),
                                          packets[size_t(o.second)].size());
        // seq is now the number after the last packet made, so equality means the window went past
        // every one of them, across the wrap too.
        EXPECT_EQ(h.window->next_expected(), seq);
        // Writes out the records still being filled; without it the last samples would be missing
        // from the comparison.
        flush_all_lcqs(h.st);
        for (const auto& m : h.messages)
            EXPECT_NE(m.first, 515) << m.second; // no gap
        for (size_t k = 0; k < streams.size(); ++k) {
            const char* code[] = {"HHZ", "HNZ", "HHN"};
            TMseedRecord r = mseed_read_all(h.network[code[k]], 512);
            EXPECT_EQ(r.log, "") << code[k];
            std::vector<int32_t> want = expected_of(streams[k], int64_t(kFirst), seconds);
            // The count is checked apart from the values, so a failure tells lost or doubled
            // samples from wrong ones.
            EXPECT_EQ(r.samples.size(), want.size()) << code[k];
            EXPECT_TRUE(r.samples == want) << code[k];
            EXPECT_NEAR(r.start, kFirst, 1e-6) << code[k];
            // Each record starts where the one before it ends.
            const auto& st = h.starts[code[k]];
            for (size_t i = 1; i < st.size(); ++i)
                EXPECT_GT(st[i], st[i - 1]);
            // The archive records hold the same samples.
            TMseedRecord a = mseed_read_all(h.archive[code[k]], 4096);
            EXPECT_EQ(a.log, "") << code[k];
            EXPECT_TRUE(a.samples == want) << code[k];
        }
    }
}

// One packet stream feeds two chains: 100 to 10 to 1 sps, and 1 to 0.1 sps. The outputs are
// compared with a separate, plain convolution.
TEST(DataPath, DecimatedChannelsThroughTheFirFilters) {
    Harness h(1);
    const StreamDef src{0, 5, 100};
    TLogicalChannelQueue& hh = h.add("HHZ", 1, 0xE0, 5, 100);
    TLogicalChannelQueue& bh = h.add("BHZ", 2, 0, 0, 10);
    TLogicalChannelQueue& lh = h.add("LHZ", 3, 0, 0, 1);
    // The aligned case: a 0.1-sps channel from a main channel at 1 sps.
    const StreamDef slow{2, 0, 1};
    TLogicalChannelQueue& le = h.add("LHE", 5, 0xE2, 0, 1);
    TLogicalChannelQueue& vh = h.add("VHE", 4, 0, 0, -10);
    // Each link makes the second channel a tenth of the first one's rate. BHZ is the output of one
    // link and the input of the next, so LHZ has been filtered twice.
    link_decimation(hh, bh, &h.firs[0]);
    link_decimation(bh, lh, &h.firs[0]);
    link_decimation(le, vh, &h.firs[0]);
    h.finish_setup();
    EXPECT_FALSE(bh.aligned);
    EXPECT_TRUE(vh.aligned);
    const int seconds = 400;
    uint16_t seq = 1;
    // The data start 3 seconds after a multiple of ten, so the aligned channel cannot simply begin
    // with the first sample it is given.
    for (int s = 0; s < seconds; ++s)
        for (Bytes& p : second_packets(uint32_t(1 + s), kFirst + 3 + s, {src, slow}, seq))
            h.window->receive_data_packet(p.data(), p.size());
    flush_all_lcqs(h.st);
    // The reference: the same filter applied by plain convolution, one output
    // per ten inputs from the first input on (zero history).
    auto decimate = [&](const std::vector<double>& x) {
        const TFirFilter& f = h.firs[0];
        std::vector<double> y;
        for (size_t m = 0; m < x.size(); m += 10) {
            double acc = 0;
            for (int k = 0; k < f.taps; ++k) {
                // Signed on purpose: for the first outputs the index is negative, and an unsigned
                // one would wrap to a huge value and pass the test below.
                const long i = long(m) - (f.taps - 1) + k;
                if (i >= 0) acc += f.coefficients[size_t(k)] * x[size_t(i)];
            }
            y.push_back(std::nearbyint(acc));
        }
        return y;
    };
    std::vector<double> x;
    for (int32_t v : expected_of(src, int64_t(kFirst) + 3, seconds))
        x.push_back(v);
    std::vector<double> b = decimate(x);
    // The second stage works on the first stage's rounded output.
    std::vector<double> l = decimate(b);
    TMseedRecord rb = mseed_read_all(h.network["BHZ"], 512);
    TMseedRecord rl = mseed_read_all(h.network["LHZ"], 512);
    EXPECT_EQ(rb.log, "");
    EXPECT_EQ(rl.log, "");
    ASSERT_EQ(rb.samples.size(), b.size());
    ASSERT_EQ(rl.samples.size(), l.size());
    // One count of tolerance leaves room for rounding differences between the library and this
    // reference.
    for (size_t i = 0; i < b.size(); ++i)
        EXPECT_NEAR(rb.samples[i], b[i], 1.0) << i;
    for (size_t i = 0; i < l.size(); ++i)
        EXPECT_NEAR(rl.samples[i], l[i], 1.0) << i;
    // Start times less the filter delays: 199.5 input samples per stage.
    EXPECT_NEAR(rb.start, kFirst + 3 - 1.995, 1e-6);
    // The delays add up along the chain: 199.5 samples are 1.995 s at 100 sps and 19.95 s at 10
    // sps, so LHZ starts 21.945 s before the first input.
    EXPECT_NEAR(rl.start, kFirst + 3 - 1.995 - 19.95, 1e-6);
    // The 0.1-sps channel takes its first input from a second that is 9 modulo 10.
    TMseedRecord rv = mseed_read_all(h.network["VHE"], 512);
    EXPECT_EQ(rv.log, "");
    // The data cover seconds 3 to 402 after kFirst. With the first input at second 9, outputs fall
    // at 9, 19 and so on to 399, which makes 40.
    ASSERT_EQ(rv.samples.size(), size_t(seconds / 10));
    // The record's start time is already less the filter delay, so adding it back gives the time
    // of the first input sample.
    const double first_input = rv.start + vh.filter_delay;
    EXPECT_EQ(std::llround(first_input) % 10, 9);
    EXPECT_NEAR(vh.filter_delay, 199.5, 1e-9);
    std::vector<double> xs;
    // The reference has to start at that same input, or its ten-sample steps would fall on other
    // seconds. With the input at second 9 the first 6 are skipped and 394 remain.
    for (int32_t v :
         expected_of(slow, int64_t(first_input), seconds - int(first_input - kFirst - 3)))
        xs.push_back(v);
    std::vector<double> vs = decimate(xs);
    for (size_t i = 0; i < rv.samples.size() && i < vs.size(); ++i)
        EXPECT_NEAR(rv.samples[i], vs[i], 1.0) << i;
}

TEST(DataPath, GapsAndRestartsMarkRecords) {
    Harness h(1);
    const StreamDef src{0, 5, 100};
    h.add("HHZ", 1, 0xE0, 5, 100);
    h.finish_setup();
    uint16_t seq = 1;
    // Packet numbers run on through seq whatever record number is given, so the window misses no
    // packet; a jump shows only in the record numbers.
    auto send = [&](uint32_t n, double t, bool clock = true) {
        for (Bytes& p : second_packets(n, t, {src}, seq, clock))
            h.window->receive_data_packet(p.data(), p.size());
    };
    for (int s = 0; s < 10; ++s)
        send(uint32_t(1 + s), kFirst + s);
    // The record number goes from 10 to 14 and the time moves with it, so the clock offset stays
    // the same. The message gives the difference, 4, not the three records lost.
    send(14, kFirst + 13); // three records lost: a gap
    for (int s = 14; s < 20; ++s)
        send(uint32_t(1 + s), kFirst + s);
    send(21, kFirst + 20, false); // its time blockette lost: values dropped
    flush_all_lcqs(h.st);
    bool gap = false, discarded = false, begun = false, resumed = false;
    for (const auto& m : h.messages) {
        gap = gap || (m.first == 515 && m.second == "4, 10 to 14");
        discarded = discarded || m.first == 120;
        begun = begun || (m.first == 110 && m.second == "1");
        resumed = resumed || m.first == 112;
    }
    EXPECT_TRUE(gap);
    // A fresh run's first record begins the sequence: it resumes nothing.
    EXPECT_TRUE(begun);
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(discarded);
    // The first record after the window was reset carries the break flag.
    const Bytes& recs = h.network["HHZ"];
    ASSERT_GE(recs.size(), 512u);
    // The flag is bit 0x40 of byte 38 in a record. The second record, 512 bytes on, must not have
    // it.
    EXPECT_EQ(recs[38] & 0x40, 0x40);
    EXPECT_EQ(recs[512 + 38] & 0x40, 0);
    TMseedRecord r = mseed_read_all(recs, 512);
    EXPECT_EQ(r.log, "");
    // Ten seconds before the gap and seven after it, seconds 13 to 19, make 1700 samples. Second
    // 20 came without its time and must be absent.
    std::vector<int32_t> want = expected_of(src, int64_t(kFirst), 10);
    std::vector<int32_t> after = expected_of(src, int64_t(kFirst) + 13, 7);
    want.insert(want.end(), after.begin(), after.end());
    EXPECT_TRUE(r.samples == want);
}

TEST(DataPath, ContinuityErrorStartsANewRecordThatDecodesRight) {
    Harness h(1);
    const StreamDef src{0, 5, 100};
    h.add("HHZ", 1, 0xE0, 5, 100);
    h.finish_setup();
    uint16_t seq = 1;
    // At second 6 the named previous sample is 1000 too high and the first difference 1000 lower
    // to match. The break has to be reported, yet all 12 seconds must read back right from both
    // kinds of record.
    for (int s = 0; s < 12; ++s)
        for (Bytes& p :
             second_packets(uint32_t(1 + s), kFirst + s, {src}, seq, true, s == 6 ? 1000 : 0))
            h.window->receive_data_packet(p.data(), p.size());
    flush_all_lcqs(h.st);
    bool reported = false;
    for (const auto& m : h.messages)
        reported = reported || m.first == 519;
    EXPECT_TRUE(reported);
    TMseedRecord r = mseed_read_all(h.network["HHZ"], 512);
    EXPECT_EQ(r.log, "");
    EXPECT_TRUE(r.samples == expected_of(src, int64_t(kFirst), 12));
    TMseedRecord a = mseed_read_all(h.archive["HHZ"], 4096);
    EXPECT_EQ(a.log, "");
    EXPECT_TRUE(a.samples == expected_of(src, int64_t(kFirst), 12));
}

TEST(DataPath, MurdockHuttDetectionOnASyntheticEvent) {
    if (!python_available()) GTEST_SKIP() << "no python";
    // Noise with a decaying 2-Hz burst at 40 sps, the burst starting 200 s in.
    const int rate = 40;
    const int64_t onset_index = (int64_t(kFirst) + 200) * rate;
    // The noise generator is seeded from the sample index, so a sample has the same value however
    // often it is asked for. That matters because the packets ask again for the last sample of the
    // second before, and the reference input computes everything a second time.
    auto event = [&](int, int, int64_t i) {
        std::mt19937 rng(uint32_t(i * 2654435761u));
        std::normal_distribution<double> noise(0, 20);
        double x = noise(rng);
        if (i >= onset_index) {
            // t is seconds since the onset. The sine starts from zero and first peaks 5 samples
            // later, at 0.125 s, with about 2950 counts against noise of deviation 20.
            const double t = double(i - onset_index) / rate;
            x += 3000 * std::exp(-t / 8) * std::sin(2 * M_PI * 2 * t);
        }
        return int32_t(std::lround(x));
    };
    Harness h(1);
    TLogicalChannelQueue& q = h.add("HHZ", 1, 0xE0, 3, rate);
    TDetectorDef def;
    TDetectorInstance det;
    // The instance only points at def, so def has to outlive the queue's use of it, and the fields
    // filled in below are seen through the pointer.
    det.definition = &def;
    def.kind = TDetectorKind::murdock_hutt;
    def.filhi = 8;
    def.fillo = 80;
    def.iwin = 160;
    def.n_hits = 4;
    def.xth1 = 20;
    def.xth2 = 15;
    def.xth3 = 10;
    def.xthx = 15;
    def.def_tc = 500;
    def.wait_blk = 507;
    def.val_avg = 8;
    def.name = "MHVBB";
    std::vector<TDetectionReport> reports;
    // Must be set before the push_back, which copies det into the queue; a callback set on det
    // afterwards would not reach the copy.
    det.on_report = [&](TDetectorInstance&, const TDetectionReport& r) { reports.push_back(r); };
    q.detectors.push_back(det);
    h.finish_setup();
    // Prepares the queue's own copy, the one the channel runs, after the channel has been set up.
    init_detector_instance(q.detectors[0].state, def, 0, 1, rate, false);
    uint16_t seq = 1;
    const int seconds = 300;
    std::ostringstream input;
    // With the default 6 digits the times would print as 8.83613e+08 and the seconds would be
    // lost.
    input.precision(17);
    // Repeats the rate and the detector settings given to def above, so a change to one has to be
    // made in both, or the model and the library run different detectors.
    input << "0 " << rate << " 0 8 80 160 4 20 15 10 15 500 507 8\n";
    for (int s = 0; s < seconds; ++s) {
        for (Bytes& p :
             second_packets(uint32_t(1 + s), kFirst + s, {{0, 3, rate}}, seq, true, 0, event))
            h.window->receive_data_packet(p.data(), p.size());
        input << kFirst + s;
        for (int j = 0; j < rate; ++j)
            input << " " << event(0, 3, (int64_t(kFirst) + s) * rate + j);
        input << "\n";
    }
    ASSERT_EQ(reports.size(), 1u);
    // The onset the detector's rules predict, from the reference model on the same samples.
    std::ifstream f(std::string(V610_TEST_SOURCE_DIR) + "/detector_ref.py");
    std::stringstream script;
    script << f.rdbuf();
    std::string ref_out = run_python(script.str(), input.str());
    std::string want;
    std::istringstream lines(ref_out);
    // Keeps the last output line that has a space in it, the only kind that can hold the two
    // fields read below.
    for (std::string line; std::getline(lines, line);)
        if (line.find(' ') != std::string::npos) want = line;
    ASSERT_FALSE(want.empty());
    double ref_onset = 0;
    // Skips the leading integer and reads the onset time after it.
    std::sscanf(want.c_str(), "%*d %lf", &ref_onset);
    EXPECT_NEAR(reports[0].onset, ref_onset, 1e-6);
    // A second check that does not rest on the reference: the onset must lie within half a second
    // of where the burst was put.
    EXPECT_NEAR(reports[0].onset, kFirst + 200, 0.5);
    EXPECT_EQ(q.detections, 1u);
}

TEST(DataPath, DamagedRecordsNeverMakeRecordsThatDecodeInconsistently) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        Harness h(1);
        const StreamDef src{0, 5, 100};
        const StreamDef fast{0, 7, 1000};
        h.add("HHZ", 1, 0xE0, 5, 100);
        h.add("FHZ", 2, 0xE0, 7, 1000);
        h.finish_setup();
        std::mt19937 rng(seed);
        uint16_t seq = 1;
        // A datalogger whose records are damaged (with a good packet check):
        // bytes changed, data cut short, lengths that do not match.
        for (int s = 0; s < 60; ++s) {
            for (Bytes& p : second_packets(uint32_t(1 + s), kFirst + s, {src, fast}, seq)) {
                // About a third of the packets are damaged, with 1 to 8 bytes overwritten, and a
                // quarter of those are cut short as well.
                if (rng() % 3 == 0) {
                    const int flips = 1 + int(rng() % 8);
                    for (int k = 0; k < flips; ++k)
                        p[16 + rng() % (p.size() - 16)] = uint8_t(rng());
                    // The new size is between 16 and one less than before, so a packet only ever
                    // shrinks, at worst to its bare record number.
                    if (rng() % 4 == 0) p.resize(16 + rng() % (p.size() - 16));
                    // Stamps the packet again with its new length and its own sequence number,
                    // read back from byte 8, so that the damage gets past the packet check and
                    // reaches the decoders.
                    stamp_packet(p.data(), 0, uint16_t(p.size() - 12), be16(p.data() + 8));
                }
                h.window->receive_data_packet(p.data(), p.size());
            }
        }
        // Damaged contents must not hold up the window: every packet still counts as received.
        EXPECT_EQ(h.window->next_expected(), seq);
        flush_all_lcqs(h.st);
        // Whatever the damage, every record written is consistent in itself.
        for (const char* code : {"HHZ", "FHZ"}) {
            ASSERT_TRUE(h.network.count(code)) << code;
            const Bytes& recs = h.network[code];
            // Records are read one at a time and not compared with the signal, since damage may
            // change values. Each has to decode without a complaint, and a failure names the
            // record and the seed that repeats it.
            for (size_t off = 0; off < recs.size(); off += 512)
                EXPECT_EQ(mseed_read(recs.data() + off, 512).log, "")
                    << code << " record " << off / 512 << " seed " << seed;
        }
    }
}

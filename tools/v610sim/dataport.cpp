// Data ports of the simulated datalogger: one data record per second with its
// clock blockette and Steim 2 blockettes, the packet buffer with its sliding
// window, resends and acknowledgements, the combination reply, the token
// memory read and the storage-device hand-over.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/v610sim/simcore.h"
#include "tools/v610sim/steim2enc.h"

namespace v610sim {

namespace {
// Segmented records exist for these rates only; their joined size must stay
// within the client's buffer for the rate.
size_t segment_buffer(int rate) {
    switch (rate) {
    case 100:
        return 448;
    case 200:
        return 888;
    case 250:
        return 1096;
    case 500:
        return 2172;
    case 1000:
        return 4328;
    // A 0 tells make_record that the rate has no segmented form, so a second that does not fit one
    // packet is left out of the record.
    default:
        return 0;
    }
}

// Reads the whole file in binary. An unreadable path throws, which stops data_start before its
// timer is set.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read token file " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Printable form: the key byte as two upper-case hexadecimal characters, then
// four characters per three bytes x0..x2 (each XORed with the key):
// (x & 0x3F) + 32 for each, then ((x0 >> 6) << 4 | (x1 >> 6) << 2 | x2 >> 6) + 32.
Bytes printable(const Bytes& pkt, uint8_t key) {
    static const char* hex = "0123456789ABCDEF";
    Bytes out{uint8_t(hex[key >> 4]), uint8_t(hex[key & 15])};
    // The input is padded with zero bytes to a multiple of three, because three bytes become four
    // characters. A 4-byte packet grows to 6 bytes and goes out as 2 + 8 = 10 characters. The text
    // does not say how much was padded.
    Bytes in = pkt;
    while (in.size() % 3)
        in.push_back(0);
    for (size_t i = 0; i < in.size(); i += 3) {
        uint8_t x0 = in[i] ^ key, x1 = in[i + 1] ^ key, x2 = in[i + 2] ^ key;
        out.push_back(uint8_t((x0 & 0x3F) + 32));
        out.push_back(uint8_t((x1 & 0x3F) + 32));
        out.push_back(uint8_t((x2 & 0x3F) + 32));
        // The fourth character gathers the top two bits of the three bytes. With x0 = 0xFF, x1 =
        // 0x00 and x2 = 0x41 the four characters are 95, 32, 33 and 48 + 0 + 1 + 32 = 81, so the
        // output stays within 32 to 95.
        out.push_back(uint8_t(((x0 >> 6) << 4 | (x1 >> 6) << 2 | (x2 >> 6)) + 32));
    }
    return out;
}
} // namespace

void Simulator::Impl::data_start() {
    // A negative printable_key means that the key is derived from the seed: seed 1 gives 37 + 0xA5
    // = 202, or 0xCA.
    pkey = uint8_t(cfg.printable_key >= 0 ? cfg.printable_key : int((cfg.seed * 37 + 0xA5) & 0xFF));
    next_record = cfg.first_record;
    // Record number plus record_offset is the record's second. With first_record 100 and
    // start_time 5000 the offset is 4900; it may be negative, hence the signed type.
    record_offset = int32_t(start_time) - int32_t(cfg.first_record);
    const Bytes& global = persona.ram("global");
    // Eight bytes of the global record that streams_of needs beside the port's own record. The
    // global record must hold at least 124 bytes.
    Bytes codes(global.begin() + 116, global.begin() + 124);
    for (int d = 0; d < 4; ++d) {
        DataPort& P = dport[size_t(d)];
        P.next_seq = cfg.data_seq_start;
        // One below the first number stands for "nothing sent yet", so that handle_data_port
        // computes an empty range until pump sends a packet.
        P.top_sent = uint16_t(P.next_seq - 1);
        if (!cfg.token_files[size_t(d)].empty())
            P.tokens = read_file(cfg.token_files[size_t(d)]);
        else
            P.tokens =
                default_token_image(streams_of(persona.ram("dp" + std::to_string(d)), codes),
                                    "DEMO", cfg.netserv_ports[size_t(d)], cfg.web_ports[size_t(d)]);
        if (P.tokens.size() > kTokenMax) throw std::runtime_error("token image above 7,884 bytes");
    }
    if (!cfg.data_log_file.empty()) {
        datalogf = std::fopen(cfg.data_log_file.c_str(), "w");
        if (!datalogf) throw std::runtime_error("cannot write data log " + cfg.data_log_file);
        std::fprintf(datalogf, "time\tdata port\tsequence\trecord\tsend\tfault\n");
    }
    if (!cfg.truth_file.empty()) {
        truthf = std::fopen(cfg.truth_file.c_str(), "w");
        if (!truthf) throw std::runtime_error("cannot write truth file " + cfg.truth_file);
    }
    // One record per second of datalogger time: second start_time + k is
    // complete at clock_at_start + (k + 1) s.
    struct Ticker {
        Impl* s;
        // Number of this tick, due k seconds after clock_at_start.
        int64_t k;
        void operator()() const {
            s->generate_second();
            // The next tick is timed from the fixed start and not from now, so a late timer does
            // not push the later ones back.
            Ticker next{s, k + 1};
            s->loop->add_timer(s->clock_at_start + std::chrono::seconds(k + 1), next);
        }
    };
    loop->add_timer(clock_at_start + std::chrono::seconds(1), Ticker{this, 1});
}

// Makes one record for the four ports. They share next_record, which therefore moves on after the
// loop; it also moves on when a port is stopped, so that record number and time stay in step.
void Simulator::Impl::generate_second() {
    uint32_t second = uint32_t(int64_t(next_record) + record_offset);
    for (int d = 0; d < 4; ++d) {
        make_record(d, second);
        // Link flooding: a fill packet (code 6, body the consecutive fill
        // number) whenever the port has nothing else to send.
        DataPort& P = dport[size_t(d)];
        const Bytes& dp = persona.ram("dp" + std::to_string(d));
        // Idle means that no packet waits for its first sending. Packets sent but not yet
        // acknowledged do not count as work.
        bool idle =
            std::none_of(P.buf.begin(), P.buf.end(), [](const DataPacket& p) { return !p.sent; });
        if ((rd16(&dp[2]) & 0x0001) && P.has_dest && idle) {
            Bytes body;
            put32(body, ++P.fill_n);
            DataPacket p;
            // A fill packet takes a number from the same sequence as the data and stays in the
            // buffer until it is acknowledged, so it uses up window as data does.
            p.seq = P.next_seq++;
            p.pkt = make_packet(6, p.seq, 0, body);
            P.bytes += p.pkt.size();
            P.buf.push_back(std::move(p));
            ++P.count.fill;
            pump(d);
        }
    }
    ++next_record;
}

// Largest packet body for the port: 536 bytes, or the port's own setting when that lies from 64 to
// 535. A setting of 400 gives 400, one of 40 is ignored. On a serial line or a pseudo-terminal the
// limit is at most 535.
size_t Simulator::Impl::data_limit(int d) {
    const Bytes& dp = persona.ram("dp" + std::to_string(d));
    size_t limit = 536;
    uint16_t mtu = rd16(&dp[6]);
    if (mtu >= 64 && mtu < limit) limit = mtu;
    if ((dport[size_t(d)].has_dest && dport[size_t(d)].dest.tr == Transport::Slip) || cfg.pty)
        limit = std::min<size_t>(limit, 535);
    return limit;
}

// Builds the port's record for one second: blockettes are packed into bodies by add(), the bodies
// become numbered packets in P.buf, the oldest packets go if memory is full, and pump() sends what
// the window allows.
void Simulator::Impl::make_record(int d, uint32_t second) {
    DataPort& P = dport[size_t(d)];
    const Bytes& dp = persona.ram("dp" + std::to_string(d));
    if (rd16(&dp[2]) & 0x0008) return; // generation stopped
    const Bytes& global = persona.ram("global");
    std::vector<StreamDef> streams =
        streams_of(dp, Bytes(global.begin() + 116, global.begin() + 124));
    if (streams.empty()) return;
    std::set<DataInjection> inj;
    // The swap takes the requested injections and empties the port's set, so they act on one
    // record. Since it comes after the early returns, requests made while the port is stopped wait
    // for its next record.
    inj.swap(P.inject);
    if (inj.count(DataInjection::TimeJump)) P.time_shift += 5;
    if (inj.count(DataInjection::RecordGap)) P.n_skip += 3;
    // A gap raises the record number and lowers the offset by the same amount, so the time stays
    // true. With next_record 10, record_offset 1000 and a skip of 3, N is 13 and the offset 997,
    // still second 1010. A time shift of 5 makes it 1015. Both values persist into later records.
    const uint32_t N = next_record + P.n_skip;
    const int32_t offset = record_offset - int32_t(P.n_skip) + P.time_shift;
    const size_t limit = data_limit(d);

    std::vector<Bytes> bodies;
    size_t count = 0;
    auto open_body = [&] {
        bodies.emplace_back();
        // A body starts with the record number, so that the packets of one second can be joined
        // again. These 4 bytes are why limit - 4 is the room for a blockette further down.
        put32(bodies.back(), N);
        count = 0;
    };
    auto space = [&] { return limit - bodies.back().size(); };
    auto add = [&](const Bytes& blk) {
        // A blockette is not split here: if it does not fit, or the body already has 100, it
        // starts a new body. The test for an empty list must come first, because space() reads the
        // last body.
        if (bodies.empty() || blk.size() > space() || count >= 100) open_body();
        bodies.back().insert(bodies.back().end(), blk.begin(), blk.end());
        // Zero bytes bring the body to a multiple of four, so that the next blockette starts on a
        // 4-byte boundary.
        while (bodies.back().size() % 4)
            bodies.back().push_back(0);
        ++count;
    };

    // The record's clock: N + time offset (+ the token's zone offset, 0) = its second.
    Bytes clk;
    clk.push_back(0x98);
    clk.push_back(clock_quality);
    // Whole minutes since lock_time, capped so that the 16-bit field cannot wrap: 150 seconds give
    // 2.
    put16(clk, uint16_t(std::min<uint32_t>((second - lock_time) / 60, 0xFFFF)));
    put32(clk, uint32_t(offset));
    put32(clk, 0);
    // Without a clock a body is opened all the same. The code below relies on at least one body
    // being there, even if no stream adds anything.
    if (inj.count(DataInjection::NoClock))
        open_body();
    else
        add(clk);
    if (inj.count(DataInjection::OtherKinds)) {
        add({0x21, 1, 0, 0});                   // analog power fault
        add({0x41, 0, 0, 0, 0, 0, 0, 7});       // phase out of range
        add({0x90, 1, 0, 0, 0, 0, 0x30, 0x39}); // one sample a second: 12345
    }
    if (inj.count(DataInjection::ConfigRecords)) {
        // Configuration records as the datalogger sends them: GL and FX.
        for (uint8_t which : {uint8_t(1), uint8_t(2)}) {
            const Bytes& rec = persona.ram(which == 1 ? "global" : "fixed");
            Bytes b{0xFB, which};
            // The length counts the 4 bytes of type, number and length as well as the record
            // itself.
            put16(b, uint16_t(4 + rec.size()));
            b.insert(b.end(), rec.begin(), rec.end());
            add(b);
        }
    }
    if (P.gps_event >= 0) {
        add({0x00, uint8_t(P.gps_event), 0, 0});
        // Reset to -1, which means no event, so that one event is reported in one record. The
        // calibration blockette below is used up in the same way, while the calibration status
        // word repeats as long as channels are set.
        P.gps_event = -1;
    }
    if (!P.calibration_blockette.empty()) {
        add(P.calibration_blockette);
        P.calibration_blockette.clear();
    }
    if (calibration_channels) { // the calibration status word of the main channels
        Bytes b{0xA8, 0};
        put16(b, calibration_channels);
        add(b);
    }
    // These channels go out on the first data port alone.
    if (d == 0) {
        for (int ch : cfg.special_channels) {
            // One sample a second of an environmental-processor channel.
            const int32_t v =
                signal_sample(cfg.signal_seed, 6 + (ch & 0xFF) % 10, 0, second, cfg.uncompressible);
            Bytes b{0xFC, uint8_t(ch)};
            put16(b, 8);
            put32(b, uint32_t(v));
            add(b);
            TruthSecond t;
            t.data_port = d;
            t.time = double(second + uint32_t(P.time_shift));
            // Truth entries number these channels from 100, apart from the main channels, which
            // count from 1. Channel 23 becomes 123 and takes its samples from signal 6 + 3 = 9.
            t.channel = 100 + (ch & 0xFF);
            t.rate = 1;
            t.record = N;
            t.samples = {v};
            truth.push_back(std::move(t));
        }
    }

    for (const StreamDef& s : streams) {
        TruthSecond t;
        t.data_port = d;
        t.time = double(second + uint32_t(P.time_shift));
        t.channel = s.channel + 1;
        t.rate = s.rate;
        t.freq_bit = s.freq_bit;
        t.record = N;
        // Samples are indexed by absolute time, so the signal runs on from one record to the next.
        // At 100 samples a second, second 1000 covers indexes 100000 to 100099, and the previous
        // sample is 99999.
        const int64_t idx0 = int64_t(second) * s.rate;
        t.samples.resize(size_t(s.rate));
        for (int j = 0; j < s.rate; ++j)
            t.samples[size_t(j)] =
                signal_sample(cfg.signal_seed, s.channel, s.freq_bit, idx0 + j, cfg.uncompressible);
        const int32_t prev =
            signal_sample(cfg.signal_seed, s.channel, s.freq_bit, idx0 - 1, cfg.uncompressible);
        // The encoder needs the sample before the first one, because Steim compression stores
        // differences. The same value goes into the blockette for the client to start from.
        Steim2Words w = steim2_encode(prev, t.samples);
        const size_t m = w.map.size(), n = w.data.size();
        // Start of the data words: 10 bytes of head and 2 for each map word, rounded up to a
        // multiple of four. Four map words give 18, rounded to 20; with 50 data words the
        // blockette is then 220 bytes long.
        const size_t off = (10 + 2 * m + 3) & ~size_t(3);
        const size_t len = off + 4 * n;
        const size_t buffer = segment_buffer(s.rate);
        // A stream is segmented if its rate has a segmented form and the whole blockette would not
        // fit even an empty body, or if the configuration forces it.
        const bool segment = buffer && (cfg.force_segmentation || len > limit - 4);
        if (!segment) {
            if (len > limit - 4 || len > 0xFFFF) {
                event("second " + std::to_string(second) + " of channel " +
                      std::to_string(t.channel) +
                      " does not fit a packet and has no segmented form: left out");
                // This skips the truth entry too, so that the truth lists what was put into
                // packets.
                continue;
            }
            Bytes b;
            b.push_back(uint8_t(0xE8 | s.channel));
            b.push_back(uint8_t(s.freq_bit));
            put16(b, uint16_t(len));
            put32(b, uint32_t(prev));
            put16(b, uint16_t(off));
            for (uint16_t mw : w.map)
                put16(b, mw);
            b.resize(off, 0);
            for (uint32_t dw : w.data)
                put32(b, dw);
            add(b);
        } else {
            // Segment 0: head, previous sample, offset, all map words and the
            // first words; later segments: words only, the last with bit 15.
            size_t next_word = 0;
            int segno = 0;
            while (next_word < n || segno == 0) {
                const size_t head = segno == 0 ? off : 4;
                // A segment needs room for its head and at least one data word. Segment 0 has the
                // longer head, so it may open a new body where a later segment would still fit.
                if (bodies.empty() || space() < head + 4 || count >= 100) open_body();
                // The number of words is the least of three: what fits the body, what keeps the
                // length within 1023, and what is left. With 532 bytes free, a later segment takes
                // (532 - 4) / 4 = 132 words.
                size_t k = (space() - head) / 4;
                k = std::min(k, (1023 - head) / 4);
                k = std::min(k, n - next_word);
                if (segno == 0 && k >= n) k = n - 1; // always at least two segments
                // Segment 0 is not marked as last. The line above holds back one word if all would
                // fit, which leaves something for a second segment to carry.
                const bool last = segno > 0 && next_word + k == n;
                Bytes b;
                b.push_back(uint8_t(0xF0 | s.channel));
                // The segment number sits above the three low bits of the frequency bit: segment 2
                // with frequency bit 1 gives 17. Five bits are left for it, so the numbers end at
                // 31.
                b.push_back(uint8_t(segno << 3 | s.freq_bit));
                put16(b, uint16_t((head + 4 * k) | (last ? 0x8000 : 0)));
                if (segno == 0) {
                    put32(b, uint32_t(prev));
                    put16(b, uint16_t(off));
                    for (uint16_t mw : w.map)
                        put16(b, mw);
                    b.resize(off, 0);
                }
                for (size_t i = 0; i < k; ++i)
                    put32(b, w.data[next_word + i]);
                next_word += k;
                add(b);
                ++segno;
                if (segno > 31) {
                    event("second " + std::to_string(second) + ": more than 32 segments");
                    break;
                }
            }
        }
        if (truthf) {
            std::fprintf(truthf, "%.6f\t%d\t%d\t%u\t", t.time, t.channel, t.rate, t.record);
            for (size_t j = 0; j < t.samples.size(); ++j)
                std::fprintf(truthf, j ? " %d" : "%d", t.samples[j]);
            std::fputc('\n', truthf);
            std::fflush(truthf);
        }
        truth.push_back(std::move(t));
        // Keeps the list in memory bounded. The oldest 10,000 entries go in one step, because
        // erasing at the front moves all the others.
        if (truth.size() > 100000) truth.erase(truth.begin(), truth.begin() + 10000);
    }
    ++P.count.records;
    if (inj.count(DataInjection::BlocketteOverrun)) {
        if (bodies.back().size() + 4 > limit) open_body();
        add({uint8_t(0xE8), 5, 0x02, 0x00}); // says 512 bytes, 4 are there
    }
    // This has to follow the last add(): a body longer than the limit would make the unsigned
    // subtraction in space() wrap to a huge number.
    if (inj.count(DataInjection::LongPacket)) bodies.front().resize(540, 0);

    // Packet memory: the port's share of 8,388,608 bytes; the oldest data goes
    // when it is full.
    const size_t cap = size_t(rd16(&dp[4])) * 8388608 / 256;
    for (const Bytes& body : bodies) {
        DataPacket p;
        p.seq = P.next_seq++;
        p.record = N;
        p.pkt = make_packet(0, p.seq, 0, body);
        // P.bytes is the sum of the packet sizes in P.buf. Code that adds or removes a packet must
        // change both together, or the overflow check goes wrong.
        P.bytes += p.pkt.size();
        P.buf.push_back(std::move(p));
        ++P.count.generated;
    }
    if (inj.count(DataInjection::OutOfWindow) && P.has_dest && !P.buf.empty()) {
        // A number 200 past the oldest packet lies beyond the largest window of 128. The copy is
        // sent directly and not buffered, so it is not resent and takes no sequence number.
        Bytes copy = make_packet(0, uint16_t(P.buf.front().seq + 200), 0, bodies.front());
        send_raw(P.dest, copy);
    }
    // Packets go from the oldest end whether sent or not, and their numbers are not used again.
    // The truth file gets its line when the last packet of a record has gone, once for the record.
    while (cap && P.bytes > cap && !P.buf.empty()) {
        uint32_t lost = P.buf.front().record;
        P.bytes -= P.buf.front().pkt.size();
        P.buf.pop_front();
        if (truthf && (P.buf.empty() || P.buf.front().record != lost)) {
            std::fprintf(truthf, "# data port %d record %u lost to buffer overflow\n", d + 1, lost);
            std::fflush(truthf);
        }
    }
    pump(d);
}

// Sends one buffered packet, with the fault that the plan's dice give this sending. It works on a
// copy, so a resend starts from the intact packet and gets a new roll.
void Simulator::Impl::send_data(int d, DataPacket& p, bool resend) {
    DataPort& P = dport[size_t(d)];
    const Bytes& dp = persona.ram("dp" + std::to_string(d));
    Bytes out = p.pkt;
    FaultAction a = dice_data.roll(plan.data);
    // Counted and logged ahead of the drop, so a dropped packet counts as sent. If several faults
    // are set, the log names the first in its order.
    ++P.count.sent;
    if (datalogf) {
        std::fprintf(datalogf, "%.3f\t%d\t%u\t%u\t%s\t%s\n", dl_time(), d + 1, p.seq, p.record,
                     resend ? "resend" : "first",
                     a.drop       ? "drop"
                     : a.dup      ? "dup"
                     : a.crc      ? "crc"
                     : a.delay_ms ? "delay"
                     : a.reorder  ? "reorder"
                                  : "-");
        std::fflush(datalogf);
    }
    if (a.drop) return;
    // The damage is done before the printable encoding, so that it is still there once the client
    // has decoded the text.
    if (a.crc) out[0] ^= 0xFF;
    if (rd16(&dp[2]) & 0x4000) out = printable(out, pkey);
    Peer to = P.dest;
    // Address and bytes are captured by value: by the time a delayed sending runs, the packet may
    // have been released and the port may have another destination.
    auto go = [this, to, out, dup = a.dup] {
        send_raw(to, out);
        if (dup) send_raw(to, out);
    };
    if (a.delay_ms || a.reorder) {
        // Reordering is a 50 ms delay, in which packets sent later can overtake this one.
        int ms = a.delay_ms ? a.delay_ms : 50;
        loop->after(std::chrono::milliseconds(ms), go);
        return;
    }
    go();
}

// Sends new packets within the window, resends those that are due and sets one timer for the
// earliest next resend. It is called after a new packet, an Open, an acknowledgement and the timer
// itself, and may be called at any time, as a packet not yet due is left alone.
void Simulator::Impl::pump(int d) {
    DataPort& P = dport[size_t(d)];
    const Bytes& dp = persona.ram("dp" + std::to_string(d));
    if (!P.has_dest || (rd16(&dp[2]) & 0x0004)) return;
    size_t window = rd16(&dp[16]);
    // 128 is also the number of packets that the four 32-bit words of an acknowledgement can
    // describe.
    if (window == 0 || window > 128) window = 128;
    // Resend times are in tenths of a second. A minimum of 0 becomes 20, or 2 seconds, and a
    // maximum below the minimum is raised to it.
    uint16_t rmin = rd16(&dp[14]), rmax = rd16(&dp[10]);
    if (rmin == 0) rmin = 20;
    if (rmax < rmin) rmax = rmin;
    const Nanos min_iv = std::chrono::milliseconds(100 * rmin),
                max_iv = std::chrono::milliseconds(100 * rmax);
    const Nanos now = clock->now();
    Nanos next = Nanos::max();
    uint32_t outstanding = 0;
    // The window is counted in sequence numbers from the oldest unreleased
    // packet: packets released out of order by a bitmap do not widen it.
    const uint16_t oldest = P.buf.empty() ? P.next_seq : P.buf.front().seq;
    // The 16-bit subtraction carries the window over the wrap from 65535 to 0: with oldest 65530,
    // number 3 is at distance 9. With a window of 4 and oldest 10, packet 14 waits until 10 is
    // released, even if 11 and 12 are gone.
    for (size_t i = 0; i < P.buf.size() && uint16_t(P.buf[i].seq - oldest) < window; ++i) {
        DataPacket& p = P.buf[i];
        if (!p.sent) {
            p.sent = true;
            // Half the number range counts as ahead, so top_sent moves forward only. After an Open
            // the older packets are sent again without lowering it.
            if (uint16_t(p.seq - P.top_sent) < 0x8000) P.top_sent = p.seq;
            p.interval = min_iv;
            p.next_resend = now + min_iv;
            send_data(d, p, false);
        } else if (now >= p.next_resend) {
            // The wait doubles up to the maximum: with a minimum of 2 s and a maximum of 10 s, the
            // waits are 2, 4, 8, 10 and 10 s.
            p.interval = std::min(p.interval * 2, max_iv);
            p.next_resend = now + p.interval;
            ++P.count.resent;
            send_data(d, p, true);
        }
        next = std::min(next, p.next_resend);
        ++outstanding;
    }
    P.count.outstanding = outstanding;
    P.count.max_outstanding = std::max(P.count.max_outstanding, outstanding);
    // The timer is replaced only if the earliest time has changed. If nothing is outstanding, an
    // old timer may still fire; pump then finds nothing due.
    if (next != Nanos::max() && (P.resend_timer == 0 || next != P.resend_at)) {
        if (P.resend_timer) loop->cancel(P.resend_timer);
        P.resend_at = next;
        P.resend_timer = loop->add_timer(next, [this, d] {
            // Cleared before pump runs, because this timer is spent and pump takes a value other
            // than 0 for a running timer.
            dport[size_t(d)].resend_timer = 0;
            pump(d);
        });
    }
}

// Works on a copy of the stored record, so clearing the top flag bit and filling in the sequence
// number do not change the configuration.
Bytes Simulator::Impl::logical_port_record(int d) {
    Bytes rec = persona.ram("dp" + std::to_string(d));
    wr16(&rec[2], uint16_t(rd16(&rec[2]) & 0x7FFF));
    const DataPort& P = dport[size_t(d)];
    // Bytes 18-19: the oldest data packet not yet acknowledged, where the
    // client starts its window.
    wr16(&rec[18], P.buf.empty() ? P.next_seq : P.buf.front().seq);
    return rec;
}

Bytes Simulator::Impl::combination(int d) {
    Bytes parts[4] = {persona.ram("fixed"), persona.ram("global"), persona.ram("block6"),
                      logical_port_record(d)};
    // The reply starts with four 16-bit offsets, one for each part in fixed positions, whatever
    // order the parts follow in. If the first part is 100 bytes long, it starts at 8 and the next
    // at 108. A part left out keeps offset 0.
    Bytes out(8, 0);
    for (int idx : cfg.combination_order) {
        if (idx < 0 || idx > 3) continue;
        if (idx == 3 && cfg.combination_omit_port) continue;
        wr16(&out[size_t(2 * idx)], uint16_t(out.size()));
        out.insert(out.end(), parts[idx].begin(), parts[idx].end());
    }
    return out;
}

Reply Simulator::Impl::memory_read(const Peer& from, const Bytes& body) {
    (void)from;
    Reply r;
    r.send = true;
    auto err = [&](int code) {
        r.code = 162;
        r.body.clear();
        put16(r.body, uint16_t(code));
        return r;
    };
    if (body.size() != 8 && body.size() != 24) return err(4);
    const uint32_t addr = rd32(&body[0]);
    const uint16_t type = rd16(&body[6]);
    const Bytes* from_memory = memory_image(type);
    if (!from_memory) return err(4);
    const Bytes image = *from_memory;
    if (image.empty()) {
        if (cfg.empty_tokens == EmptyTokenReply::Error5) return err(5);
        r.code = 184;
        put32(r.body, addr);
        put16(r.body, 4);
        put16(r.body, type);
        // Segment 0 of 0 tells the client that there is nothing to read. The length of 4 covers
        // just these two numbers.
        put16(r.body, 0);
        put16(r.body, 0);
        return r;
    }
    // Rounded up, so that a last, shorter segment counts: one byte more than a full segment makes
    // two.
    const size_t total = (image.size() + kTokenSegment - 1) / kTokenSegment;
    if (addr % kTokenStride != 0 || addr / kTokenStride >= total)
        return err(4); // only segment starts can be read
    size_t seg = addr / kTokenStride + 1;
    uint32_t answered = addr;
    if (type <= 4 && misaddress_read) {
        // A stale answer: another segment's, or the same bytes under another address.
        misaddress_read = false;
        // Of three segments, a read of the first is answered with the second and its address, and
        // a read of the third with the second. A single segment keeps its bytes, and its address
        // is given 2 too high.
        seg = seg < total ? seg + 1 : (seg > 1 ? seg - 1 : seg);
        answered = seg == addr / kTokenStride + 1 ? addr + 2 : uint32_t((seg - 1) * kTokenStride);
    }
    const size_t from_byte = (seg - 1) * kTokenSegment;
    const size_t n = std::min(kTokenSegment, image.size() - from_byte);
    if (type <= 4)
        event("token read dp" + std::to_string(type) + " at " + std::to_string(addr) +
              ": segment " + std::to_string(seg) + "/" + std::to_string(total) +
              (answered != addr ? ", answered as " + std::to_string(answered) : ""));
    r.code = 184;
    put32(r.body, answered);
    // The length includes the 4 bytes of segment number and total that stand before the data.
    put16(r.body, uint16_t(n + 4));
    put16(r.body, type);
    put16(r.body, uint16_t(seg));
    put16(r.body, uint16_t(total));
    r.body.insert(r.body.end(), image.begin() + long(from_byte),
                  image.begin() + long(from_byte + n));
    return r;
}

// Finds the image that a memory type names: 1 to 4 are the ports' tokens, 5 is the web page,
// others give null. The pointer leads to the live image. The page is filled in at its first use,
// so a read of type 5 does not meet an empty image.
Bytes* Simulator::Impl::memory_image(uint16_t type) {
    if (type >= 1 && type <= 4) return &dport[size_t(type - 1)].tokens;
    if (type != 5) return nullptr;
    if (web_page.empty()) {
        web_page = persona.has("webpage") ? persona.ram("webpage") : Bytes();
        if (web_page.empty()) {
            const char* page =
                "<html><head><title>v610sim</title></head><body>Simulated datalogger</body></html>";
            web_page.assign(page, page + std::strlen(page));
            if (web_page.size() % 2) web_page.push_back(0);
        }
    }
    return &web_page;
}

// Takes one segment of an upload. The segments gather apart from the live image, which is replaced
// only when the upload is committed; until then reads return the old one.
Reply Simulator::Impl::memory_write(const Peer& from, const Bytes& body) {
    Reply r;
    r.send = true;
    r.code = 160;
    // A body too short to hold a type counts as type 0 and is refused.
    const uint16_t type = body.size() >= 8 ? rd16(&body[6]) : 0;
    if (type < 1 || type > 5) { // flash is not simulated
        r.code = 162;
        put16(r.body, 4);
        return r;
    }
    Bytes committed;
    std::string why;
    const SegmentOutcome o =
        take_token_segment(type == 5 ? web_write : token_writes[type - 1u], body, committed, why);
    const std::string dp = type == 5 ? std::string("web") : "dp" + std::to_string(type);
    const std::string seg = body.size() >= 12 ? std::to_string(rd16(&body[8])) + "/" +
                                                    std::to_string(rd16(&body[10])) + " at " +
                                                    std::to_string(rd32(&body[0]))
                                              : "?";
    switch (o) {
    case SegmentOutcome::Refused:
        event("token write " + dp + " segment " + seg + " refused: " + why);
        r.code = 162;
        put16(r.body, 4);
        return r;
    // A repeated segment is acknowledged like a new one, so a client that missed the first answer
    // can go on.
    case SegmentOutcome::Resent:
        event("token write " + dp + " segment " + seg + " resent");
        return r;
    case SegmentOutcome::Taken:
        event("token write " + dp + " segment " + seg);
        return r;
    case SegmentOutcome::Committed:
        break;
    }
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", packet_crc(committed.data(), committed.size()));
    event("token write " + dp + " segment " + seg);
    if (type == 5) {
        event("web page committed: " + std::to_string(committed.size()) + " bytes, CRC " + crc);
        web_page = std::move(committed);
        return r;
    }
    event("tokens " + dp + " committed: " + std::to_string(committed.size()) + " bytes, CRC " +
          crc);
    if (!cfg.token_dump_dir.empty()) {
        const std::string path = cfg.token_dump_dir + "/" + dp + ".bin";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(committed.data(), 1, committed.size(), f);
            std::fclose(f);
        } else {
            // A failed dump is reported but does not undo the upload: the tokens take effect all
            // the same.
            event("cannot write " + path);
        }
    }
    // The move comes last, because the log line and the dump above still read the bytes.
    dport[type - 1u].tokens = std::move(committed);
    raise(29, -1, from.identity()); // the other clients' tokens changed
    return r;
}

// Answers the data requests that arrive on control endpoints. A break from the switch leads to the
// error reply at the end, while an unknown code clears handled and leaves the answer to the
// caller.
Reply Simulator::Impl::handle_data_control(const Peer& from, uint8_t code, const Bytes& body,
                                           bool& handled) {
    handled = true;
    const int e = from.endpoint;
    switch (code) {
    case 52: {
        if (body.size() != 4) break;
        uint16_t port = rd16(&body[0]);
        // Endpoints 2 to 8 belong to one data port each, and may ask for that one alone: endpoint
        // 4 gives (4 - 2) / 2 = port 1. Other endpoints may name any port from 0 to 3.
        if (port > 3 || (e >= 2 && e <= 8 && port != (e - 2) / 2)) {
            Reply r;
            r.send = true;
            r.code = 162;
            put16(r.body, 4);
            return r;
        }
        Reply r;
        r.send = true;
        r.code = 177;
        r.body = combination(port);
        return r;
    }
    case 51:
        if (body.size() != 32 && body.size() != 264) break;
        // The command is only queued here; the client gets its acknowledgement without waiting for
        // the outcome.
        ops.push_back(OperatorCommand{code, body});
        {
            Reply r;
            r.send = true;
            r.code = 160;
            return r;
        }
    case 64:
        return memory_write(from, body);
    case 65:
        return memory_read(from, body);
    default:
        handled = false;
        return Reply{};
    }
    Reply r;
    r.send = true;
    r.code = 162;
    put16(r.body, 4);
    return r;
}

void Simulator::Impl::handle_data_port(const Peer& from, uint8_t code, const Bytes& body,
                                       LogEntry& le) {
    (void)le;
    // A data endpoint follows its control endpoint: 5 gives data port index 1 and control endpoint
    // 4, whose registration decides whether the packet counts.
    const int d = (from.endpoint - 3) / 2;
    const int ctl = from.endpoint - 1;
    DataPort& P = dport[size_t(d)];
    Registration& reg = ep[size_t(ctl)].reg;
    // The IP address must match the registered client's, but the port number is not compared,
    // since data comes from another socket than control.
    if (!reg.active || !is_registered(ctl, reg.peer.identity()) || reg.peer.ip != from.ip) {
        event("data port " + std::to_string(d + 1) + ": packet " + std::to_string(code) + " from " +
              from.text() + " ignored: not the registered client's address");
        return;
    }
    reg.last_activity = clock->now();
    if (code == 11) { // Open: (re)start at the oldest unacknowledged packet
        P.has_dest = true;
        P.dest = from;
        P.dest.udp_fd = ep[size_t(from.endpoint)].fd;
        // Marking the buffer as unsent makes pump start again at the oldest packet, with the
        // shortest resend time.
        for (DataPacket& p : P.buf)
            p.sent = false;
        pump(d);
        return;
    }
    if (code != 10) {
        event("data port " + std::to_string(d + 1) + ": packet " + std::to_string(code) +
              " ignored");
        return;
    }
    if (body.size() != 24) {
        event("data port " + std::to_string(d + 1) + ": acknowledgement of " +
              std::to_string(body.size()) + " bytes ignored");
        return;
    }
    P.has_dest = true;
    P.dest = from;
    P.dest.udp_fd = ep[size_t(from.endpoint)].fd;
    const uint16_t A = uint16_t(le.acknowledge);
    // One before the oldest buffered packet. An acknowledgement of this number releases nothing by
    // itself, but is accepted so that its bitmap still counts.
    const uint16_t base_seq = uint16_t((P.buf.empty() ? P.next_seq : P.buf.front().seq) - 1);
    // The newest packet ever sent ends the range, released or not: a client
    // that got the packets a bitmap released acknowledges up to them.
    const uint16_t span =
        uint16_t(P.top_sent - base_seq) < 0x8000 ? uint16_t(P.top_sent - base_seq) : 0;
    // One unsigned comparison checks both ends. With oldest 100 and top_sent 110 the base is 99
    // and the span 11: 99 to 110 pass, 111 gives 12 and 98 wraps to 65535, so both are refused.
    if (uint16_t(A - base_seq) > span) {
        ++P.count.seq_errors;
        event("data port " + std::to_string(d + 1) + ": acknowledgement " + std::to_string(A) +
              " outside the outstanding range after " + std::to_string(base_seq));
        return;
    }
    // Releases the packets up to and including A; the half-range test keeps this right across the
    // wrap of the numbers.
    while (!P.buf.empty() && uint16_t(A - P.buf.front().seq) < 0x8000) {
        P.bytes -= P.buf.front().pkt.size();
        P.buf.pop_front();
    }
    for (int j = 0; j < 4; ++j) {
        uint32_t bits = rd32(&body[size_t(4 + 4 * j)]);
        for (int b = 0; b < 32; ++b) {
            if (!(bits & (1u << b))) continue;
            // Bit b of word j stands for packet A + 32 * j + b: with A = 100, bit 3 of word 1
            // releases packet 135. A number no longer in the buffer is passed over.
            uint16_t s = uint16_t(A + 32 * j + b);
            for (auto it = P.buf.begin(); it != P.buf.end(); ++it)
                if (it->seq == s) {
                    P.bytes -= it->pkt.size();
                    P.buf.erase(it);
                    // The search must end here, since erase makes the iterator invalid.
                    break;
                }
        }
    }
    // The releases may have moved the window on, so waiting packets can go now.
    pump(d);
}

Reply Simulator::Impl::storage_request(const Peer& from, uint8_t code, const Bytes& body) {
    (void)from;
    Reply r;
    if (code == 90) {
        uint8_t ser[8];
        wr64(ser, serial());
        // A request with another serial number gets no reply, not even an error, since it is meant
        // for another unit.
        if (body.size() != 32 || std::memcmp(body.data(), ser, 8) != 0) {
            event("hand-over request for another serial number ignored");
            return r;
        }
        r.send = true;
        r.code = 198;
        put64(r.body, serial());
        put32(r.body, addr_ip);
        put32(r.body, 0);
        put32(r.body, 0);
        put16(r.body, base);
        put16(r.body, uint16_t(cfg.handover_port));
        put16(r.body, 0);
        put16(r.body, cfg.handover_flags);
        put16(r.body, 0);
        put16(r.body, 0);
        put64(r.body, 0);
        return r;
    }
    if (code == 91) {
        r.send = true;
        if (body.size() != 2) {
            r.code = 162;
            put16(r.body, 4);
        } else
            r.code = 160;
        return r;
    }
    if (code == 56) {
        r.send = true;
        r.code = 56;
        // Code 56 is answered with the same code and the body unchanged.
        r.body = body;
    }
    return r;
}

} // namespace v610sim

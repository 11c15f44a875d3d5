/*
 * Plays the receiving side of a data port in tests and collects what it finds wrong in errors. One
 * of three transports carries control and data packets; setup() registers and reads the
 * configuration, open() starts the data flow, and tick() must then be called repeatedly to take
 * packets and send acknowledgements. Data packets are put in sequence by take_packet, split into
 * blockettes by process and decoded per channel and second by decode_second, which has libmseed
 * decode a record built from the received words. compare() finally holds the decoded seconds
 * against the simulator's own samples.
 */
#include "tools/v610sim/tests/dataclient.h"

#include <libmseed.h>

#include <cstring>
#include <sstream>

namespace simtest {

// ---------------------------------------------------------------- transports

namespace {
// Two UDP links, one for control and one for data. Data port d, counted from 0, uses base + 2 * (d
// + 1) and the port after it: d = 0 gives base + 2 and base + 3.
class UdpPair : public DataTransport {
  public:
    UdpPair(const std::string& a, uint16_t base, int d)
        : ctl_(a, uint16_t(base + 2 * (d + 1))), data_(a, uint16_t(base + 2 * (d + 1) + 1)) {}
    void send_ctl(const Bytes& p) override { ctl_.send_packet(p); }
    void send_data(const Bytes& p) override { data_.send_packet(p); }
    std::vector<std::pair<bool, Bytes>> take(int timeout_ms) override {
        std::vector<std::pair<bool, Bytes>> v;
        // The wait is on the control link alone. Data that arrives meanwhile is picked up by the
        // drain below, so with no control traffic a call lasts the full timeout.
        if (auto r = ctl_.recv_packet(timeout_ms)) v.push_back({false, *r});
        while (auto r = ctl_.recv_packet(0))
            v.push_back({false, *r});
        while (auto r = data_.recv_packet(0))
            v.push_back({true, *r});
        return v;
    }

  private:
    UdpLink ctl_, data_;
};

// One tunnel carries both kinds of packet, told apart by the frame's number: 1 is data, and
// anything else is taken as control.
class TunnelPair : public DataTransport {
  public:
    TunnelPair(const std::string& a, uint16_t base, int d) : t_(a, uint16_t(base + 2 * (d + 1))) {}
    void send_ctl(const Bytes& p) override { t_.send_frame(0, p); }
    void send_data(const Bytes& p) override { t_.send_frame(1, p); }
    std::vector<std::pair<bool, Bytes>> take(int timeout_ms) override {
        std::vector<std::pair<bool, Bytes>> v;
        int to = timeout_ms;
        while (auto f = t_.recv_frame(to)) {
            v.push_back({f->first == 1, f->second});
            // Wait for the first frame only, then drain what is already there.
            to = 0;
        }
        return v;
    }

  private:
    TcpTunnel t_;
};

// Both kinds of packet share one serial line and are told apart by UDP port: 3000 for control and
// 3001 for data on this side, ctl_port_ and the port after it on the other.
class PtyPair : public DataTransport {
  public:
    PtyPair(const std::string& path, uint16_t base, int d)
        : l_(path, ip4("10.172.53.5"), ip4("10.172.53.6"), 3000, uint16_t(base + 2 * (d + 1))),
          ctl_port_(uint16_t(base + 2 * (d + 1))) {}
    void send_ctl(const Bytes& p) override { l_.send_from(3000, ctl_port_, p); }
    void send_data(const Bytes& p) override { l_.send_from(3001, uint16_t(ctl_port_ + 1), p); }
    std::vector<std::pair<bool, Bytes>> take(int timeout_ms) override {
        std::vector<std::pair<bool, Bytes>> v;
        int to = timeout_ms;
        while (auto d = l_.recv_datagram(to)) {
            // Cleared before the filters, so a datagram that is thrown away also ends the waiting.
            to = 0;
            if (!d->ip_ok || !d->udp_ok) continue;
            // 547 bytes of payload plus 28 of IPv4 and UDP headers make the 575 of kMaxSlipFrame.
            if (d->payload.size() > 547) continue; // frames above 575 bytes are not for this line
            if (d->dport == 3000)
                v.push_back({false, d->payload});
            else if (d->dport == 3001)
                v.push_back({true, d->payload});
        }
        return v;
    }

  private:
    PtyLink l_;
    uint16_t ctl_port_;
};

// The libmseed log callback receives just the message, so its destination has to be a global. It
// is set during decode_with_libmseed and null otherwise, which means two decodes must not run at
// the same time.
std::vector<std::string>* g_log_sink = nullptr;
void log_to_sink(char* msg) {
    if (g_log_sink) g_log_sink->push_back(msg);
}

int32_t sign_extend(uint32_t v, int bits) {
    uint32_t m = 1u << (bits - 1);
    v &= (bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
    // Flipping the sign bit and subtracting it extends the sign. With 4 bits, 0xF becomes 7 and
    // then 7 - 8 = -1, while 7 becomes 15 and then 7.
    return int32_t((v ^ m) - m);
}

// First difference of a Steim 2 data word with its map code.
bool first_difference(uint32_t w, int code, int32_t& d, std::string& form) {
    uint32_t top = w >> 30;
    switch (code) {
    case 1:
        // The shifts bring the first, highest difference down to bit 0; sign_extend masks off what
        // lies above it, including the two header bits.
        d = sign_extend(w >> 24, 8);
        form = "c1";
        return true;
    case 2:
        form = "c2h" + std::to_string(top);
        if (top == 1)
            d = sign_extend(w, 30);
        else if (top == 2)
            d = sign_extend(w >> 15, 15);
        else if (top == 3)
            d = sign_extend(w >> 20, 10);
        else
            return false;
        return true;
    case 3:
        form = "c3h" + std::to_string(top);
        if (top == 0)
            d = sign_extend(w >> 24, 6);
        else if (top == 1)
            d = sign_extend(w >> 25, 5);
        else if (top == 2)
            d = sign_extend(w >> 24, 4);
        else
            return false;
        return true;
    default:
        return false;
    }
}
} // namespace

std::unique_ptr<DataTransport> udp_transport(const std::string& addr, uint16_t base, int d) {
    return std::make_unique<UdpPair>(addr, base, d);
}
std::unique_ptr<DataTransport> tunnel_transport(const std::string& addr, uint16_t base, int d) {
    return std::make_unique<TunnelPair>(addr, base, d);
}
std::unique_ptr<DataTransport> pty_transport(const std::string& path, uint16_t base, int d) {
    return std::make_unique<PtyPair>(path, base, d);
}

// ---------------------------------------------------------------- libmseed

std::string decode_with_libmseed(int32_t previous, const std::vector<uint16_t>& map,
                                 const std::vector<uint32_t>& words, int nsamples, int32_t last,
                                 std::vector<int32_t>& out) {
    // Wraps the received words in a miniSEED record and lets libmseed decode it, as a check
    // independent of the encoder. map needs a code for each word, that is ceil(words / 8) entries.
    // Returns "" when good, else the reason.
    if (words.empty()) return "no data words";
    int code0 = map.empty() ? 0 : (map[0] >> 14) & 3;
    int32_t d0;
    std::string form;
    if (!first_difference(words[0], code0, d0, form)) return "first word has no standard form";
    // Steim frames store the first sample itself, while the datalogger sends the sample before it,
    // so the first difference is added here.
    const int32_t x0 = previous + d0;
    // Frames of 16 words: word 0 the control codes; X0 and Xn in the first.
    std::vector<uint32_t> frames;
    size_t wi = 0;
    while (wi < words.size()) {
        uint32_t frame[16] = {};
        uint32_t ctl = 0;
        int k = 1;
        if (frames.empty()) {
            frame[1] = uint32_t(x0);
            frame[2] = uint32_t(last);
            // Words 1 and 2 of the first frame hold X0 and Xn, which leaves it 13 data words;
            // later frames hold 15.
            k = 3;
        }
        for (; k < 16 && wi < words.size(); ++k, ++wi) {
            // Map words hold eight codes, first code on top: word 9 has its code in bits 13-12 of
            // map[1].
            int code = (map[wi / 8] >> (14 - 2 * (wi % 8))) & 3;
            frame[k] = words[wi];
            // A frame's control word has 2 bits for each of its 16 words, word 0 on top. The first
            // data word, k = 3, lands in bits 25-24; the codes of words 0 to 2 stay 0.
            ctl |= uint32_t(code) << (30 - 2 * k);
        }
        frame[0] = ctl;
        frames.insert(frames.end(), frame, frame + 16);
    }
    size_t need = 64 + frames.size() * 4;
    // A record length is a power of two, here at least 256 bytes. Three frames need 64 + 192 = 256
    // and just fit; four need 320 and get 512.
    int exp = 8;
    while ((size_t(1) << exp) < need)
        ++exp;
    std::vector<char> rec(size_t(1) << exp, 0);
    auto p16 = [&](size_t o, uint16_t v) {
        rec[o] = char(v >> 8);
        rec[o + 1] = char(v);
    };
    std::memcpy(rec.data(), "000001D DEMO 00HHZXX", 20);
    p16(20, 2026);
    p16(22, 1);
    // The sample count is also the rate factor, with a multiplier of 1, so the record spans one
    // second. It must fit 16 bits.
    p16(30, uint16_t(nsamples));
    p16(32, uint16_t(nsamples));
    p16(34, 1);
    rec[39] = 1;
    // Data start at byte 64 and the first blockette, type 1000, at byte 48. That blockette tells
    // libmseed the encoding, the byte order and the record length as a power of two.
    p16(44, 64);
    p16(46, 48);
    p16(48, 1000);
    rec[52] = 11; // Steim 2
    rec[53] = 1;  // big-endian
    rec[54] = char(exp);
    for (size_t i = 0; i < frames.size(); ++i) {
        uint32_t w = frames[i];
        rec[64 + 4 * i] = char(w >> 24);
        rec[65 + 4 * i] = char(w >> 16);
        rec[66 + 4 * i] = char(w >> 8);
        rec[67 + 4 * i] = char(w);
    }
    std::vector<std::string> logs;
    g_log_sink = &logs;
    // The callbacks stay registered after the return; with g_log_sink null again, log_to_sink
    // drops later messages.
    ms_loginit(log_to_sink, nullptr, log_to_sink, nullptr);
    MSRecord* msr = nullptr;
    int rc = msr_parse(rec.data(), int(rec.size()), &msr, int(rec.size()), 1, 0);
    std::string err;
    if (rc != MS_NOERROR || !msr)
        err = "msr_parse failed: " + std::to_string(rc);
    else if (msr->numsamples != nsamples)
        err = "decoded " + std::to_string(msr->numsamples) + " samples of " +
              std::to_string(nsamples);
    else {
        const int32_t* s = static_cast<const int32_t*>(msr->datasamples);
        out.assign(s, s + nsamples);
    }
    msr_free(&msr);
    g_log_sink = nullptr;
    // Whatever libmseed logged is added to the result, so a mere warning turns a decode into a
    // failure even though out has been filled.
    for (const auto& l : logs)
        err += (err.empty() ? "" : "; ") + l;
    return err;
}

// Decodes the printable form: two hex digits give a key, then every four characters give three
// bytes. The first three characters carry the low 6 bits of a byte each, the fourth the top two
// bits of all three, and each byte is XORed with the key. With key 00, '!' gives 1 and a fourth
// character '0' adds 0x40, making 0x41. An incomplete last group is dropped.
Bytes from_printable(const Bytes& t) {
    auto hexval = [](uint8_t c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; };
    Bytes out;
    if (t.size() < 2) return out;
    uint8_t key = uint8_t(hexval(t[0]) << 4 | hexval(t[1]));
    for (size_t i = 2; i + 4 <= t.size(); i += 4) {
        uint8_t d = uint8_t(t[i + 3] - 32);
        out.push_back(uint8_t(((t[i] - 32) + ((d & 0x30) << 2)) ^ key));
        out.push_back(uint8_t(((t[i + 1] - 32) + ((d & 0x0C) << 4)) ^ key));
        out.push_back(uint8_t(((t[i + 2] - 32) + ((d & 0x03) << 6)) ^ key));
    }
    return out;
}

// ---------------------------------------------------------------- the client

std::optional<Pkt> DataClient::ask(uint8_t code, const Bytes& body) {
    uint16_t s = seq_++;
    t_->send_ctl(stamp(code, s, body));
    for (int i = 0; i < 50; ++i) {
        for (auto& [is_data, raw] : t_->take(100)) {
            if (is_data) {
                take_packet(raw);
                continue;
            }
            Pkt p;
            if (parse(raw, p) && p.ack == s) return p;
        }
    }
    return std::nullopt;
}

// Runs the whole exchange in the order the steps depend on: the answer needs the challenge, and
// the data settings come out of the combination reply. Stops at the first failure, with the reason
// in errors.
bool DataClient::setup() {
    auto fail = [&](const std::string& e) {
        errors.push_back(e);
        return false;
    };
    auto r = ask(16, be(serial_, 8));
    if (!r || r->code != 161) return fail("no challenge");
    auto ok = ask(17, answer(serial_, r->body, code_));
    if (!ok || ok->code != 160) return fail("not registered");
    auto c = ask(52, {0, uint8_t(d_), 0, 1});
    if (!c || c->code != 177 || c->body.size() < 8) return fail("no combination reply");
    combination = c->body;
    // Offsets of the two parts used here, counted from the start of the reply; 0 means the part is
    // absent. Both are checked against the reply's size before anything is read through them.
    size_t gp = g16(combination, 2), lp = g16(combination, 6);
    if (gp == 0 || lp == 0 || gp + 160 > combination.size() || lp + 52 > combination.size())
        return fail("combination parts missing");
    logical_port.assign(combination.begin() + long(lp), combination.begin() + long(lp) + 52);
    for (int b = 0; b < 8; ++b) {
        // The codes are stored backwards: frequency bit 0 is at byte 123 of the part and bit 7 at
        // byte 116.
        uint8_t code = combination[gp + size_t(123 - b)];
        static const int high[] = {200, 250, 300, 400, 500, 800, 1000};
        // Same mapping as rate_of_code in steim2enc.cpp, kept separately, so both must change
        // together. Code 0x84 has low bits 4 and gives 200.
        rates[b] =
            code < 128 ? code : ((code & 15) >= 4 && (code & 15) <= 10 ? high[(code & 15) - 4] : 0);
    }
    // take_packet depends on these four values for its window, its acknowledgements and its
    // decoding, so they must be in place before open().
    next_expected = g16(logical_port, 18);
    ack_cnt = g16(logical_port, 32);
    ack_to = g16(logical_port, 34);
    printable = (g16(logical_port, 2) & 0x4000) != 0;
    auto gps = ask(40);
    if (!gps || gps->body.size() != 288) return fail("no GPS id");
    auto st = ask(31, be((1u << (8 + d_)) | 1u, 4));
    if (!st || st->code != 169) return fail("no status");
    // Token image, segment by segment.
    uint32_t addr = 0;
    for (int guard = 0; guard < 20; ++guard) {
        Bytes req = be(addr, 4);
        Bytes t = be(0, 2);
        req.insert(req.end(), t.begin(), t.end());
        t = be(uint64_t(d_ + 1), 2);
        req.insert(req.end(), t.begin(), t.end());
        auto m = ask(65, req);
        if (!m || m->code != 184 || m->body.size() < 12) return fail("token read failed");
        // A length below 4 wraps n to a huge value; 12 + n then comes out below 12, and the size
        // test below rejects the reply.
        size_t n = g16(m->body, 4) - 4;
        uint16_t seg = g16(m->body, 8), total = g16(m->body, 10);
        if (m->body.size() != 12 + n || seg == 0) return fail("bad token segment");
        // Segments count from 1 and start at multiples of 438. Cutting the image to that offset
        // first makes a repeated segment replace its earlier copy instead of being appended twice.
        tokens.resize((seg - 1) * 438);
        tokens.insert(tokens.end(), m->body.begin() + 12, m->body.end());
        if (seg == total) return true;
        // The next address lies 10 bytes beyond the token bytes just read: a full segment of 438
        // advances it by 448.
        addr += uint32_t(n + 10);
    }
    return fail("token read did not end");
}

// Needs a successful setup() first. No reply is awaited; whatever follows is taken by tick().
void DataClient::open() {
    t_->send_data(stamp(11, 0, {}));
}

void DataClient::tick() {
    for (auto& [is_data, raw] : t_->take(0))
        if (is_data) take_packet(raw);
    // The timer counts calls of tick(), not time, and 0 means it is stopped.
    if (ack_timer_ > 0 && --ack_timer_ == 0) send_ack();
}

// Accepts one packet from the data side, holds it until its turn in the sequence, and decides when
// to acknowledge.
void DataClient::take_packet(const Bytes& raw0) {
    Bytes raw = raw0;
    if (printable) {
        Bytes dec = from_printable(raw0);
        if (dec.size() >= 12) {
            size_t len = g16(dec, 6) + 12;
            // Decoding yields a multiple of three bytes, so a packet of 16 bytes comes out as 18.
            // Up to 2 surplus bytes are cut off; with a larger mismatch the packet is tried as it
            // arrived.
            if (len <= dec.size() && dec.size() - len <= 2)
                raw.assign(dec.begin(), dec.begin() + long(len));
        }
    }
    Pkt p;
    if (!parse(raw, p)) return; // a damaged packet: the datalogger resends it
    ++packets;
    max_length = std::max(max_length, p.body.size());
    // The 16-bit difference keeps the window right across the wrap: with 65530 expected, packet 5
    // is 11 ahead and accepted. A packet already processed gives a large difference and is only
    // counted.
    if (uint16_t(p.seq - next_expected) < 128)
        slots_[p.seq] = raw;
    else
        ++out_of_window;
    // A gap stops the loop, and later packets wait in slots_ until the missing one arrives.
    while (slots_.count(next_expected)) {
        process(slots_[next_expected]);
        slots_.erase(next_expected);
        ++next_expected;
    }
    // Packets outside the window count too, so a sender that repeats old ones still gets an
    // acknowledgement. Below ack_cnt the timer is started but not restarted, so steady traffic
    // cannot put the acknowledgement off; an ack_to of 0 leaves it off.
    if (++ack_count_ >= ack_cnt) {
        ack_count_ = 0;
        send_ack();
    } else if (ack_timer_ == 0)
        ack_timer_ = ack_to;
}

void DataClient::send_ack() {
    ack_timer_ = 0;
    // The acknowledged number is the last packet processed in sequence, and bit i of the map
    // stands for the packet i after it. With 10 expected and 12 waiting, A is 9 and the first word
    // is 0x9: bits 0 and 3.
    uint16_t A = uint16_t(next_expected - 1);
    Bytes body(24, 0);
    uint32_t bits[4] = {1, 0, 0, 0};
    for (int i = 1; i < 128; ++i)
        if (slots_.count(uint16_t(A + i))) bits[i / 32] |= 1u << (i % 32);
    for (int j = 0; j < 4; ++j) {
        Bytes w = be(bits[j], 4);
        std::copy(w.begin(), w.end(), body.begin() + 4 + 4 * j);
    }
    t_->send_data(stamp(10, 0, body, A));
}

// Takes a packet that take_packet has already parsed once, in sequence order. The body is a record
// number followed by blockettes padded to 4 bytes; a record may continue over several packets.
void DataClient::process(const Bytes& pkt) {
    Pkt p;
    parse(pkt, p);
    if (p.code == 6) {
        ++fills;
        return;
    }
    if (p.code != 0 || p.body.size() < 4) return;
    if (p.body.size() > 536) {
        errors.push_back("data packet longer than 536");
        return;
    }
    const Bytes& b = p.body;
    uint32_t N = g32(b, 0);
    bool first_of_record = N != last_record;
    // A last_record of 0 means no record has been seen yet. It advances only when a record starts
    // with its clock.
    if (first_of_record && last_record && N != last_record + 1)
        errors.push_back("record " + std::to_string(N) + " after " + std::to_string(last_record));
    size_t at = 4;
    int count = 0;
    while (at + 4 <= b.size() && count < 100) {
        uint8_t c = b[at], par = b[at + 1];
        uint16_t w = g16(b, at + 2);
        size_t len;
        // The length depends on the type: fixed, the full 16-bit word, or its low 10 bits where
        // bit 15 marks the last segment. In a segment, 0x8064 means 100 bytes and last.
        if (c >= 0x98 && c <= 0x9F)
            len = 12;
        else if (c >= 0xE8 && c <= 0xEF)
            len = w;
        else if (c >= 0xF0 && c <= 0xF7)
            len = w & 0x3FF;
        else if (c == 0 && par == 0 && w == 0)
            break; // padding
        else {
            errors.push_back("unexpected blockette " + std::to_string(c));
            return;
        }
        // A length of at least 4 also keeps the loop moving forward.
        if (len < 4 || len > 536 || at + len > b.size()) {
            errors.push_back("blockette past the data end");
            return;
        }
        if (count == 0 && first_of_record) {
            if (c != 0x98)
                errors.push_back("record " + std::to_string(N) + " does not start with its clock");
            else {
                // The clock holds a signed offset from the record number to the second. Their sum
                // must advance by one per record even if the offset changes.
                int64_t second = int64_t(N) + int32_t(g32(b, at + 4));
                if (last_second_ >= 0 && second != last_second_ + 1)
                    errors.push_back("record second jumps");
                last_second_ = second;
                ++records;
                last_record = N;
            }
        }
        // A second that fits one blockette: previous sample at 4, data offset at 8, map from 10.
        // For 9 data words, (9 + 7) / 8 gives 2 map words.
        if ((c & 0xF8) == 0xE8) {
            uint16_t off = g16(b, at + 8);
            size_t n = (len - off) / 4;
            std::vector<uint16_t> map;
            for (size_t i = 0; i < (n + 7) / 8; ++i)
                map.push_back(g16(b, at + 10 + 2 * i));
            std::vector<uint32_t> words;
            for (size_t i = 0; i < n; ++i)
                words.push_back(g32(b, at + off + 4 * i));
            decode_second(c & 7, par & 7, N, int32_t(g32(b, at + 4)), map, words, 0, len);
        } else if ((c & 0xF8) == 0xF0) {
            int seg = par >> 3;
            auto& S = segs_[{c & 7, par & 7, N}];
            if (seg == 0 && (w & 0x8000)) errors.push_back("segment 0 with bit 15");
            S.parts[seg] = Bytes(b.begin() + long(at), b.begin() + long(at + len));
            // The last segment reveals how many there are. Until then expected stays unset, so
            // segments can arrive in any order.
            if (seg > 0 && (w & 0x8000)) S.expected = seg + 1;
            if (S.expected > 0 && int(S.parts.size()) == S.expected) {
                const Bytes& s0 = S.parts[0];
                uint16_t off = g16(s0, 8);
                std::vector<uint32_t> words;
                size_t joined = 0;
                for (auto& [k, part] : S.parts) {
                    joined += part.size();
                    // Segment 0 starts its words after the map, the others right after their
                    // 4-byte header. The parts must be visited in ascending number, as the words
                    // are simply appended.
                    for (size_t i = k == 0 ? off : 4; i + 4 <= part.size(); i += 4)
                        words.push_back(g32(part, i));
                }
                std::vector<uint16_t> map;
                for (size_t i = 0; i < (words.size() + 7) / 8; ++i)
                    map.push_back(g16(s0, 10 + 2 * i));
                decode_second(c & 7, par & 7, N, int32_t(g32(s0, 4)), map, words, S.expected,
                              joined);
                segs_.erase({c & 7, par & 7, N});
            }
        }
        // Blockettes start on multiples of 4: one of 13 bytes takes up 16.
        at += (len + 3) & ~size_t(3);
        ++count;
    }
}

// Checks one second of one channel and frequency bit, and stores it in decoded only if libmseed
// accepts it, so a failed second also shows up as missing in compare(). prev must equal the last
// sample of the preceding record when that one was decoded.
void DataClient::decode_second(int ch, int fb, uint32_t record, int32_t prev,
                               const std::vector<uint16_t>& map, const std::vector<uint32_t>& words,
                               int segments, size_t joined) {
    auto& per = decoded[{ch, fb}];
    if (per.count(record)) {
        errors.push_back("second decoded twice");
        return;
    }
    auto before = per.find(record - 1);
    if (before != per.end() && !before->second.samples.empty() &&
        before->second.samples.back() != prev)
        errors.push_back("previous sample does not join record " + std::to_string(record));
    for (size_t i = 0; i < words.size(); ++i) {
        int code = (map[i / 8] >> (14 - 2 * (i % 8))) & 3;
        int32_t d;
        std::string form;
        // All words are checked before the sum below, which relies on it: its last branches take
        // any other header as the one remaining valid form.
        if (code == 0 || !first_difference(words[i], code, d, form)) {
            errors.push_back("non-standard Steim 2 word");
            return;
        }
        forms.insert(form);
    }
    // The last sample is recomputed from the words themselves (Xn): a plain
    // running sum of every difference.
    int64_t run = prev;
    size_t nsamples = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        int code = (map[i / 8] >> (14 - 2 * (i % 8))) & 3;
        uint32_t w = words[i], top = w >> 30;
        int cnt, bits, shift0;
        if (code == 1) {
            cnt = 4;
            bits = 8;
            shift0 = 24;
        } else if (code == 2) {
            cnt = top == 1 ? 1 : top == 2 ? 2 : 3;
            bits = top == 1 ? 30 : top == 2 ? 15 : 10;
            shift0 = bits * (cnt - 1);
        } else {
            cnt = top == 0 ? 5 : top == 1 ? 6 : 7;
            bits = top == 0 ? 6 : top == 1 ? 5 : 4;
            // Shift of the first difference; each further one sits bits lower. Three 10-bit
            // differences use shifts 20, 10 and 0.
            shift0 = bits * (cnt - 1);
        }
        for (int k = 0; k < cnt; ++k)
            run += sign_extend(w >> (shift0 - bits * k), bits);
        nsamples += size_t(cnt);
    }
    DecodedSecond ds;
    ds.record = record;
    ds.segments = segments;
    ds.joined = joined;
    std::string err =
        decode_with_libmseed(prev, map, words, int(nsamples), int32_t(run), ds.samples);
    if (!err.empty()) {
        errors.push_back("libmseed: " + err);
        return;
    }
    per[record] = std::move(ds);
}

// Looks up each true second of this data port up to record up_to and reports it if missing or
// different. Decoded seconds without a counterpart in truth are not reported.
void DataClient::compare(const std::vector<v610sim::TruthSecond>& truth, uint32_t up_to) {
    size_t checked = 0;
    std::map<std::pair<int, int>, int32_t> last;
    for (const auto& t : truth) {
        if (t.data_port != d_ || t.record > up_to) continue;
        // Channels count from 1 in truth and from 0 in decoded.
        auto it = decoded.find({t.channel - 1, t.freq_bit});
        if (it == decoded.end() || !it->second.count(t.record)) {
            errors.push_back("channel " + std::to_string(t.channel) + " record " +
                             std::to_string(t.record) + " missing");
            continue;
        }
        const DecodedSecond& d = it->second.at(t.record);
        if (d.samples != t.samples)
            errors.push_back("channel " + std::to_string(t.channel) + " record " +
                             std::to_string(t.record) + " differs from the truth");
        ++checked;
    }
    // Without this, an empty truth list or a wrong data port would pass as a success.
    if (checked == 0) errors.push_back("nothing compared");
}

} // namespace simtest

// Writes the fuzz targets' seeds into corpus/<name>/ (the directory given as
// the argument, normally tests/fuzz/corpus): packets, replies, token images,
// data packets, records, index files and settings files as the tests build
// them, laid out the way each target reads its input. Deterministic, so the
// checked-in seeds change only when a builder does.
//
//   build-fuzz/fuzz/fuzz_make_seeds tests/fuzz/corpus
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <libmseed.h>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "common/vnppacket.h"
#include "lib610/libcont.h"
#include "lib610/libjournal.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "lib610/libtokens.h"
#include "lib610/v610cvrt.h"
#include "lib610/v610io.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"
#include "tessival/device/crelon.h"
#include "tests/brannox/devicedlg/sample_records.h"
#include "tests/fuzz/brannox_reply_steps.h"
#include "tests/fuzz/lib610_reply_steps.h"
#include "tests/fuzz/quickview_seeds.h"
#include "tests/fuzz/spectra_seeds.h"
#include "tests/fuzz/station_seeds.h"
#include "tests/lib610/core/token_image.h"
#include "tests/lib610/data/recordkit.h"
#include "tests/tessival/craft.h"
#include "tests/tessival/device/replies.h"
#include "tests/tessival/mseed_ref.h"
#include "tests/tessival/tokens/token_records.h"
#include "tests/tessival_plots/camera_encoder.h"
#include "tools/csrvsim/csrvsim.h"
#include "tools/v610sim/steim2enc.h"
#include "tools/v610sim/tokens.h"
#include "tools/v610sim/v610sim.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Set once in main before the first builder runs. Every seed is written below it, so a builder
// called earlier would write relative to the working directory.
fs::path g_root;

// Writes one input file, root/target/name, making the directory on first use. Truncation means a
// rerun replaces the old seed, and two seeds with the same target and name leave just the later
// one, so names must be unique within a target. Files of seeds that are no longer built stay in
// the directory until someone removes them.
void seed(const std::string& target, const std::string& name, const Bytes& b) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// High byte first, so 0x1234 is appended as 12 34. Nearly all the multi-byte fields in the seeds
// go through here or through put32; the Steim packer seed writes its samples the other way round.
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}
// Puts a 16-bit length ahead of the bytes so that a target can cut a seed back into its parts. The
// body must stay below 65536 bytes: the length is cut to 16 bits while the whole body is still
// appended, and a reader would then lose its place. An empty body gives the two bytes 00 00.
Bytes chunk(const Bytes& body) {
    Bytes b;
    put16(b, uint16_t(body.size()));
    append(b, body);
    return b;
}
// Filler that can be told apart by position: byte i is i * step + 3 modulo 256, so the default
// step gives 3, 10, 17 and a step of 11 gives 3, 14, 25. No random source is involved, which keeps
// the seeds the same from run to run.
Bytes pattern(size_t n, uint8_t step = 7) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * step + 3);
    return b;
}

// Leaves room for the header, copies the body behind it and stamps last, because the stamp covers
// the finished body. A change made to the packet after this call leaves the check word stale,
// which is how the bad_crc seed is made.
Bytes packet(uint8_t code, const Bytes& body, uint16_t seq, uint16_t ack) {
    Bytes p(size_t(vnp::kHeaderSize) + body.size());
    std::copy(body.begin(), body.end(), p.begin() + vnp::kHeaderSize);
    stamp_packet(p.data(), code, uint16_t(body.size()), seq, ack);
    return p;
}

// ---- Control replies as the datalogger sends them.

// A status reply: the mask, then each block of the mask at its request length
// with its length words where it has them.
Bytes status_body(uint32_t mask, bool newer) {
    Bytes b;
    put32(b, mask);
    for (int t = 0; t < lib610::kStatusTypes; ++t) {
        // Blocks follow in rising bit order with nothing between them, so a reader can find block
        // t only by adding up the lengths of the blocks before it. That is why the sizes chosen
        // below must agree with what the reader computes from the mask and the length words.
        if (!(mask & (1u << t))) continue;
        size_t n = lib610::status_request_length(t);
        if (t == 4) n = 16;
        if (t == 18) n = 16;
        if (t == 3 && newer) n = 32;
        // The step depends on the block type, so two blocks differ from their second byte on:
        // block 0 runs 3, 6, 9 and block 1 runs 3, 7, 11. The switch below then overwrites the
        // bytes a reader takes as lengths or counts, which would otherwise hold pattern values
        // that don't match n.
        Bytes blk = pattern(n, uint8_t(t + 3));
        switch (t) {
        case 4:
        case 6:
        case 7:
        case 21:
            // These types carry the block's own size in their second word. Block 4, with n set to
            // 16, starts 00 02 00 10, while block 21 has 1 instead of 2 in the first word. Types
            // 18 and 19 below have the size in the first word.
            blk[0] = 0, blk[1] = t == 21 ? 1 : 2;
            blk[2] = uint8_t(n >> 8), blk[3] = uint8_t(n);
            break;
        case 18:
        case 19:
            blk[0] = uint8_t(n >> 8), blk[1] = uint8_t(n);
            if (t == 19) blk[2] = 0, blk[3] = 1, blk[4] = 0, blk[5] = 20, blk[8] = 0, blk[9] = 0;
            break;
        default:
            break;
        }
        append(b, blk);
    }
    return b;
}

// One command and the reply it gets. Leaving response at -1 makes lib610_run write no reply code
// at all, so the target falls back on the code listed in kCommands; a value from 0 to 255 replaces
// it, as the error replies do with 162.
struct Step {
    uint8_t command;
    Bytes body;
    int response = -1; // -1: the command's own reply code
    bool wrong_ack = false;
};

// Lays out a whole session: the start state's selector, the model flag, then for each step the
// command's selector, a flag byte, the reply code if flag bit 0 is set, and the body as a chunk. A
// step {31, error_body(2), 162} becomes 07 01 A2 00 02 00 02, as command 31 has place 7 in
// kCommands. A command or state missing from the tables gets selector 0 without complaint, so add
// it there first.
Bytes lib610_run(uint8_t state, bool newer, const std::vector<Step>& steps) {
    Bytes b = {fuzz610::state_selector(state), uint8_t(newer ? 1 : 0)};
    for (const Step& s : steps) {
        b.push_back(fuzz610::command_selector(s.command));
        b.push_back(uint8_t((s.response >= 0 ? 1 : 0) | (s.wrong_ack ? 2 : 0)));
        if (s.response >= 0) b.push_back(uint8_t(s.response));
        append(b, chunk(s.body));
    }
    return b;
}

Bytes error_body(uint16_t code) {
    Bytes b;
    put16(b, code);
    return b;
}

// The token image the tests use, and the simulated datalogger's own.
Bytes sample_token_image() {
    return sample_image().b;
}
Bytes simulator_token_image() {
    return v610sim::default_token_image({{0, 5, 100}, {0, 7, 1000}, {1, 5, 100}, {2, 0, 1}},
                                        "SIM01");
}

void lib610_replies() {
    const Bytes challenge = pattern(16, 11);
    seed("lib610_replies", "registration",
         lib610_run(5, false, {{16, challenge}, {17, {}}, {52, [] {
                                                               // The last step's body is 196 bytes, fewer than the
                                                               // 432 that kCommands lists for command 52, so this
                                                               // session also covers a reply shorter than the
                                                               // expected length.
                                                               Bytes b(8 + 188, 0);
                                                               b[1] = 8;
                                                               return b;
                                                           }()}}));
    // The older mask has bits 0 to 21 except bit 4. The newer one below it is sparser: bits 0, 1,
    // 3, 5 to 11, 16, 20 and 21, with block 3 at its longer size of 32 bytes.
    seed("lib610_replies", "status_all_older",
         lib610_run(9, false, {{31, status_body(0x003FFFEFu, false)}}));
    seed("lib610_replies", "status_all_newer",
         lib610_run(9, true, {{31, status_body(0x00310FEBu, true)}}));
    seed("lib610_replies", "status_flags_and_message",
         lib610_run(9, false, {{31, [] {
                                    // The 84 message bytes belong between the mask and the first
                                    // block, hence the insertion at offset 4; appended at the end
                                    // they would be read as the tail of the blocks. Byte 4 of the
                                    // message is its text length: the pattern would put 31 there,
                                    // and it is set to 5.
                                    Bytes b = status_body(0xF0000001u, false);
                                    Bytes m = pattern(84);
                                    m[4] = 5;
                                    b.insert(b.begin() + 4, m.begin(), m.end());
                                    return b;
                                }()}}));
    // A status reply whose mask names a block the reply no longer holds.
    seed("lib610_replies", "status_block_18_missing",
         lib610_run(9, false, {{31, {0x00, 0x04, 0x00, 0x00}}}));
    // Bodies for commands 24, 30, 40 and 83 have exactly the length kCommands lists for them.
    // Those for 37, 54 and 56 are shorter than listed (60 of 536, 60 of 400 and 2 of 536), and 48
    // and 51 have none, so one session covers full, partial and empty replies.
    seed("lib610_replies", "records",
         lib610_run(9, false,
                    {{24, pattern(52)},
                     {30, pattern(80)},
                     {37, pattern(12 * 5)},
                     {40, pattern(288)},
                     {54, pattern(20 * 3)},
                     {83, pattern(60)},
                     {56, {0, 1}},
                     {48, {}},
                     {51, {}}}));
    {
        std::vector<Step> steps;
        const Bytes image = simulator_token_image();
        // Cuts the image into numbered segments. Each body starts with the segment number, counted
        // from 1, and the total, which is rounded up: an image of two and a half segments
        // announces 3, and its third body holds the remaining half. The numbers and the total have
        // to agree with the pieces sent, or the reader can't tell when the image is complete.
        for (size_t off = 0, seg = 1; off < image.size(); off += v610sim::kTokenSegment, ++seg) {
            Bytes body;
            put16(body, uint16_t(seg));
            put16(body,
                  uint16_t((image.size() + v610sim::kTokenSegment - 1) / v610sim::kTokenSegment));
            const size_t n = std::min(v610sim::kTokenSegment, image.size() - off);
            body.insert(body.end(), image.begin() + long(off), image.begin() + long(off + n));
            steps.push_back({65, body});
        }
        seed("lib610_replies", "token_read", lib610_run(8, false, steps));
    }
    {
        Bytes handover(48, 0);
        handover[27] = 1;
        seed("lib610_replies", "handover", lib610_run(5, false, {{90, handover}}));
    }
    {
        std::vector<Step> steps;
        // Ten error replies in a row to the same command, each with reply code 162 in place of the
        // 169 that kCommands gives for command 31. The run stays one session, so later codes meet
        // whatever state the earlier ones left.
        for (uint16_t code : {0, 1, 2, 3, 4, 5, 9, 10, 13, 99})
            steps.push_back({31, error_body(code), 162});
        seed("lib610_replies", "errors", lib610_run(9, false, steps));
    }
    // With no reply code and flag bit 1 set, the whole seed is six bytes: 05 00 for state 9 on the
    // older model, then 01 02 00 00 for command 17, the wrong-acknowledge flag and an empty body.
    seed("lib610_replies", "wrong_ack", lib610_run(9, false, {{17, {}, -1, true}}));
    seed("lib610_replies", "environmental", lib610_run(9, true, {{113, pattern(240)}, {114, {}}}));
}

void lib610_tokens() {
    seed("lib610_tokens", "test_image", sample_token_image());
    seed("lib610_tokens", "simulator_image", simulator_token_image());
    seed("lib610_tokens", "fixed_tokens_only", [] {
        Bytes b = sample_token_image();
        // The minimum keeps resize from growing an image that is shorter than 60 bytes, which
        // would pad it with zeros and turn a cut image into a padded one.
        b.resize(std::min<size_t>(b.size(), 60));
        return b;
    }());
}

// ---- Data packets: record N, a clock blockette, the streams' Steim 2
// blockettes (segments where one does not fit) and single values.

void data_packet_bodies(uint32_t n, double second, uint16_t& seq, std::vector<Bytes>& out) {
    struct StreamDef {
        int channel, freq_bit, rate;
    };
    const StreamDef streams[] = {{0, 5, 100}, {0, 7, 1000}, {1, 5, 100}};
    // Upper bound for one packet's body, record number included. It is a multiple of four, which
    // add() relies on: rounding a body up to the next multiple of four can't push it past the
    // limit.
    const size_t limit = 536;
    std::vector<Bytes> bodies;
    // Every body begins with the record number, since one second's blockettes can spread over
    // several packets and each packet must say which record it continues. This takes 4 bytes, so
    // at most 532 are left for blockettes.
    auto open = [&] {
        bodies.emplace_back();
        put32(bodies.back(), n);
    };
    // Puts a whole blockette into the current body, or opens a new one if it doesn't fit; a
    // blockette is not split here. The caller must hand over at most 532 bytes, because a fresh
    // body is not checked again. Zeros then fill up to a multiple of four so that the next
    // blockette starts aligned.
    auto add = [&](const Bytes& b) {
        if (bodies.empty() || b.size() > limit - bodies.back().size()) open();
        append(bodies.back(), b);
        while (bodies.back().size() % 4)
            bodies.back().push_back(0);
    };
    open();
    {
        Bytes clk = {0x98, 0xC0};
        put16(clk, 5);
        // The field holds the time less the record number. Both rise by one a second in
        // data_packets, so it stays at 883611800 from record to record, and a reader adds the
        // record number back to get the time.
        put32(clk, uint32_t(int64_t(second) - n));
        put32(clk, 250000);
        add(clk);
    }
    for (const StreamDef& s : streams) {
        std::vector<int32_t> v(size_t(s.rate));
        // Samples are numbered from the start of the signal and not from the start of the second.
        // The sample before the first one is therefore the last sample of the previous second, and
        // the differences the encoder stores run on without a jump from one record to the next.
        const int64_t i0 = int64_t(second) * s.rate;
        for (int j = 0; j < s.rate; ++j)
            v[size_t(j)] = v610sim::signal_sample(1, s.channel, s.freq_bit, i0 + j);
        const int32_t prev = v610sim::signal_sample(1, s.channel, s.freq_bit, i0 - 1);
        v610sim::Steim2Words w = v610sim::steim2_encode(prev, v);
        // Offset of the data words: 10 bytes of fields, two bytes for each map word, rounded up to
        // a multiple of four. With 7 map words that is 24 exactly; with 8 it is 26, rounded to 28.
        // The blockette is later resized to this offset so that the data begins where the field
        // says.
        const size_t off = (10 + 2 * w.map.size() + 3) & ~size_t(3);
        const size_t len = off + 4 * w.data.size();
        // Compared with limit - 4 because even an empty body already holds the record number. A
        // blockette of up to 532 bytes goes out in one piece; a longer one takes the segmented
        // form below.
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
            // Segment 0 carries the previous sample, the data offset and the map ahead of its data
            // words, so its head is off bytes long; later segments have a head of just 4 bytes.
            // The room is measured against the body that is open at the moment, so the first
            // segment fills up what the blockettes before it left free.
            for (int segno = 0; next < w.data.size() || segno == 0; ++segno) {
                const size_t head = segno == 0 ? off : 4;
                size_t room = limit - bodies.back().size();
                // A segment needs room for its head and at least one data word. Without this check
                // the subtraction below could go under zero, which in an unsigned type would give
                // a huge word count.
                if (room < head + 4) {
                    open();
                    room = limit - bodies.back().size();
                }
                // As many words as the packet's room, the largest length of 1023 and the remaining
                // data allow. A later segment in a fresh body has room for 532 bytes: (532 - 4) /
                // 4 is 132 words, well under the 254 that the length alone would permit.
                size_t k = std::min({(room - head) / 4, (1023 - head) / 4, w.data.size() - next});
                // Holds back one word when segment 0 could take them all. The end mark is put only
                // on a segment after the first, so without this the loop would finish with no
                // segment marked as last.
                if (segno == 0 && k >= w.data.size()) k = w.data.size() - 1;
                const bool last = segno > 0 && next + k == w.data.size();
                Bytes b = {uint8_t(0xF0 | s.channel), uint8_t(segno << 3 | s.freq_bit)};
                // The top bit marks the last segment and the rest is the length in bytes, head
                // included. A full later segment of 132 words has length 532, written as 0214, or
                // as 8214 when it is the last.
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
                add(b);
            }
        }
    }
    // Single values, a rate sample, a special channel sample and status events.
    add({0x88, 0, 0x12, 0x34});
    add({0xA0, 0x05, 0xFE, 0x01});
    add({0xD1, 0x20, 0, 1, 0, 2, 0xFF, 0xFF});
    add({0x90, 1, 0, 4, 0, 0, 0x10, 0});
    add({0xFC, 1, 0, 8, 0, 0, 0, 42});
    add({0xE2, 0, 0, 8, 0, 0, 1, 0});
    add({0x00, 4, 2, 0});
    add({0x23, 3, 0, 0});
    add({0x41, 0, 0, 1, 0, 0, 0, 9});
    add({0xA8, 0, 0, 4});
    // Headers are made only now, when each body has its final length. The sequence number is the
    // caller's variable and moves on with each packet, so the numbering runs through the seconds
    // without a gap or a repeat.
    for (Bytes& body : bodies) {
        Bytes p(12 + body.size());
        std::copy(body.begin(), body.end(), p.begin() + 12);
        stamp_packet(p.data(), 0, uint16_t(body.size()), seq++);
        out.push_back(p);
    }
}

// Consecutive seconds as one list of packets, with record numbers from 1000 and sequence numbers
// from 1. Record number and time must advance together, as the clock blockette stores their
// difference. The tunnel, SLIP and printable seeds use the packets of a single second.
std::vector<Bytes> data_packets(int seconds) {
    std::vector<Bytes> packets;
    uint16_t seq = 1;
    const double first = 883612800.0;
    for (int s = 0; s < seconds; ++s)
        data_packet_bodies(uint32_t(1000 + s), first + s, seq, packets);
    return packets;
}

void lib610_data() {
    for (int seconds : {1, 3}) {
        Bytes b;
        for (const Bytes& p : data_packets(seconds))
            append(b, chunk(p));
        seed("lib610_data", "seconds_" + std::to_string(seconds), b);
    }
}

// ---- Transports.

void tunnel_and_slip() {
    const Bytes reply = packet(161, pattern(16, 11), 3, 1);
    const std::vector<Bytes> data = data_packets(1);
    {
        Bytes stream;
        // Each packet gets a 4-byte prefix with its channel and length: 0 for control replies and
        // 1 for data packets. The reply added after the data makes the reader go back to the
        // control channel within the same stream.
        auto frame = [&](uint16_t channel, const Bytes& p) {
            uint8_t head[4];
            lib610::tunnel_prefix(head, channel, uint16_t(p.size()));
            stream.insert(stream.end(), head, head + 4);
            append(stream, p);
        };
        frame(0, reply);
        for (const Bytes& p : data)
            frame(1, p);
        frame(0, packet(160, {}, 4, 2));
        // The stream in one read, then in reads of 100 bytes.
        seed("tunnel", "one_read", chunk(stream));
        // The same stream cut every 100 bytes without regard to the frames, so prefixes and
        // packets can straddle two reads and the reader has to keep what it has so far. A stream
        // of 250 bytes would give reads of 100, 100 and 50.
        Bytes pieces;
        for (size_t off = 0; off < stream.size(); off += 100)
            append(pieces, chunk(Bytes(stream.begin() + long(off),
                                       stream.begin() + long(std::min(off + 100, stream.size())))));
        seed("tunnel", "pieces", pieces);
    }
    {
        Bytes line;
        // Wraps the packet in a UDP datagram and then in SLIP framing. The frames follow one
        // another with no chunk lengths, as SLIP marks the ends of frames itself. The port tells
        // the two kinds apart: 40000 for the control reply and 40001 for the data packets.
        auto send = [&](uint16_t port, const Bytes& p) {
            const Bytes dg =
                build_udp_datagram(0x7F000002u, 0x0AAC3505u, 5612, port, 9, p.data(), p.size());
            append(line, slip_encode(dg.data(), dg.size()));
        };
        send(40000, reply);
        for (const Bytes& p : data)
            send(40001, p);
        seed("slip", "replies_and_data", line);
    }
}

// The printable form: each byte XORed with the key, three bytes' low six bits
// in three characters and their top two bits in a fourth, all offset by 32.
Bytes to_printable(const Bytes& bytes, uint8_t key) {
    // Three bytes, for two hex digits and the terminating zero; only the digits go into the
    // output. The key is sent in clear at the front, so a reader can undo the XOR without knowing
    // it beforehand.
    char head[3];
    std::snprintf(head, sizeof head, "%02X", key);
    Bytes out(head, head + 2);
    Bytes b = bytes;
    // The encoding works on groups of three, so up to two zeros are added. Nothing in the
    // printable form records how many, and a reader has to take the true end from the packet
    // itself.
    while (b.size() % 3)
        b.push_back(0);
    for (size_t i = 0; i < b.size(); i += 3) {
        // Three zero bytes with the key A5 each become A5 after the XOR. The low six bits are 25,
        // plus 32 the letter E; the three top pairs, each binary 10, make 2A, plus 32 the letter
        // J. The group is written as EEEJ. Six bits plus 32 stay within 32 to 95, so the result is
        // printable for any input.
        const uint8_t x0 = b[i] ^ key, x1 = b[i + 1] ^ key, x2 = b[i + 2] ^ key;
        out.push_back(uint8_t((x0 & 0x3F) + 32));
        out.push_back(uint8_t((x1 & 0x3F) + 32));
        out.push_back(uint8_t((x2 & 0x3F) + 32));
        out.push_back(uint8_t((((x0 >> 6) << 4) | ((x1 >> 6) << 2) | (x2 >> 6)) + 32));
    }
    return out;
}

void printable() {
    const std::vector<Bytes> data = data_packets(1);
    seed("printable", "data_packet", to_printable(data[0], 0xA5));
    seed("printable", "short_packet", to_printable(packet(160, {}, 1, 1), 0x3C));
}

void vnppacket() {
    seed("vnppacket", "reply", packet(161, pattern(16, 11), 3, 1));
    seed("vnppacket", "empty", packet(160, {}, 1, 1));
    seed("vnppacket", "largest", packet(184, pattern(564), 9, 8));
    Bytes bad = packet(169, pattern(40), 2, 2);
    // Flipped after packet() has stamped the header, so the stored check word no longer matches.
    // Byte 20 lies in the body, which leaves the header fields themselves intact.
    bad[20] ^= 1;
    seed("vnppacket", "bad_crc", bad);
}

// ---- Brannox.

Bytes brannox_run(bool serial, const std::vector<std::pair<uint8_t, Bytes>>& steps) {
    // The first byte picks the link, then each step has the command's selector, a flag byte, the
    // reply code and the body as a chunk. Unlike lib610_run, the reply code is written for every
    // step: the one in the table, or 160 for a command the table doesn't list. The flag byte is 0
    // here; the raw_tunnel seed sets the first step's flag afterwards as b[2], behind the link
    // byte and the selector.
    Bytes b = {uint8_t(serial ? 1 : 0)};
    for (const auto& [command, body] : steps) {
        uint8_t reply = 160;
        for (const auto& c : fuzzbrox::kCommands)
            if (c.command == command) reply = c.reply;
        b.push_back(fuzzbrox::command_selector(command));
        b.push_back(0);
        b.push_back(reply);
        append(b, chunk(body));
    }
    return b;
}

void brannox_receive() {
    const std::vector<std::pair<uint8_t, Bytes>> startup = {
        {28, pattern(188)}, {30, pattern(80)},  {31, status_body(0x000000EBu, false)},
        {24, pattern(52)},  {40, pattern(288)}, {37, pattern(60)},
        {22, pattern(200)}, {27, pattern(160)}, {47, pattern(32)},
        {56, {0, 1}},
    };
    for (bool serial : {false, true})
        seed("brannox_receive", serial ? "startup_serial" : "startup_tunnel",
             brannox_run(serial, startup));
    // One step for each entry of the command table, so a command added to the table gets its seed
    // data without a change here. Commands answered with 160 get an empty body and the others 64
    // bytes of pattern, whatever length they would really expect.
    std::vector<std::pair<uint8_t, Bytes>> reads;
    for (const auto& c : fuzzbrox::kCommands)
        reads.push_back({c.command, pattern(c.reply == 160 ? 0 : 64)});
    seed("brannox_receive", "every_command", brannox_run(false, reads));
    seed("brannox_receive", "errors",
         brannox_run(false, {{28, error_body(1)}, {17, error_body(3)}, {66, error_body(12)}}));
    {
        Bytes b = brannox_run(false, {{31, status_body(0x00000001u, false)}});
        b[2] = 0x01; // raw bytes: a frame header that ends the link
        seed("brannox_receive", "raw_tunnel", b);
    }
}

// ---- Brannox's status blocks and their windows' texts.

Bytes brannox_status_input(uint8_t flags, const Bytes& fixed, const Bytes& global,
                           const std::vector<std::pair<uint32_t, Bytes>>& replies,
                           const std::vector<Bytes>& names_id_routes = {}) {
    // Order matters, since nothing but the flags and the chunk lengths guides the reader: flags,
    // fixed record, global record, date format, station name, the optional chunks, then pairs of a
    // requested mask and a reply until the input ends. The one call that passes the optional
    // chunks also sets 0x10 in its flags; a call that does one without the other would shift
    // everything after them.
    Bytes b = {flags};
    append(b, chunk(fixed));
    append(b, chunk(global));
    const std::string format = "yyyy-mm-dd HH:nn:ss", station = "DEMO";
    append(b, chunk(Bytes(format.begin(), format.end())));
    append(b, chunk(Bytes(station.begin(), station.end())));
    for (const Bytes& r : names_id_routes)
        append(b, chunk(r));
    // The mask asked for is kept apart from the mask inside the reply, so a seed can show a
    // datalogger that answers with something else than was requested. A pair with 0 as the mask
    // carries a reply body that is no status reply.
    for (const auto& [asked, body] : replies) {
        put32(b, asked);
        append(b, chunk(body));
    }
    return b;
}

// A reply with the simulator's blocks of `mask` (bits 0-22 in order). The
// fields that follow the clock are those of a datalogger 90 s after boot, so
// that the seeds do not change with the day they are made.
Bytes simulator_status(const v610sim::Simulator& sim, uint32_t mask, const Bytes& message = {}) {
    const uint32_t up = 90, boot = v610sim::kDefaultFakeStartTime;
    Bytes b;
    put32(b, mask);
    append(b, message);
    // Bits above 22 stay in the mask but add no block. The mask 0x80000109 therefore gives blocks
    // 0, 3 and 8, with the message passed by the caller standing between the mask and block 0.
    for (int bit = 0; bit <= 22; ++bit) {
        if (!(mask & (1u << bit))) continue;
        Bytes blk = sim.record("status" + std::to_string(bit));
        // Overwrites the fields that run with the clock, all worked out from the same 90 seconds
        // so that they agree with one another: the minutes in block 0 become 1 and the
        // milliseconds in block 5 become 90000. Another block with a running time would need the
        // same treatment, or its seed would change at each run.
        if (bit == 0) {
            put_be16(&blk[4], uint16_t(up / 60));
            put_be32(&blk[8], boot + up);
            put_be32(&blk[12], 250000);
            put_be32(&blk[16], 89985 + up);
            put_be32(&blk[20], up);
        } else if (bit == 5) {
            put_be32(&blk[20], up * 1000);
        } else if (bit == 21) {
            // Block 21 has two halves of the same layout, starting at 4 and at 64, so the three
            // running fields are written at 16, 28 and 36 and again at 76, 88 and 96.
            for (size_t side : {size_t(4), size_t(64)}) {
                put_be32(&blk[side + 12], up * 1000);
                put_be32(&blk[side + 24], up);
                put_be32(&blk[side + 32], up);
            }
        }
        append(b, blk);
    }
    return b;
}

void brannox_status() {
    for (bool newer : {false, true}) {
        v610sim::SimConfig cfg;
        cfg.model = newer ? v610sim::Model::V615 : v610sim::Model::V610;
        cfg.start_time = v610sim::kDefaultFakeStartTime;
        v610sim::Simulator sim(cfg);
        // Each line names a record, a byte offset and the bytes to place there in hex. The lines
        // have to be applied before sim.record() is called, since the copies taken from it don't
        // follow later changes.
        sim.apply_persona_line("status0 6 31");
        sim.apply_persona_line("status0 16 00015F81");
        sim.apply_persona_line("status0 46 0195");
        sim.apply_persona_line("status17 12 7F000002");
        Bytes fixed = sim.record("fixed");
        // A fixed boot time, not the day the seeds were made.
        put_be32(fixed.data(), v610sim::kDefaultFakeStartTime);
        const Bytes global = sim.record("global");
        const uint8_t flags = newer ? 1 : 0;
        const std::string name = newer ? "v615_" : "v610_";
        seed("brannox_status", name + "idle_and_pll",
             brannox_status_input(
                 flags, fixed, global,
                 {{0x109, simulator_status(sim, 0x109)}, {0x129, simulator_status(sim, 0x129)}}));
        // The models differ in bits 16 and 21, which only the newer mask has. Both include bits 0,
        // 3, 5, 8 to 15 and 17.
        const uint32_t all = newer ? 0x0023FF29u : 0x0002FF29u;
        seed("brannox_status", name + "every_window",
             brannox_status_input(flags | 4, fixed, global, {{all, simulator_status(sim, all)}}));
        if (newer) {
            // Another client's message ahead of the blocks.
            Bytes message = {127, 0, 0, 9, 5, 'H', 'e', 'l', 'l', 'o'};
            // Four address bytes, the text length 5 and the text, then zeros up to 84 bytes, the
            // fixed size of a message. Without the padding the first block would be read from
            // inside the message.
            message.resize(84);
            seed("brannox_status", "user_message",
                 brannox_status_input(flags, fixed, global,
                                      {{0x109, simulator_status(sim, 0x80000109u, message)}}));
            // The front end asked for and never delivered: asked again, then given up.
            std::vector<std::pair<uint32_t, Bytes>> misses;
            // Every request asks for bit 21 on top of 0x109, and every reply has only the blocks
            // of 0x109. Five such rounds are enough to go through the repeated requests and the
            // giving up.
            for (int i = 0; i < 5; ++i)
                misses.push_back({0x00200109u, simulator_status(sim, 0x109)});
            seed("brannox_status", "block_never_delivered",
                 brannox_status_input(flags, fixed, global, misses));
        }
    }
    {
        // The GPS, SMU, analog, thread, satellite and ARP blocks with the
        // thread names, GPS identification and routing table beside them.
        v610sim::SimConfig cfg;
        cfg.start_time = v610sim::kDefaultFakeStartTime;
        v610sim::Simulator sim(cfg);
        for (const char* line :
             {"status1 0 002A0001", "status1 18 0A33312F30322F32303130",
              "status1 48 0A343931362E343530304E", "status1 62 0B31323330372E3230303057",
              "status2 12 FA24", "status2 19 07", "status3 0 FFC00044", "status3 24 029A",
              "status4 4 00000001", "status4 12 00000000800001000000000000000000",
              "status6 4 0005001E005A0016", "status6 12 0007005A00000019",
              "threadnames 0 0449646C65", "gpsid 0 085265636569766572",
              "routing 0 0A0000050003000000000007", "routing 12 0A0000060000000700000007"})
            sim.apply_persona_line(line);
        sim.set_arp_count(3);
        Bytes fixed = sim.record("fixed");
        put_be32(fixed.data(), v610sim::kDefaultFakeStartTime);
        seed("brannox_status", "v610_gps_power_threads_routing",
             brannox_status_input(
                 0x14, fixed, sim.record("global"), {{0xFFu, simulator_status(sim, 0xFFu)}},
                 {sim.record("threadnames"), sim.record("gpsid"), sim.record("routing")}));
    }
    {
        // A Crell on serial 1 turned on and connected, a dialer on serial 2,
        // four aux A/D samples, a serial sensor, an environmental processor
        // and an ACP with a heater; then a CNP device list and calibration
        // results as reply bodies.
        v610sim::SimConfig cfg;
        cfg.start_time = v610sim::kDefaultFakeStartTime;
        v610sim::Simulator sim(cfg);
        for (const char* line :
             {"status16 0 00000E10000000026000000C", "status16 20 9063", "status16 32 0001",
              "status18 0 0018000000200000000000010000000200000003FFFFFFFC", "status19 0 00240001",
              "status19 4 0020000300000000000200000002000F00018BCD",
              "status20 58 000202030007000201", "status20 100 4100000041424344454600000000",
              "status22 0 010201E4", "status22 21 01", "status22 24 10060000000000E1",
              "status22 32 064D61737420", "status22 70 001C", "status22 90 01",
              "status22 96 0000001A"})
            sim.apply_persona_line(line);
        // Bits 16, 18, 19, 20 and 22, exactly the blocks that the persona lines above fill in. A
        // line for a further block has no effect on the seed unless its bit is added here.
        const uint32_t mask = 0x005D0000u;
        Bytes cnp;
        for (uint16_t type : {uint16_t(101), uint16_t(13), uint16_t(32)}) {
            Bytes e(20);
            put_be16(&e[2], type);
            put_be16(&e[6], 1);
            append(cnp, e);
        }
        Bytes calibration(48);
        put_be32(&calibration[24], 1010000);
        Bytes fixed = sim.record("fixed");
        put_be32(fixed.data(), v610sim::kDefaultFakeStartTime);
        seed("brannox_status", "storage_and_processors",
             brannox_status_input(
                 0x22, fixed, sim.record("global"),
                 {{mask, simulator_status(sim, mask)}, {0, cnp}, {0, calibration}}));
    }
    // Blocks with their length words at both ends of the range, a cut reply.
    Bytes cut = status_body(0x0020FF2Fu, true);
    // The mask at the front still names all the blocks, but the last 40 bytes are gone, so the
    // reader runs out of data inside a reply that looks normal at its start. The whole reply comes
    // first in the seed, so the cut one arrives when good values are already held.
    cut.resize(cut.size() - 40);
    seed("brannox_status", "patterns_and_cut",
         brannox_status_input(3, pattern(188), pattern(160),
                              {{0x0020FF2Fu, status_body(0x0020FF2Fu, true)}, {0x0020FF2Fu, cut}}));
}

// ---- miniSEED records for Tessival.

Bytes records_input(int exponent_selector, uint8_t options, const std::vector<Bytes>& records) {
    // The records follow the two leading bytes without lengths of their own. The selector gives
    // the record size, 2 for 512 bytes and 5 for 4096, that is 2 to the power of 7 plus the
    // selector, so all records in one seed must have the size it names.
    Bytes b = {uint8_t(exponent_selector), options};
    for (const Bytes& r : records)
        append(b, r);
    return b;
}

// A random walk for the compressors, repeatable because the generator starts from the given value
// each time. The sum is kept as a double and rounded toward zero only when stored, so small steps
// are not lost along the way.
std::vector<int32_t> walk(size_t n, uint32_t seed_value) {
    std::mt19937 rng(seed_value);
    std::vector<int32_t> s(n);
    double x = 0, scale = 8;
    for (size_t k = 0; k < n; ++k) {
        // A new step size every 50 samples, a power of two from 1 to 32768. Steim packs
        // differences by their width, so quiet and wild stretches side by side make the encoder
        // use narrow and wide codes within one record. The starting value of 8 is replaced at
        // once, as 0 is a multiple of 50.
        if (k % 50 == 0) scale = double(1 << (rng() % 16));
        x += std::normal_distribution<double>(0, scale)(rng);
        s[k] = int32_t(x);
    }
    return s;
}

// The editors' script: modes, the received records (interfaces 56, four data
// ports 52 each, global programming 160), then the typed fields.
void device_editors() {
    // A typed field: one length byte, then the characters with no terminator. Texts must be at
    // most 255 characters long, or the length byte no longer matches what follows.
    auto text = [](Bytes& b, const std::string& s) {
        b.push_back(uint8_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    };
    // Bit 0 selects the newer model and with it the layout of the port and global records below.
    // The value becomes part of the seed's name in decimal, so 0x42 is stored as modes_66.
    for (uint8_t modes : {0x02, 0x03, 0x42, 0x04}) {
        const bool newer = modes & 1;
        Bytes b{modes};
        // The received records go in at their fixed sizes with no length in front, so the reader
        // finds each one by counting. Here 40 bytes are placed at offset 8 of 56, leaving 8 zeros
        // at either end. A record of another size would shift the remainder of the script.
        Bytes phys(56, 0);
        const uint8_t head[] = {10,   172,  53,   6,    10, 172,  54, 6,    0,    0,
                                0,    0,    127,  0,    0,  2,    0,  0x60, 0x61, 0,
                                0x12, 0x34, 0x15, 0xEA, 0,  8,    0,  1,    0,    4,
                                0x02, 0x09, 0,    1,    0,  0x41, 0,  0,    0x04, 0xF3};
        std::copy(std::begin(head), std::end(head), phys.begin() + 8);
        append(b, phys);
        for (int dp = 0; dp < 4; ++dp) {
            const auto r = sample_port_record(dp, newer);
            b.insert(b.end(), r.begin(), r.end());
        }
        const auto g = sample_global_programming(newer);
        b.insert(b.end(), g.begin(), g.end());
        for (const char* s : {"00:60:61:00:12:34", "5610", "1024", "10.172.54.6", "127.0.0.2"})
            text(b, s);
        b.push_back(2);
        text(b, "60");
        text(b, "256000");
        for (const char* s : {"80", "-12345", "50"})
            text(b, s);
        for (uint8_t v : {0, 2, 3, 6, 1, 5, 0, 1})
            b.push_back(v);
        text(b, "10.0.0.1");
        text(b, "12.34.56.78.9a.bc");
        // Communications: a good record, an option string, a V615 with its
        // base-port flag from 39321 on, then the typed fields.
        Bytes comm(500, 0);
        const uint8_t words[] = {0x05, 0xDC, 0x15, 0xEA, 10, 1, 2, 3,
                                 255,  255,  255,  0,    10, 1, 2, 1};
        std::copy(std::begin(words), std::end(words), comm.begin() + 12);
        comm[28] = 0xFF;  // activation bits 24-31
        comm[55] = 130;   // data port 4's trigger, shown as 51 %
        comm[131] = 0x24; // address choices mixed
        comm[134] = 0x19;
        comm[135] = 0xD2; // storage base port 6610
        append(b, comm);
        // The option string sits inside the fixed 244 bytes as a length at offset 12 and its
        // characters from 13 on; the zeros behind it are not part of the text.
        Bytes crell(244, 0);
        crell[3] = 3;
        crell[5] = 240;
        const std::string opts = "circ=data cs=med";
        crell[12] = uint8_t(opts.size());
        std::copy(opts.begin(), opts.end(), crell.begin() + 13);
        append(b, crell);
        for (uint8_t v : {0x01, 0x01, 0x99, 0x99, 1, 1, 2})
            b.push_back(v);
        text(b, "192.168.0.1");
        b.push_back(2); // DHCP
        b.push_back(0); // power cycled
        b.push_back(3);
        text(b, "50");
        // One script refused (storage base port and range), the others good.
        const bool refused = modes == 0x04;
        text(b, refused ? "6615" : "6610");
        b.push_back(0);
        text(b, refused ? "255.255.255.255" : "10.0.0.0");
        text(b, "auth=u,p");
        // Serial 2's advanced record as a PPP dial-out modem with PAP on
        // firmware 1.144, the processor's configuration empty, 90 % shown;
        // a kind button by the modes, no preset, the percentage as shown.
        b.push_back(1);
        b.push_back(0x01);
        b.push_back(0x90);
        // The fixed 180 bytes are four text slots and a tail. The slots start at 4, 44, 84 and
        // 116, which leaves 39 characters for each of the first two and 31 for the others after
        // the length byte; a longer text would run into the next slot. The 32 bytes of the tail
        // fill the record from 148 to its end.
        Bytes adv(180, 0);
        adv[1] = 1;
        auto slot = [&](size_t at, const std::string& t) {
            adv[at] = uint8_t(t.size());
            std::copy(t.begin(), t.end(), adv.begin() + long(at) + 1);
        };
        slot(4, "atz;ats0=1");
        slot(44, "atdt5551234");
        slot(84, "ispuser");
        slot(116, "isppass");
        const uint8_t tail[] = {0,  0, 0, 0xE6, 0x05, 0x8B, 0, 2, 0, 0xF0, 0, 0, 0xC0, 0, 2, 10,
                                10, 2, 2, 100,  0x08, 0xCE, 0, 3, 0, 3,    0, 0, 0,    2, 0, 0};
        std::copy(std::begin(tail), std::end(tail), adv.begin() + 148);
        append(b, adv);
        append(b, Bytes(276, 0));
        b.push_back(90);
        b.push_back(uint8_t(modes & 3));
        b.push_back(0);
        b.push_back(0);
        for (const char* s : {"192.0.2.10", "3", "atdt5551234"})
            text(b, s);
        seed("device_editors", "modes_" + std::to_string(modes), b);
    }
}

// The station editors' script: modes, the hardware flags, the received
// sensor control, recentering, limits, GPS and global programming records
// and the manufacturer's area, then the presets, slider, buttons and edits.
void station_editors() {
    // What varies from seed to seed; everything else in the script is the same for the four units.
    // The flags and the GPS mode are written into the input as 16-bit values, while the name
    // serves only as the file name.
    struct Unit {
        const char* name;
        uint8_t modes;
        uint16_t flags;
        uint16_t gps_mode;
    };
    const Unit units[] = {{"v610_expert", 0x02, 0x0000, 0x0019},
                          {"v610hr_read_only", 0x00, 0x0000, 0x0001},
                          {"v615_timing_source", 0x03, 0x0300, 0x0003},
                          {"high_current_template", 0x06, 0x0020, 0x0002}};
    for (const Unit& u : units) {
        Bytes b{u.modes};
        put16(b, u.flags);
        Bytes sensor(32, 0);
        const uint8_t lines[] = {0x12, 0x34, 0x57, 0x02, 0, 0, 0x01, 0x00};
        std::copy(std::begin(lines), std::end(lines), sensor.begin());
        sensor[31] = 42; // a function without an item
        append(b, sensor);
        Bytes recenter(32, 0);
        recenter[1] = 200; // a tolerance above its slider's range
        recenter[17] = 5;
        append(b, recenter);
        const uint8_t limits[20] = {0, 200, 0x02, 0x58, 0, 50, 0, 34, 0xFF, 0xD7,
                                    0, 55,  0,    5,    0, 13, 0, 0,  0xBE, 0xEF};
        append(b, Bytes(std::begin(limits), std::end(limits)));
        Bytes gps(116, 0);
        gps[0] = uint8_t(u.gps_mode >> 8);
        gps[1] = uint8_t(u.gps_mode);
        gps[3] = 2;
        gps[5] = 30;
        gps[9] = 90;
        gps[11] = 5;
        gps[17] = 10;
        gps[19] = 3;
        const uint8_t singles[] = {0x45, 0x16, 0x01, 0x23, 0xBC, 0x23,
                                   0xD7, 0x0B, 0x7F, 0xC0, 0,    0};
        std::copy(std::begin(singles), std::end(singles), gps.begin() + 20);
        // From offset 60 on, each byte holds its own offset, so no two of them are equal and a
        // field read from the wrong place gives a different value.
        for (size_t i = 60; i < 116; ++i)
            gps[i] = uint8_t(i);
        append(b, gps);
        Bytes global(160, 0);
        global[2] = 0x08; // initial VCO 2048
        append(b, global);
        Bytes manuf(88, 0);
        manuf[17] = 2; // a V610HR board
        append(b, manuf);
        // Two presets, a moved slider, the limit switch and Defaults, two
        // mode buttons, then a typed interval and single.
        for (uint8_t v : {2, 0, 2, 1, 4, 1, 0, 1, 0, 50, 1, 1, 2, 1, 2, 1, 1, 2, 5})
            b.push_back(v);
        // A typed text comes with its length in front: 3 before the characters 120, and 4 before
        // 0.50. These counts are written by hand here, so a changed text needs its count changed
        // too.
        b.push_back(1);
        b.push_back(3);
        b.insert(b.end(), {'1', '2', '0'});
        b.push_back(0);
        b.push_back(1);
        b.push_back(4);
        b.push_back(4);
        b.insert(b.end(), {'0', '.', '5', '0'});
        seed("station_editors", u.name, b);
    }
}

void mseed() {
    using namespace tesstest;
    const double t0 = 24.0 * 365 * 86400 + 72 * 86400 + 5 * 3600;
    {
        const auto a = ramp(100, 20), b = ramp(120, 20);
        TCraft c;
        c.start = t0;
        TCraft d = c;
        // The second record begins 20 seconds after the first and is given 119 as the sample
        // before its own first value of 120. In the gap seed below, it begins at 30 seconds
        // instead and is given 50, so neither the time nor the previous sample carries on from the
        // first record.
        d.start = t0 + 20;
        seed("mseed", "crafted_contiguous",
             records_input(2, 0x11, {craft_record(c, a), craft_record(d, b, 119)}));
        TCraft gap = c;
        gap.start = t0 + 30;
        gap.activity = 0x44;
        gap.quality = 0x91;
        seed("mseed", "crafted_gap_flags",
             records_input(2, 0x13, {craft_record(c, a), craft_record(gap, b, 50)}));
        TCraft b1001 = c;
        b1001.b1001 = true;
        b1001.frame_count = 2;
        seed("mseed", "crafted_b1001", records_input(2, 0x10, {craft_record(b1001, a)}));
        TCraft slow = c;
        slow.factor = -100;
        TCraft later = slow;
        // 36524 days is a hundred years with 24 leap days. Together with the very low rate it
        // makes a reader work out a gap far longer than its usual range.
        later.start = t0 + 36524.0 * 86400;
        seed("mseed", "century_gap",
             records_input(2, 0x00, {craft_record(slow, {7}), craft_record(later, {8}, 7)}));
    }
    for (int encoding : {10, 11})
        for (int reclen : {512, 4096}) {
            TPackParams p;
            p.reclen = reclen;
            p.encoding = encoding;
            p.start_us = unix_us(2024, 3, 7, 5);
            const auto recs = pack_records(p, walk(size_t(reclen) * 3 / 2, uint32_t(encoding)));
            // Packing reclen * 3 / 2 samples (768 or 6144) can yield several records, of which at
            // most two are kept so that the seed stays small. The minimum covers the case where
            // they all fit into one record.
            std::vector<Bytes> two(recs.begin(), recs.begin() + std::min<size_t>(2, recs.size()));
            const int sel = reclen == 512 ? 2 : 5;
            seed("mseed",
                 "libmseed_steim" + std::to_string(encoding - 9) + "_" + std::to_string(reclen),
                 records_input(sel, 0x21, two));
        }
}

// ---- Log viewer lines: libmseed's message, timing, calibration and event
// records, as DataSet records and as library log records.

void log_lines() {
    using namespace tesstest;
    TPackParams p;
    p.start_us = unix_us(2024, 3, 10, 14, 30, 5);
    const auto with_mode = [](uint8_t mode, const Bytes& record) {
        Bytes b{mode};
        b.insert(b.end(), record.begin(), record.end());
        return b;
    };
    BTime t{};
    t.year = 2024;
    t.day = 70;
    t.hour = 14;
    t.fract = 2;
    blkt_500_s timing{};
    timing.vco_correction = 37.5f;
    timing.time = t;
    timing.reception_qual = 100;
    // The text fields of these blockettes have a fixed width and need no terminator, so just the
    // letters are copied. The structures were zeroed when declared, and the unused rest of each
    // field stays zero.
    std::memcpy(timing.clock_model, "GPS", 3);
    blkt_310_s sine{};
    sine.time = t;
    sine.duration = 6000000;
    sine.period = 0.5f;
    sine.amplitude = 1.0f;
    blkt_320_s random{};
    random.time = t;
    std::memcpy(random.noise_type, "Telegraf", 8);
    blkt_201_s murdock{};
    murdock.time = t;
    murdock.period = 0.75f;
    std::memcpy(murdock.detector, "Z_SPWWSS", 8);
    blkt_200_s event{};
    event.time = t;
    std::memcpy(event.detector, "DET1", 4);
    // All five kinds in one record, which the three modes below then read in turn. Each mode thus
    // meets blockettes that are not meant for it as well as its own.
    const std::vector<TBlockette> all = {blockette(500, timing), blockette(310, sine),
                                         blockette(320, random), blockette(201, murdock),
                                         blockette(200, event)};
    for (int reclen : {512, 4096}) {
        p.reclen = reclen;
        const std::string size = std::to_string(reclen);
        // The text has an empty line in the middle and a last line without a line end, the two
        // places where splitting into lines tends to go wrong. Taking the first record with at()
        // stops the generator if nothing was packed.
        seed("log_lines", "messages_" + size,
             with_mode(0, pack_text_records(p, "A\r\n\r\nB\r\nlast").at(0)));
        const Bytes record = pack_blockette_record(p, all);
        for (uint8_t kind : {1, 2, 3})
            seed("log_lines", "blockettes_" + std::to_string(kind) + "_" + size,
                 with_mode(kind, record));
    }
    // The same parameter object is used throughout, so the record length has to be set before the
    // calls it is meant for: 256 for messages and timing, then 128 for calibrations and events.
    p.reclen = 256;
    seed("log_lines", "library_messages",
         with_mode(4, pack_text_records(p, "Clock locked\r\n").at(0)));
    seed("log_lines", "library_timing",
         with_mode(5, pack_blockette_record(p, {blockette(500, timing)}, true)));
    p.reclen = 128;
    seed("log_lines", "library_calibrations",
         with_mode(6, pack_blockette_record(p, {blockette(320, random)}, true)));
    seed("log_lines", "library_events",
         with_mode(7, pack_blockette_record(p, {blockette(201, murdock)}, true)));
}

// ---- Steim frames and blockettes: libmseed's records and the datalogger's
// blockettes.

void steim() {
    using namespace tesstest;
    for (int encoding : {10, 11}) {
        TPackParams p;
        p.reclen = 512;
        p.encoding = encoding;
        const auto recs = pack_records(p, walk(600, uint32_t(encoding + 20)));
        const Bytes& r = recs.front();
        // Drops the 64 bytes ahead of the data and keeps the bare Steim frames: 448 of the 512
        // bytes, seven frames of 64.
        const Bytes frames(r.begin() + 64, r.end());
        const int level = encoding - 9;
        seed("steim", "frames_level" + std::to_string(level), [&] {
            Bytes b = {uint8_t((level - 1) << 2)};
            append(b, frames);
            return b;
        }());
        if (encoding == 11) {
            Bytes b = {1};
            // Bytes 30 and 31 of a miniSEED header hold the number of samples. The header itself
            // was cut off above, so the count must be passed along for the reader to know where
            // the samples end in the last frame.
            put16(b, uint16_t(be16(r.data() + 30)));
            append(b, frames);
            seed("steim", "record_reader", b);
        }
    }
    const std::vector<int32_t> second = walk(100, 77);
    const v610sim::Steim2Words w = v610sim::steim2_encode(0, second);
    Bytes b = {2, uint8_t(2 * w.map.size())};
    put16(b, 100);
    put16(b, 0);
    for (uint16_t m : w.map)
        put16(b, m);
    for (uint32_t d : w.data)
        put32(b, d);
    seed("steim", "blockette", b);
    Bytes pack = {4, 6, 0, 0};
    for (int32_t v : walk(700, 91)) {
        // Low byte first here, unlike put32: -2 becomes FE FF FF FF. The value is made unsigned
        // before it is shifted, so negative samples give their plain two's complement bytes.
        const uint32_t u = uint32_t(v);
        pack.insert(pack.end(), {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)});
    }
    seed("steim", "packer", pack);
}

// ---- DataSet index files: the tests' golden file and one built here.

void indexfile(const fs::path& tests_dir) {
    // When the golden file can't be opened this seed is left out and the one built below is still
    // made.
    std::ifstream golden(tests_dir / "tessival" / "data" / "golden.idx", std::ios::binary);
    if (golden) seed("indexfile", "golden", Bytes(std::istreambuf_iterator<char>(golden), {}));
    using namespace tesstest;
    // Cleared before use, so files left by a run that broke off can't get into the index. The name
    // is fixed, so two generators must not run at the same time.
    const fs::path dir = fs::temp_directory_path() / "v610-seeds-index";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> sources;
    for (int k = 0; k < 2; ++k) {
        TPackParams p;
        p.reclen = 512;
        p.channel = k ? "BHN" : "BHZ";
        p.start_us = unix_us(2024, 3, 7, 5, 59, 30);
        const auto recs = pack_records(p, walk(4000, uint32_t(k + 5)));
        const fs::path file = dir / ("src" + std::to_string(k) + ".msd");
        std::ofstream f(file, std::ios::binary);
        for (const auto& r : recs)
            f.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
        // Closed before the age is set: data still in the buffer would be written later, and that
        // write would replace the fixed time with the present one.
        f.close();
        // A fixed age, so that the index (which keeps it) is the same each time.
        const std::chrono::sys_seconds age{std::chrono::sys_days{std::chrono::year{2024} / 3 / 7}};
        fs::last_write_time(file, fs::file_time_type::clock::from_sys(age));
        sources.push_back(file.string());
    }
    tess::TViewerGlobals g;
    // Joining an empty name leaves a separator at the end of the path, so that a file name can be
    // appended to it directly.
    g.data_dir = (dir / "").string();
    if (tess::build_dataset(g, "SEED.IDX", sources)) {
        std::ifstream f(dir / "SEED.IDX", std::ios::binary);
        seed("indexfile", "two_sources", Bytes(std::istreambuf_iterator<char>(f), {}));
    }
    fs::remove_all(dir);
}

// ---- Settings files: the first byte picks the section written to.

void inifile() {
    const std::string shared = "; written by three programs\r\n"
                               "[COMLINK]\r\n"
                               "CmdTimeout=12\r\n"
                               "mirvakey=keep me\r\n"
                               "\r\n"
                               "[main]\r\n"
                               "continuity=1\r\n"
                               "verbose = 3\r\n"
                               "hexval=$1F\r\n"
                               "quoted=\"text\"\r\n"
                               "\r\n"
                               "[tessival]\r\n"
                               "lib=/data/lib\r\n";
    // The first byte picks the section to be written. The shared text is used with 2 and with 3,
    // so the same file is tried once with a section it already has and once with a new one.
    auto file = [](uint8_t pick, const std::string& text) {
        Bytes b = {pick};
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    seed("inifile", "shared_last_section", file(2, shared));
    seed("inifile", "shared_new_section", file(3, shared));
    seed("inifile", "no_final_line_end", file(0, "[Main]\nA=1"));
    seed("inifile", "lf_blank_tail", file(0, "[a]\nx=1\n\n\n"));
    // A key ahead of any section, sections and keys that differ only in case, and a last section
    // header with no line end and no keys: the cases in which a search and a rewrite could
    // disagree about where a value belongs.
    seed("inifile", "duplicates", file(1, "k=0\r\n[A]\r\nk=1\r\n[a]\r\nk=2\r\nK=3\r\n[B]"));
}

void spectra() {
    // These seeds come laid out from their own header, so nothing is put in front of the bytes.
    // The name in each pair becomes the file name.
    for (const auto& [name, bytes] : spectra_seeds::all())
        seed("spectra", name, bytes);
}

void station_admin() {
    for (const auto& [name, bytes] : station_seeds::all())
        seed("station_admin", name, bytes);
}

// The device mode's replies: the first byte picks the chunk size (and the
// reader's options), the rest is the reply as the device sends it.
void device_replies() {
    auto with = [](uint8_t first, const std::string& reply) {
        Bytes b{first};
        b.insert(b.end(), reply.begin(), reply.end());
        return b;
    };
    seed("device_maps", "day_map", with(0, day_map_reply()));
    seed("device_maps", "stream_map_split7", with(7, stream_map_reply()));
    seed("device_maps", "log",
         with(1, "<msglog><msg>12:00 boot, reset</msg><msg>x</msg></msglog>"));
    {
        // A line of markup only: its escaped text is six times as long.
        std::string escaped;
        // Five characters in 24 bytes. After 51 rounds the text is 255 characters long once
        // decoded but takes up 1224 bytes in the reply, so a size worked out from one form doesn't
        // fit the other.
        for (int k = 0; k < 51; ++k)
            escaped += "&amp;&lt;&gt;&quot;&#39;";
        seed("device_maps", "log_escaped", with(3, "<msglog><msg>" + escaped + "</msg></msglog>"));
    }
    seed("device_maps", "error", with(3, "<error>Data mapping not yet complete</error>"));
    // Two copies of this 512-byte record make up the 1024 bytes that the first reply announces.
    // The resumed reply sends the same record once, as bytes 512 to 1023 of 1024, so the announced
    // range fits the body.
    const std::string rec = mseed_like_record(512, 9, 1);
    seed("device_records", "records",
         with(0, http_head("200 OK",
                           {"Content-Length: 1024", "Accept-Ranges: bytes", "ETag: \"a-1\""}) +
                     rec + rec));
    seed(
        "device_records", "download_exp12",
        with(0x81, http_head("200 OK", {"Content-Length: 4096"}) + mseed_like_record(4096, 12, 2)));
    seed(
        "device_records", "resumed",
        with(0x43, http_head("206 Partial Content", {"Content-Range: bytes 512-1023/1024"}) + rec));
    seed("device_records", "error_page",
         with(0, http_head("404 Not Found", {}) + "<html>gone</html>"));
    seed("device_text", "retrieve_302",
         with(0, "HTTP/1.0 302 Found\r\nDate: x\r\nLocation: /KD22_1.msd\r\nContent-type: "
                 "text/html\r\n\r\n"
                 "<HTML>File Created</HTML>"));
    seed("device_text", "no_entries", with(5, "HTTP/1.0 200 OK\r\n\r\n<h1>No Entries</h1>\r\n"));
    seed("device_text", "challenge",
         with(1, "HTTP/1.0 401 UNAUTHORIZED\r\nWWW-Authenticate: Digest realm=\"CPWR\", "
                 "qop=\"auth\", nonce=\"" +
                     std::string(32, 'n') + "\", opaque=\"" + std::string(32, 'o') + "\"\r\n\r\n"));
    // The saved power-on code: serial number, saved text, typed code.
    auto with_text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // A fixed key in place of one belonging to the machine, so the scrambled text is the same
    // wherever the seeds are made. If scrambling gives no result, the middle line is empty and the
    // input still has its three lines.
    const platform::TMachineSecret key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto saved = tess::device::scramble_power_code({0x12, 0x3456789A}, "A1B2", key);
    seed("device_powercode", "saved", with_text("A1B2\n" + saved.value_or("") + "\n00001234abcd"));
    seed("device_powercode", "not_hex", with_text("0000061000001234\n12G4567890ABCDEF\n0"));
}

} // namespace

// ---- Point-of-contact datagrams, requests to the data subscription server
// and continuity files.

Bytes poc_datagram(uint8_t command, size_t length) {
    // The fields are written at full size first, then the datagram is brought to the wanted
    // length, and the check word comes last. It covers everything from byte 4 to the actual end,
    // so it has to be computed after the resize. The length must be above 4; a longer one is
    // filled up with zeros.
    Bytes b(44, 0);
    b[4] = command;
    b[7] = 32;
    put_be32(b.data() + 12, uint32_t(v610sim::kDefaultSerial >> 32));
    put_be32(b.data() + 16, uint32_t(v610sim::kDefaultSerial));
    put_be16(b.data() + 32, 5610);
    b.resize(length);
    put_be32(b.data(), compute_crc32(b.data() + 4, long(b.size() - 4)));
    return b;
}

// The check word is right in all four, so a datagram is turned down for its command or its length
// and not for damage. The short one lacks the last 4 of the usual 44 bytes, and the longer one has
// 16 zeros added.
void lib610_poc() {
    seed("lib610_poc", "announcement", poc_datagram(0xC5, 44));
    seed("lib610_poc", "longer", poc_datagram(0xC5, 60));
    seed("lib610_poc", "other_command", poc_datagram(0xC4, 44));
    seed("lib610_poc", "short", poc_datagram(0xC5, 40));
}

// A context with the simulator's token image decoded, as the targets make it.
struct TokenContext {
    // Declared before the context, which keeps a pointer to it, so the clock is made first and
    // destroyed last. For the same reason an object of this type must not be copied or moved: the
    // copy's context would still point at the clock of the original.
    platform::FakeClock clock{1767225607LL * 1000000};
    lib610::TStationContext ctx;
    // The order counts. The clock must be set before the current time is read from it, and the
    // sampling state, the image and its length must be in place before decode_tokens works on
    // them. A continuity name left empty is for callers that want no files.
    explicit TokenContext(const Bytes& image, const std::string& continuity = {}) {
        ctx.clock = &clock;
        ctx.datapath = lib610::datapath_hooks();
        ctx.create.continuity_name = continuity;
        ctx.create.serial_number[0] = 0x01020304;
        ctx.tick_time = lib610::now_days(ctx);
        ctx.sampling = lib610::create_sampling_state(ctx);
        ctx.state = lib610::TStationState::tokens_read;
        ctx.token_buffer = image;
        ctx.cmd.token_length = int(image.size());
        lib610::decode_tokens(ctx);
    }
};

void lib610_dss() {
    const Bytes image = simulator_token_image();
    // Used when the image yields no data queue. Otherwise the first queue's names replace them, so
    // that the reports ask for a stream the target really has after decoding the same image. They
    // are copied as exactly 2 and 3 characters, spaces included, before the queues are removed.
    std::string location = "  ", channel = "HHZ";
    {
        TokenContext t(image);
        if (!t.ctx.sampling->data_queues.empty()) {
            location.assign(t.ctx.sampling->data_queues[0]->location, 2);
            channel.assign(t.ctx.sampling->data_queues[0]->channel, 3);
        }
        lib610::remove_lcqs(t.ctx);
    }
    // The client's number, then the packet as a chunk. In these seeds clients are numbered 0 to 2,
    // and a step that isn't a datagram starts with a byte of 0xF0 or above in the same place,
    // which is how the two can be told apart.
    auto datagram = [](uint8_t client, uint8_t command, const Bytes& body, uint16_t seq) {
        Bytes b{client};
        append(b, chunk(packet(command, body, seq, 0)));
        return b;
    };
    // Password and name are stored as a length and characters at fixed places, 0 and 8. A password
    // may have at most 7 characters, as an eighth would be overwritten by the name's length.
    auto registration = [](const std::string& password, const std::string& name) {
        Bytes b(8 + 250, 0);
        b[0] = uint8_t(password.size());
        std::copy(password.begin(), password.end(), b.begin() + 1);
        b[8] = uint8_t(name.size());
        std::copy(name.begin(), name.end(), b.begin() + 9);
        return b;
    };
    // Builds one report request whose length depends on its type. The common part is 14 bytes;
    // types 1, 4, 5, 7 and 8 add the stream's 2 and 3 characters and one more byte. Type 1
    // therefore has 20 bytes, type 4 with its three further bytes 23, and type 7 with a 32-bit
    // value 24. Types 2, 3 and 6 stop at 14.
    auto report = [&](uint16_t id, uint8_t type, uint32_t interval) {
        Bytes b;
        put16(b, id);
        put16(b, id);
        put32(b, interval);
        b.push_back(type);
        b.push_back(2);
        const std::string station = "SIM0";
        b.insert(b.end(), station.begin(), station.end());
        if (type == 1 || type == 4 || type == 5 || type == 7 || type == 8) {
            b.insert(b.end(), location.begin(), location.end());
            b.insert(b.end(), channel.begin(), channel.end());
            b.push_back(type == 7 ? 2 : 1);
        }
        if (type == 4) {
            b.push_back(2);
            b.push_back('T');
            b.push_back('H');
        }
        if (type == 7 || type == 8) put32(b, 3);
        return b;
    };
    Bytes all = chunk(image);
    all.push_back(0); // no bandwidth limit
    uint16_t seq = 1;
    // Both clients register before they ask for anything. One sequence counter serves the two of
    // them, so each client sees rising numbers with gaps. Even report types go to client 0 and odd
    // ones to client 1.
    append(all, datagram(0, 243, registration("LOW", "fuzz client"), seq++));
    append(all, datagram(1, 243, registration("TOP", "second"), seq++));
    for (uint8_t type = 1; type <= 8; ++type)
        append(all, datagram(type % 2, 240, report(type, type, 1), seq++));
    // A second's worth of samples: the count of 10, then ten 16-bit values, closed by F8. Second 1
    // has 1000, 1077 and so on up to 1693, so the values differ from one second to the next and
    // the reports have something to follow.
    for (int second = 0; second < 4; ++second) {
        all.push_back(0xF0);
        all.push_back(0);
        all.push_back(10);
        for (int i = 0; i < 10; ++i)
            put16(all, uint16_t(second * 1000 + i * 77));
        all.push_back(0xF8);
    }
    append(all, datagram(0, 244, {}, seq++));
    Bytes del;
    put16(del, 2);
    put16(del, 1);
    put16(del, 3);
    append(all, datagram(1, 241, del, seq++));
    append(all, datagram(0, 242, {}, seq++));
    all.push_back(0xFF);
    append(all, datagram(0, 245, {}, seq++));
    seed("lib610_dss", "session", all);

    // A single client with six reports under a tight limit. The sequence numbers are given
    // directly, 1 for the registration and 2 to 7 for the reports, as no other datagram comes
    // between them.
    Bytes bandwidth = chunk(image);
    bandwidth.push_back(1); // 40 bytes a second: reports dropped
    append(bandwidth, datagram(2, 243, registration("MID", "slow"), 1));
    for (uint8_t type = 1; type <= 6; ++type)
        append(bandwidth, datagram(2, 240, report(type, type, 1), uint16_t(1 + type)));
    bandwidth.push_back(0xFB);
    seed("lib610_dss", "bandwidth", bandwidth);
}

void lib610_continuity() {
    const Bytes image = simulator_token_image();
    const fs::path dir = fs::temp_directory_path() / "v610-seeds-continuity";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A prefix and not a file: the station appends a letter to it, and the two files read back
    // below are this path with t and with q added.
    const std::string name = (dir / "station").string();
    {
        TokenContext t(image, name);
        // Lets the station's own code write the files, so the seed follows the format if that
        // changes. The block ends before the files are read, when both writers have run and the
        // context is gone.
        t.ctx.state = lib610::TStationState::running;
        lib610::remove_lcqs(t.ctx);
        lib610::write_pending_continuity(t.ctx);
        lib610::write_thread_continuity(t.ctx);
    }
    auto read = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    };
    const Bytes thread = read(name + "t"), queues = read(name + "q");
    Bytes b = chunk(image);
    append(b, chunk(thread));
    // The thread part has a length in front, while the queue part runs to the end of the input.
    // With no files, the input stops right after an empty chunk, so both parts read as empty.
    append(b, queues);
    seed("lib610_continuity", "written_by_the_station", b);
    Bytes no_files = chunk(image);
    append(no_files, chunk({}));
    seed("lib610_continuity", "no_files", no_files);
    fs::remove_all(dir);
}

// A station's packet journal: a record of 100 samples a second, the stored
// end 30 samples into it, and the journal of three data packets, whole,
// with a torn tail, and with a damaged check word.
void lib610_journal() {
    std::vector<int32_t> samples(200);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int32_t(1000 * std::sin(double(i) / 7.0));
    int taken = 0;
    const Bytes record = make_data_record(samples, 0, 850000000, 100, 90, taken);

    const fs::path dir = fs::temp_directory_path() / "v610-seeds-journal";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "station.jn").string();
    {
        // The block closes the journal before its file is read below; otherwise the last packets
        // might still be missing from it. The path is in a directory emptied beforehand, so the
        // journal starts without older entries.
        lib610::TPacketJournal j(path);
        j.open();
        for (uint16_t seq = 7; seq < 10; ++seq) {
            Bytes packet(12 + 20, 0);
            put_be32(packet.data() + 12, seq);
            stamp_packet(packet.data(), 0, 20, seq);
            j.append(packet.data(), packet.size());
        }
    }
    std::ifstream f(path, std::ios::binary);
    const Bytes file(std::istreambuf_iterator<char>(f), {});
    fs::remove_all(dir);
    Bytes head = chunk(record);
    head.push_back(0);
    head.push_back(30);
    Bytes whole = head;
    append(whole, file);
    seed("lib610_journal", "three_packets", whole);
    Bytes torn = head;
    // Ten bytes are less than one packet's 32, so the first two entries stay whole and just the
    // third is torn, as after a stop in the middle of a write. The damaged seed keeps its full
    // length and differs in the last byte alone.
    append(torn, Bytes(file.begin(), file.end() - 10));
    seed("lib610_journal", "torn_tail", torn);
    Bytes damaged = whole;
    damaged.back() ^= 0x55;
    seed("lib610_journal", "damaged_check_word", damaged);
}

// Replies of the simulated configuration server: flags (details, interface,
// data port), the split position, the reply.
void configserver_reply(const fs::path& tests_dir) {
    const auto stations =
        csrvsim::load_fixture((tests_dir / "configserver" / "fixtures" / "stations.txt").string());
    // Asks the simulated server for the reply and puts the flags and the split position in front.
    // A new server is made for each seed, so no request affects the reply to the next. The splits
    // differ (200, 90, 40 and 333) so that the break between two reads falls at various points of
    // the reply.
    auto reply_seed = [&](const std::string& name, uint8_t flags, uint16_t split,
                          const csrvsim::Options& opt, const std::string& request) {
        const std::string reply = csrvsim::Server(stations, opt).reply_for(request);
        Bytes b{flags};
        put16(b, split);
        b.insert(b.end(), reply.begin(), reply.end());
        seed("configserver_reply", name, b);
    };
    const std::string list = "GET /overview/list/all HTTP/1.0\r\n\r\n";
    csrvsim::Options plain, lf, refused, long_texts;
    lf.lf_header = true;
    refused.always_401 = true;
    refused.stations_with_401 = true;
    long_texts.long_texts = true;
    reply_seed("list", 0x14, 200, plain, list);
    reply_seed("list_lf_header", 0x0C, 90, lf, list);
    reply_seed("refused_with_stations", 0x00, 40, refused, list);
    reply_seed("details_long_texts", 0x15, 333, long_texts,
               "GET /config/get/station/ABCDE HTTP/1.0\r\n\r\n");
}

// Configuration records as the client library packs them, one chunk each.
void token_records() {
    namespace tt = tokentest;
    // The first byte is passed on to the target and each record then gets a 16-bit length, the
    // same form as chunk() makes. A write can consist of several records, and their order here is
    // the order in which the target receives them.
    auto input = [](uint8_t pick, const std::vector<Bytes>& records) {
        Bytes b{pick};
        for (const Bytes& r : records) {
            put16(b, uint16_t(r.size()));
            append(b, r);
        }
        return b;
    };
    const Bytes image = tt::channel_image(0xC0, 3);
    const Bytes gl = tt::global_programming(tt::gain_map({2, 0, 1, 3, 2, 2}));
    seed("token_records", "config_write", input(1, tt::config_write(0, gl, image)));
    seed("token_records", "device_down", input(0x19, tt::config_write(3600, gl, image)));
    seed("token_records", "port2_library_image",
         input(2, tt::config_write(0, {}, sample_image().b, 2)));
    Bytes too_long = image;
    too_long.resize(7885, 0);
    seed("token_records", "too_long", input(1, tt::config_write(0, {}, too_long)));
}

// Opaque blockettes: camera streams from the tests' own camera (a small
// picture at each grey shift, and two pictures one after the other with a
// broken sequence), which the hex lines read as any opaque stream.
void opaque() {
    auto stream = [](const std::vector<camera_test::Fragment>& f) {
        Bytes all;
        for (const Bytes& r : camera_test::records_of(f))
            all.insert(all.end(), r.begin(), r.end());
        return all;
    };
    for (int shift = 0; shift < 4; ++shift) {
        camera_test::Picture p;
        p.size_code = 7;
        p.shift = shift;
        // Values are cut to the bits that remain after the shift, at most 255, 127, 63 and 31 for
        // shifts 0 to 3, because a picture with a shift can't hold larger ones. The sum gives each
        // of the 72 rows of 96 a different start.
        for (int i = 0; i < 96 * 72; ++i)
            p.values.push_back(uint8_t((i * 7 + (i / 96) * 31) & (0xFF >> shift)));
        seed("opaque", "picture_shift" + std::to_string(shift),
             stream(camera_test::fragments_of(p, 100, 60 + 40 * shift)));
    }
    camera_test::Picture p;
    p.size_code = 7;
    for (int i = 0; i < 96 * 72; ++i)
        p.values.push_back(uint8_t(i % 251));
    std::vector<camera_test::Fragment> f = camera_test::fragments_of(p, 10);
    // Breaks the numbering inside the first picture, which needs at least four fragments for this
    // to be valid. The second picture follows undamaged, so the reader also has to find its way
    // back after the error.
    f[3].number = 99;
    const std::vector<camera_test::Fragment> g = camera_test::fragments_of(p, 500);
    f.insert(f.end(), g.begin(), g.end());
    seed("opaque", "sequence_error", stream(f));
    // Day folder names of 21 November 2024: an hour file, then hours and
    // months that no base-36 digit of a day names.
    Bytes names;
    for (const char* n : {"CBLA000_.LOG", "CBLZ00__.CAM", "CDLA00__.CAM", "CBLO0000.CNP"}) {
        Bytes r(512, 0);
        std::copy(n, n + 12, r.begin());
        // The year is split into two bytes, 7 and 232 for 2024, followed by month and day. The
        // name in front takes exactly 12 bytes and has no terminator, so the date starts right
        // behind it at offset 12.
        r[12] = 2024 >> 8, r[13] = 2024 & 0xFF, r[14] = 11, r[15] = 21;
        names.insert(names.end(), r.begin(), r.end());
    }
    seed("opaque", "hour_names", names);
}

void quickview() {
    for (const auto& [name, bytes] : quickview_seeds::seeds())
        seed("quickview", name, bytes);
}

// Runs every builder once. They share nothing but the root directory and make their own generators
// and counters, so their order is free. A new builder must be added to this list, or its seeds are
// never written. A wrong number of arguments ends the run with status 2 before anything is
// written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    // The directory of the test sources, fixed when the program is built. Only the golden index
    // and the configuration server's stations are read from it; the other seeds are built in
    // memory or in temporary directories.
    const fs::path tests_dir = fs::path(V610_TESTS_DIR);
    vnppacket();
    lib610_replies();
    lib610_tokens();
    lib610_data();
    lib610_poc();
    lib610_dss();
    lib610_continuity();
    lib610_journal();
    tunnel_and_slip();
    printable();
    brannox_receive();
    brannox_status();
    device_editors();
    station_editors();
    mseed();
    log_lines();
    steim();
    indexfile(tests_dir);
    inifile();
    spectra();
    station_admin();
    configserver_reply(tests_dir);
    device_replies();
    token_records();
    opaque();
    quickview();
    return 0;
}

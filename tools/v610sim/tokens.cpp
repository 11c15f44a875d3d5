/*
 * Builds the token image a data port starts with and reassembles images that a client writes in
 * segments. Channel masks and rate codes become a stream list, and that list's order fixes the
 * logical channel numbers in the image. Segment writes keep their progress in the caller's
 * TokenWrite, so the segments of one image must go through the same object, in order from segment
 * 1.
 */
#include "tools/v610sim/tokens.h"

#include "tools/v610sim/steim2enc.h"

namespace v610sim {

std::vector<StreamDef> streams_of(const Bytes& dp, const Bytes& codes) {
    std::vector<StreamDef> v;
    for (int ch = 0; ch < 6; ++ch) {
        uint16_t mask = rd16(&dp[size_t(20 + 2 * ch)]);
        for (int b = 0; b < 8; ++b) {
            if (!(mask & (1u << b))) continue;
            // Codes are stored in reverse bit order: mask bit 7 uses codes[0], bit 0 uses
            // codes[7].
            int rate = rate_of_code(codes[size_t(7 - b)]);
            if (rate > 0) v.push_back({ch, b, rate});
        }
    }
    return v;
}

// Channel 4 at rate 200 gives "HNN": band H, N because the channel is above 2, and component 4 % 3
// = 1.
std::string channel_name(const StreamDef& s) {
    char band = s.rate >= 1000  ? 'F'
                : s.rate >= 250 ? 'C'
                : s.rate >= 80  ? 'H'
                : s.rate >= 10  ? 'B'
                : s.rate > 1    ? 'M'
                                : 'L';
    std::string n;
    n += band;
    n += s.channel < 3 ? 'H' : 'N';
    n += "ZNE"[s.channel % 3];
    return n;
}

Bytes default_token_image(const std::vector<StreamDef>& streams, const std::string& station,
                          uint16_t netserv_port, uint16_t web_port) {
    Bytes b;
    // Pads with blanks or cuts to exactly n bytes, so the fields after it keep their offsets.
    auto text = [&](const std::string& t, size_t n) {
        for (size_t i = 0; i < n; ++i)
            b.push_back(i < t.size() ? uint8_t(t[i]) : ' ');
    };
    b.push_back(1); // version 0
    b.push_back(0);
    b.push_back(2); // network, station
    text("XX", 2);
    text(station, 5);
    b.push_back(3); // net server port (0: off)
    put16(b, netserv_port);
    b.push_back(4); // data subscription server block
    b.insert(b.end(), 40, 0);
    b.push_back(5); // web server port (0: off)
    put16(b, web_port);
    b.push_back(9); // data server port: off
    put16(b, 0);
    // Clock processing: zone offset 0, loss minutes 10, qualities 100, 90, 80,
    // 80, spare, 60, 10, 0, clock filter 20.
    const uint8_t clock[] = {6, 0, 0, 0, 0, 0, 10, 100, 90, 80, 80, 0, 60, 10, 0, 0, 20};
    b.insert(b.end(), clock, clock + sizeof clock);
    b.push_back(7); // message log and timing log
    text("  LOG", 5);
    text("  ACE", 5);
    b.push_back(8); // configuration stream
    text("  OCF", 5);
    b.push_back(3);
    put16(b, 0);
    uint8_t lcq = 0;
    for (const StreamDef& s : streams) {
        b.push_back(128);
        // 1 + 2 + 3 + 1 + 1 + 1 + 4 + 2 = 15; a field added below must change this count.
        b.push_back(15); // counts itself and the 14-byte fixed part
        text(s.freq_bit == 7 && s.rate >= 1000 ? "10" : "00", 2);
        text(channel_name(s), 3);
        b.push_back(lcq++);
        b.push_back(uint8_t(0xE0 | s.channel));
        b.push_back(uint8_t(s.freq_bit));
        put32(b, 0x40000000u);
        put16(b, uint16_t(int16_t(s.rate)));
    }
    // Pads the image to an even length.
    if (b.size() % 2) b.push_back(0);
    return b;
}

SegmentOutcome take_token_segment(TokenWrite& w, const Bytes& body, Bytes& committed,
                                  std::string& why) {
    // Clears the whole write, including the last body, so the client must start again at segment
    // 1.
    auto refuse = [&](const std::string& text) {
        why = text;
        w = TokenWrite{};
        return SegmentOutcome::Refused;
    };
    // Must come first: the subtraction below would wrap on a shorter body.
    if (body.size() < 12) return refuse("segment head short");
    const size_t n = body.size() - 12;
    // The count also covers the segment and total words, so a full segment carries 442.
    if (rd16(&body[4]) != n + 4) return refuse("count disagrees with the packet length");
    if (n > kTokenSegment) return refuse("more than 438 bytes");
    // Tested before the order check, which would refuse a repeat because next has already moved
    // on.
    if (!w.last.empty() && body == w.last) return SegmentOutcome::Resent;
    const uint32_t address = rd32(&body[0]);
    const int segment = rd16(&body[8]);
    const int total = rd16(&body[10]);
    if (segment < 1 || total < 1 || segment > total || total > int(kTokenMax / kTokenSegment))
        return refuse("segment " + std::to_string(segment) + " of " + std::to_string(total));
    // Segment 3 must name address 2 * 448 = 896, though its bytes start at image offset 876.
    if (address != uint32_t(segment - 1) * kTokenStride)
        return refuse("address not at the segment");
    if (n == 0 || (segment < total && n != kTokenSegment)) return refuse("segment length");
    // Segment 1 restarts the write at any time, dropping a partial image.
    if (segment == 1) w = TokenWrite{Bytes{}, 1, total, Bytes{}};
    if (segment != w.next || total != w.total) return refuse("out of order");
    w.image.insert(w.image.end(), body.begin() + 12, body.end());
    ++w.next;
    w.last = body;
    if (segment < total) return SegmentOutcome::Taken;
    committed = std::move(w.image);
    // last survives the commit, so a repeated final segment returns Resent and does not commit
    // twice.
    w.image.clear();
    w.next = 1;
    w.total = 0;
    return SegmentOutcome::Committed;
}

} // namespace v610sim

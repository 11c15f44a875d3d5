/*
 * Turns UDP payloads into IPv4 datagrams and SLIP line bytes, and back. Outgoing data passes
 * build_udp_datagram and then slip_encode; incoming bytes pass SlipDecoder::feed, whose frames go
 * to parse_udp_datagram. Both ways share inet_checksum: the builder stores its result, and the
 * parser expects 0 from a sum that includes the stored value.
 */
#include "tools/v610sim/slipip.h"

namespace v610sim {

uint16_t inet_checksum(const uint8_t* pseudo, size_t pseudo_len, const uint8_t* data, size_t n) {
    uint32_t sum = 0;
    auto add = [&](const uint8_t* p, size_t len) {
        // Bytes pair up big-endian, and an odd last byte is the high half of a word: 01 02 03 sums
        // 0x0102 + 0x0300. A pseudo-header therefore needs an even length.
        for (size_t i = 0; i + 1 < len; i += 2)
            sum += uint32_t(p[i] << 8 | p[i + 1]);
        if (len % 2) sum += uint32_t(p[len - 1] << 8);
    };
    if (pseudo) add(pseudo, pseudo_len);
    add(data, n);
    sum = (sum >> 16) + (sum & 0xFFFF);
    // The first fold can carry again: 0x1FFFF becomes 0x10000, and this step brings that carry
    // back as 1.
    sum += sum >> 16;
    return uint16_t(~sum);
}

Bytes slip_encode(const Bytes& d) {
    Bytes out;
    out.reserve(d.size() + 8);
    out.push_back(kSlipEnd);
    for (uint8_t b : d) {
        if (b == kSlipEnd) {
            out.push_back(kSlipEsc);
            out.push_back(kSlipEscEnd);
        } else if (b == kSlipEsc) {
            out.push_back(kSlipEsc);
            out.push_back(kSlipEscEsc);
        } else
            out.push_back(b);
    }
    out.push_back(kSlipEnd);
    return out;
}

// The state outlives the call, so a frame or an escape pair may be split between two reads.
void SlipDecoder::feed(const uint8_t* p, size_t n, std::vector<Bytes>& out) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (b == kSlipEnd) {
            if (!skip_ && !buf_.empty()) out.push_back(buf_);
            buf_.clear();
            esc_ = false;
            skip_ = false;
            continue;
        }
        if (skip_) continue;
        if (esc_) {
            esc_ = false;
            b = b == kSlipEscEnd ? kSlipEnd : b == kSlipEscEsc ? kSlipEsc : b;
        } else if (b == kSlipEsc) {
            esc_ = true;
            continue;
        }
        // Byte 576 drops the frame, and skip_ ignores the rest up to the next END; otherwise the
        // tail would come out as a frame of its own.
        if (buf_.size() >= kMaxSlipFrame) {
            ++oversized;
            buf_.clear();
            skip_ = true;
            continue;
        }
        buf_.push_back(b);
    }
}

Bytes build_udp_datagram(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint16_t ident,
                         const uint8_t* payload, size_t n) {
    Bytes d(28 + n, 0);
    d[0] = 0x45;
    wr16(&d[2], uint16_t(d.size()));
    wr16(&d[4], ident);
    wr16(&d[6], 0x4000);
    d[8] = 255;
    d[9] = 17;
    wr32(&d[12], src);
    wr32(&d[16], dst);
    // Bytes 10 and 11 must still be 0 here, and the other header fields already set.
    wr16(&d[10], inet_checksum(nullptr, 0, d.data(), 20));
    wr16(&d[20], sport);
    wr16(&d[22], dport);
    wr16(&d[24], uint16_t(8 + n));
    for (size_t i = 0; i < n; ++i)
        d[28 + i] = payload[i];
    uint8_t pseudo[12];
    wr32(pseudo, src);
    wr32(pseudo + 4, dst);
    pseudo[8] = 0;
    pseudo[9] = 17;
    wr16(pseudo + 10, uint16_t(8 + n));
    uint16_t c = inet_checksum(pseudo, 12, d.data() + 20, 8 + n);
    // parse_udp_datagram takes a stored 0 as "no checksum" and skips the test.
    wr16(&d[26], c == 0 ? 0xFFFF : c);
    return d;
}

std::string parse_udp_datagram(const Bytes& f, UdpDatagram& out) {
    if (f.size() < 28) return "frame shorter than IPv4 and UDP headers";
    if (f[0] != 0x45) return "not an IPv4 header of 20 bytes";
    if (rd16(&f[2]) != f.size()) return "IPv4 total length differs from the frame size";
    if (inet_checksum(nullptr, 0, f.data(), 20) != 0) return "IPv4 header checksum";
    if (f[9] != 17) return "not UDP";
    size_t ulen = rd16(&f[24]);
    if (ulen < 8 || ulen != f.size() - 20) return "UDP length";
    // Set before the UDP checksum test, so out may be partly filled when an error is returned.
    out.src = rd32(&f[12]);
    out.dst = rd32(&f[16]);
    if (rd16(&f[26]) != 0) {
        uint8_t pseudo[12];
        wr32(pseudo, out.src);
        wr32(pseudo + 4, out.dst);
        pseudo[8] = 0;
        pseudo[9] = 17;
        wr16(pseudo + 10, uint16_t(ulen));
        if (inet_checksum(pseudo, 12, f.data() + 20, ulen) != 0) return "UDP checksum";
    }
    out.sport = rd16(&f[20]);
    out.dport = rd16(&f[22]);
    out.payload.assign(f.begin() + 28, f.end());
    return "";
}

} // namespace v610sim

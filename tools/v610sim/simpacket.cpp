/*
 * Builds, stamps and checks the simulator's packets, and turns bytes into hexadecimal text and
 * back. The CRC takes one byte at a time through a table filled once at program start. The first
 * four bytes stay out of the sum because the CRC itself stands there. make_packet leaves the
 * stamping to restamp, so code that alters a finished packet must call restamp again, or
 * check_packet answers BadCrc.
 */
#include "tools/v610sim/simpacket.h"

#include <array>

namespace v610sim {

namespace {
// Entry i is the register after byte i has passed through eight steps from zero. For i = 1 the set
// bit reaches the top at the last step, so entry 1 is the polynomial itself, 0x56070368.
std::array<uint32_t, 256> build_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = 0;
        uint32_t b = i << 24;
        for (int k = 0; k < 8; ++k) {
            c = ((c ^ b) & 0x80000000u) ? (c << 1) ^ 0x56070368u : c << 1;
            b <<= 1;
        }
        t[i] = c;
    }
    return t;
}
const std::array<uint32_t, 256> kTable = build_table();
} // namespace

uint32_t crc_table_entry(int i) {
    return kTable[size_t(i) & 0xFF];
}

uint32_t packet_crc(const uint8_t* data, size_t n, uint32_t crc) {
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ kTable[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

Bytes make_packet(uint8_t code, uint16_t sequence, uint16_t acknowledge, const uint8_t* body,
                  size_t n) {
    Bytes p(kHeaderSize + n);
    p[4] = code;
    p[5] = kVersion;
    wr16(&p[6], uint16_t(n));
    wr16(&p[8], sequence);
    wr16(&p[10], acknowledge);
    for (size_t i = 0; i < n; ++i)
        p[kHeaderSize + i] = body[i];
    restamp(p);
    return p;
}

void restamp(Bytes& packet) {
    if (packet.size() < kHeaderSize) return;
    wr32(packet.data(), packet_crc(packet.data() + 4, packet.size() - 4));
}

PacketCheck check_packet(const uint8_t* p, size_t n) {
    if (n < kHeaderSize) return PacketCheck::TooShort;
    size_t len = rd16(p + 6);
    // The length is settled before the CRC, so a cut or padded packet reports BadLength whatever
    // its CRC.
    if (len > kMaxData || len != n - kHeaderSize) return PacketCheck::BadLength;
    if (packet_crc(p + 4, n - 4) != rd32(p)) return PacketCheck::BadCrc;
    return PacketCheck::Ok;
}

std::string hex_bytes(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::string hex8(const uint8_t* p) {
    return hex_bytes(p, 8);
}

// Separators go before pairing, so "1:2 34" reads as 12 34. After a false return for a bad digit,
// out holds the bytes before it.
bool parse_hex_bytes(const std::string& text, Bytes& out) {
    out.clear();
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string t;
    for (char c : text)
        if (c != ' ' && c != ':' && c != '-') t.push_back(c);
    if (t.size() % 2) return false;
    for (size_t i = 0; i < t.size(); i += 2) {
        int a = val(t[i]), b = val(t[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(uint8_t(a << 4 | b));
    }
    return true;
}

} // namespace v610sim

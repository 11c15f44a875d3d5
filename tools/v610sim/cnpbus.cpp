/*
 * Answers one CNP message: checks its framing and sums, finds the addressed device in the cnpdev
 * record and lets the aux A/D board or the power unit act on it. The tests run in the order length
 * and marker, sums, address, type, and each later step indexes the message on the strength of the
 * earlier ones. Device memory is a persona record that a write changes in place. The answer is
 * either a framed message with sums of its own or a bare two-byte refusal, and every path fills in
 * the event text.
 */
#include "tools/v610sim/cnpbus.h"

#include <algorithm>

namespace v610sim {

namespace {
constexpr uint8_t kMarker = 251;
constexpr uint8_t kAuxAdType = 32, kSmuType = 13;
// The power unit's messages: identity, block A (load thresholds) and block
// B (battery and charging), each block read or written whole.
constexpr uint8_t kSmuIdentify = 6, kSmuIdentity = 7;
constexpr uint8_t kSmuWriteA = 8, kSmuBlockA = 9, kSmuReadA = 10;
constexpr uint8_t kSmuWriteB = 11, kSmuBlockB = 12, kSmuReadB = 13;
constexpr size_t kSmuBlock = 16, kSmuTag = 32, kSmuVersion = 34;
constexpr uint8_t kReadConfig = 13, kWriteConfig = 15;
constexpr size_t kConfigSize = 18;
constexpr size_t kDeviceEntry = 20;
enum : uint8_t { kNoDevice = 1, kBadMessage = 2, kUnknownType = 3 };

// The bus's sums: A adds each byte, B adds A; a carry out of 8 bits comes
// back in as +1.
void sums(const Bytes& b, size_t n, uint8_t& a, uint8_t& s) {
    unsigned x = 0, y = 0;
    for (size_t i = 0; i < n; ++i) {
        x += b[i];
        // Adding 1 and masking amounts to subtracting 255: 200 + 100 = 300 becomes 45.
        if (x > 255) x = (x + 1) & 0xFF;
        y += x;
        if (y > 255) y = (y + 1) & 0xFF;
    }
    a = uint8_t(x);
    s = uint8_t(y);
}

Bytes refusal(uint8_t code) {
    // Not framed: the second byte is 0 where a framed answer has the marker, which tells the two
    // apart.
    return Bytes{code, 0};
}

Bytes message(uint8_t port, uint8_t type, const Bytes& data) {
    Bytes b(4 + data.size() + 2, 0);
    // The first byte is the index of the last byte before the sums. With 18 data bytes it is 21,
    // the sums sit at 22 and 23, and the whole message is 24 bytes.
    b[0] = uint8_t(3 + data.size());
    b[1] = kMarker;
    b[2] = port;
    b[3] = type;
    std::copy(data.begin(), data.end(), b.begin() + 4);
    sums(b, b.size() - 2, b[b.size() - 2], b[b.size() - 1]);
    return b;
}

// The power unit: an identity or block read carries no data; a block write
// carries the whole block and is answered as a read of that block.
Bytes smu_exchange(const Bytes& m, uint8_t port, const std::string& to, Bytes& smu,
                   std::string& event) {
    const size_t last = m[0];
    const uint8_t kind = m[3];
    const bool write = kind == kSmuWriteA || kind == kSmuWriteB;
    const bool read = kind == kSmuIdentify || kind == kSmuReadA || kind == kSmuReadB;
    if (!write && !read) {
        event = to + ": type " + std::to_string(kind) + " unknown";
        return refusal(kUnknownType);
    }
    // The caller has already turned away a message without a type byte, so last is at least 3 here
    // and last - 3 cannot wrap. A write must give 19, a read 3.
    if (last != (write ? 3 + kSmuBlock : 3)) {
        event = to + ": SMU message " + std::to_string(kind) + " of " + std::to_string(last - 3) +
                " data bytes refused";
        return refusal(kBadMessage);
    }
    if (kind == kSmuIdentify) {
        // Data bytes 4-7 unused, the tag at buffer offsets 8-9, the version at 10.
        Bytes id(8, 0);
        // Data byte 4 goes out at buffer offset 8, after the four header bytes. The smu record
        // must hold at least 35 bytes for these reads.
        id[4] = smu[kSmuTag];
        id[5] = smu[kSmuTag + 1];
        id[6] = smu[kSmuVersion];
        event = to + ": SMU identity";
        return message(port, kSmuIdentity, id);
    }
    const bool a = kind == kSmuReadA || kind == kSmuWriteA;
    // Points into the device's own memory, A at bytes 0-15 and B at 16-31, so the copy below
    // stores the block and the reply then reads back what was stored.
    const auto block = smu.begin() + (a ? 0 : long(kSmuBlock));
    if (write) std::copy(m.begin() + 4, m.begin() + 4 + long(kSmuBlock), block);
    event = to + ": SMU block " + (a ? "A " : "B ") + (write ? "stored" : "read");
    return message(port, a ? kSmuBlockA : kSmuBlockB, Bytes(block, block + long(kSmuBlock)));
}

// The type of the device at `port` in the device list, or -1.
int device_type(const Bytes& devices, uint8_t port) {
    // The first entry with a matching address wins, and an incomplete entry at the end is not
    // looked at.
    for (size_t o = 0; o + kDeviceEntry <= devices.size(); o += kDeviceEntry)
        if (rd16(&devices[o]) == port) return rd16(&devices[o + 2]);
    return -1;
}
} // namespace

Bytes cnp_exchange(const Bytes& m, Persona& persona, std::string& event) {
    std::string head = "cnp message ";
    for (uint8_t v : m) {
        static const char kHex[] = "0123456789ABCDEF";
        head += kHex[v >> 4];
        head += kHex[v & 15];
    }
    // The size is tested first so that m[0] and m[1] exist. A first byte of 3 needs at least 6
    // bytes, sums included; extra bytes after the sums are accepted and ignored.
    if (m.size() < 2 || m[0] < 2 || m[0] > 33 || m.size() < size_t(m[0]) + 3 || m[1] != kMarker) {
        event = head + " refused: bad length or marker";
        return refusal(kBadMessage);
    }
    const size_t last = m[0];
    uint8_t a = 0, s = 0;
    sums(m, last + 1, a, s);
    if (m[last + 1] != a || m[last + 2] != s) {
        event = head + " refused: bad sums";
        return refusal(kBadMessage);
    }
    const uint8_t port = m[2];
    const int type = device_type(persona.ram("cnpdev"), port);
    const std::string to = head + " to " + std::to_string(port);
    if (type < 0) {
        event = to + ": no device";
        return refusal(kNoDevice);
    }
    // With last at 2 there is no type byte and m[3] is the first sum, so this must come before
    // m[3] is read as a type.
    if (last == 2 || (type != kAuxAdType && type != kSmuType)) {
        event = to + ": " + (last == 2 ? "empty" : "not understood");
        return refusal(kUnknownType);
    }
    if (type == kSmuType) return smu_exchange(m, port, to, persona.ram("smu"), event);
    Bytes& config = persona.ram("auxad");
    const uint8_t kind = m[3];
    if (kind == kReadConfig) {
        if (last != 3) {
            event = to + ": read with data refused";
            return refusal(kBadMessage);
        }
        event = to + ": aux A/D configuration read";
        return message(port, kReadConfig, config);
    }
    if (kind == kWriteConfig) {
        if (last != 3 + kConfigSize) {
            event = to + ": write of " + std::to_string(last - 3) + " bytes refused";
            return refusal(kBadMessage);
        }
        // The length test above keeps the stored record at exactly 18 bytes.
        config.assign(m.begin() + 4, m.begin() + 4 + long(kConfigSize));
        event = to + ": aux A/D configuration stored";
        return message(port, kWriteConfig, {});
    }
    event = to + ": type " + std::to_string(kind) + " unknown";
    return refusal(kUnknownType);
}

} // namespace v610sim

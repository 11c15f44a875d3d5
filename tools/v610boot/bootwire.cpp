/*
 * Builds packets and SLIP frames for the line and takes them apart again. Outgoing fields pass
 * through make_packet and then slip_frame; incoming bytes pass through SlipDecoder::feed, whose
 * sink gets whole unescaped frames that parse_packet can check. Both packet directions use
 * boot_crc over the bytes from offset 4 on. Only the decoder keeps state between calls; the other
 * functions depend on their arguments alone.
 */
#include "tools/v610boot/bootwire.h"

namespace v610boot {

// Each byte enters at the top of the register. A lone 0x01 becomes 0x01000000, seven shifts bring
// it to 0x80000000, and the eighth shifts that bit out and leaves the polynomial itself,
// 0x56070368. With a count of 0 the pointer is not read and the result is 0.
uint32_t boot_crc(const uint8_t* bytes, size_t count) {
    constexpr uint32_t kPoly = 0x56070368u;
    uint32_t r = 0;
    for (size_t i = 0; i < count; ++i) {
        r ^= uint32_t(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
    }
    return r;
}

std::vector<uint8_t> make_packet(uint8_t command, uint16_t sequence, uint16_t acknowledge,
                                 const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p(kHeader + data.size());
    p[4] = command;
    p[5] = kVersion;
    set16(&p[6], uint16_t(data.size()));
    set16(&p[8], sequence);
    set16(&p[10], acknowledge);
    for (size_t i = 0; i < data.size(); ++i)
        p[kHeader + i] = data[i];
    // The CRC goes in last because it covers the header fields and the data written above.
    set32(&p[0], boot_crc(&p[4], p.size() - 4));
    return p;
}

// The order of the checks matters: the size must cover the header before its fields are read, and
// the length must match before the CRC runs over the rest. On failure `out` keeps its old
// contents.
bool parse_packet(const uint8_t* bytes, size_t size, Packet& out, std::string& error) {
    if (size < kHeader) {
        error = "short frame of " + std::to_string(size) + " bytes";
        return false;
    }
    uint16_t length = get16(bytes + 6);
    if (size != kHeader + length) {
        error = "frame of " + std::to_string(size) + " bytes with length " + std::to_string(length);
        return false;
    }
    if (bytes[5] != kVersion) {
        error = "version " + std::to_string(bytes[5]);
        return false;
    }
    if (boot_crc(bytes + 4, size - 4) != get32(bytes)) {
        error = "crc";
        return false;
    }
    out.command = bytes[4];
    out.sequence = get16(bytes + 8);
    out.acknowledge = get16(bytes + 10);
    out.data.assign(bytes + kHeader, bytes + size);
    return true;
}

std::vector<uint8_t> slip_frame(const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> out;
    out.reserve(packet.size() + 8);
    out.push_back(kEnd);
    for (uint8_t b : packet) {
        if (b == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (b == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kEnd);
    return out;
}

void SlipDecoder::feed(const uint8_t* bytes, size_t count, const Sink& sink) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        if (b == kEnd) {
            if (!broken_.empty())
                sink({}, broken_);
            else if (!frame_.empty())
                sink(frame_, "");
            frame_.clear();
            escape_ = false;
            broken_.clear();
            continue;
        }
        // A non-empty broken_ doubles as the "skip to the next END" state, so each broken frame is
        // reported once, at its END.
        if (!broken_.empty()) continue;
        if (escape_) {
            escape_ = false;
            if (b == kEscEnd)
                b = kEnd;
            else if (b == kEscEsc)
                b = kEsc;
            else {
                broken_ = "escape followed by " + std::to_string(b);
                continue;
            }
        } else if (b == kEsc) {
            escape_ = true;
            continue;
        }
        // The limit counts bytes after unescaping, so an escape pair counts as one.
        if (frame_.size() >= limit_) {
            broken_ = "frame longer than " + std::to_string(limit_) + " bytes";
            continue;
        }
        frame_.push_back(b);
    }
}

} // namespace v610boot

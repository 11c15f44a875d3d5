// The boot loader's own wire code: the packet CRC, the packet header and SLIP.
// It shares nothing with the flasher, so that a misreading of the link on one
// side cannot hide behind the same misreading on the other.
//
// Packet, big-endian:
//   0  4  CRC (polynomial 0x56070368, MSB first, register from 0, no final
//         inversion) of bytes 4 .. 12 + length - 1
//   4  1  command
//   5  1  version (2)
//   6  2  data length
//   8  2  sequence number
//   10 2  acknowledge number: the sequence of the request a reply answers
//   12 .. data
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace v610boot {

constexpr size_t kHeader = 12;
constexpr uint8_t kVersion = 2;
constexpr uint8_t kEnd = 0xC0;
constexpr uint8_t kEsc = 0xDB;
constexpr uint8_t kEscEnd = 0xDC;
constexpr uint8_t kEscEsc = 0xDD;

// The CRC register advanced bit by bit over the bytes.
uint32_t boot_crc(const uint8_t* bytes, size_t count);

inline uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void set16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void set32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A whole packet with its CRC.
std::vector<uint8_t> make_packet(uint8_t command, uint16_t sequence, uint16_t acknowledge,
                                 const std::vector<uint8_t>& data = {});

// A received packet, checked: size at least 12, size = 12 + length, version 2
// and the CRC. `error` names what failed.
struct Packet {
    uint8_t command = 0;
    uint16_t sequence = 0;
    uint16_t acknowledge = 0;
    std::vector<uint8_t> data;
};
bool parse_packet(const uint8_t* bytes, size_t size, Packet& out, std::string& error);

// END, the packet with C0 as DB DC and DB as DB DD, END.
std::vector<uint8_t> slip_frame(const std::vector<uint8_t>& packet);

// RFC 1055 receiving: END closes a frame (empty frames are nothing); an escape
// followed by anything but DC or DD is a broken frame, as is one longer than
// the limit; both are reported and dropped up to the next END.
class SlipDecoder {
  public:
    explicit SlipDecoder(size_t limit = 600) : limit_(limit) {}
    using Sink = std::function<void(const std::vector<uint8_t>& frame, const std::string& error)>;
    void feed(const uint8_t* bytes, size_t count, const Sink& sink);

  private:
    size_t limit_;
    std::vector<uint8_t> frame_;
    bool escape_ = false;
    std::string broken_;
};

} // namespace v610boot

// Messages to the devices on the datalogger's controller network (CNP),
// relayed one per command 41 and answered by reply 173. Every user of the
// tunnel (the aux A/D editor, the power unit's sequence, the operator's
// message window) builds and reads them here.
//
// Layout: byte 0 = L, the offset of the last message byte; byte 1 = 251;
// byte 2 the destination address; byte 3 the message type; bytes 4..L the
// data; then the two running sums A and B over bytes 0..L. The body sent is
// bytes 0..L+2 rounded up to an even length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cnp {

constexpr uint8_t kMarker = 251;
// Type and data bytes after the destination.
constexpr size_t kMaxMessageBytes = 31;
constexpr uint8_t kMinLast = 2, kMaxLast = 3 + kMaxMessageBytes - 1; // 2..33
// Expected reply length of command 41.
constexpr uint16_t kReplyLength = 36;

struct TSums {
    uint8_t a = 0, b = 0;
};

// The two 8-bit running sums with end-around carry: A += byte, B += A, a
// carry out of 8 bits added back in as +1.
TSums running_sums(std::span<const uint8_t> bytes);

// The body of command 41 for `destination` and `message` (type then data;
// empty gives L = 2): L, 251, destination, the message, A, B, and one zero
// byte when that count is odd. nullopt when the message has more than 31
// bytes.
std::optional<std::vector<uint8_t>> build_message(uint8_t destination,
                                                  std::span<const uint8_t> message);

// The operator window's message: the destination text and the message text
// (items split at commas, each decimal or "$" and hexadecimal, optional sign,
// blanks around it allowed; the destination and every item 0..255; items
// after the 31st ignored). `error` is "Bad Destination Port, Cancelled" or "Bad
// Message Byte, Cancelled" and then `body` is empty.
struct TTextMessage {
    std::vector<uint8_t> body;
    std::string error;
};
TTextMessage build_from_texts(const std::string& destination, const std::string& message);

// How a received message stands against the layout.
enum class TCheck : uint8_t {
    good,
    too_short,  // fewer than L + 3 bytes, or not even L
    bad_length, // L outside 2..33
    bad_marker, // byte 1 is not 251
    bad_sums,   // A or B differs
};
TCheck check_message(std::span<const uint8_t> bytes);

// A reply 173 as its data arrived (the CNP buffer and its data length).
struct TReply {
    // The data length is below 6: an error from the CNP layer whose code is
    // byte 0 (0 when there is none).
    bool error = false;
    uint8_t error_code = 0;
    // Byte 0 outside 3..33.
    bool bad_length = false;
    uint8_t last = 0;          // L
    uint8_t type = 0;          // byte 3
    std::vector<uint8_t> data; // bytes 4..L that arrived
};
TReply read_reply(std::span<const uint8_t> bytes);

// The operator window's response text: "CNP Error n", "Invalid CNP Message
// Length", or the type in decimal and ",$XX" for each data byte.
std::string reply_text(std::span<const uint8_t> bytes);

// Whether a reply holds `data_bytes` data bytes behind its 4-byte head, by
// both its data length and its L: a short answer is an error code, not a
// message to read.
bool carries(std::span<const uint8_t> bytes, size_t data_bytes);

} // namespace cnp

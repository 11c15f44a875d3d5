// SLIP framing (RFC 1055) of the serial lines: Brannox's and the library's
// IPv4 link to the datalogger and the flasher's link to the boot loader.
// END (0xC0) closes a frame; inside a frame END travels as ESC ESC_END
// (0xDB 0xDC) and ESC as ESC ESC_ESC (0xDB 0xDD). No I/O here: bytes in,
// frames out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace slip {
constexpr uint8_t kEnd = 0xC0;
constexpr uint8_t kEsc = 0xDB;
constexpr uint8_t kEscEnd = 0xDC;
constexpr uint8_t kEscEsc = 0xDD;
} // namespace slip

// Appends the frame of `count` bytes to `out`: END, the escaped bytes, END.
void slip_encode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);
std::vector<uint8_t> slip_encode(const uint8_t* bytes, size_t count);

// The same frame handed to `write` in pieces: a piece goes as soon as it holds
// more than `piece` bytes, an escape pair never split between two, and the
// last piece ends with the closing END.
void slip_encode_pieces(const uint8_t* bytes, size_t count, size_t piece,
                        const std::function<void(const uint8_t*, size_t)>& write);

// What a decoder does with input no encoder sends. Each link keeps the rules
// its peers have always met, so these are set per link.
struct TSlipRules {
    size_t max_frame = 0; // the longest frame kept
    // ESC after ESC: the escape still waits for its code, or the second ESC
    // stands for itself.
    enum class DoubleEscape { still_waiting, literal } double_escape = DoubleEscape::still_waiting;
    // Any other byte after ESC is kept as it is; this says whether the escape
    // then ends (else it stays pending for the next byte).
    bool stray_ends_escape = true;
    // A frame growing past max_frame: dropped, and either everything up to
    // the next END is skipped, or gathering starts again with the next byte.
    enum class Overflow { skip_to_end, start_again } overflow = Overflow::skip_to_end;
};

enum class TSlipResult { frame, need_more, overflow };

// The streaming decoder. An empty frame (END after END) is never reported, so
// frames may come with or without a leading END.
class TSlipDecoder {
  public:
    explicit TSlipDecoder(const TSlipRules& rules);

    // Takes bytes from `at` up to `end` until a frame closes (frame), a frame
    // grows too long (overflow) or the bytes run out (need_more); `at` is left
    // behind the last byte taken. After frame, frame() holds the frame; after
    // overflow, the bytes that were dropped. Both stay valid until the next call.
    TSlipResult next(const uint8_t*& at, const uint8_t* end);
    const uint8_t* frame() const { return buffer_.data(); }
    size_t frame_size() const { return fill_; }

    // Whatever arrives up to the next END is no frame (the frame in hand stays
    // readable until the next call).
    void skip_to_end();
    // Forgets everything but the rules.
    void reset();
    const TSlipRules& rules() const { return rules_; }

  private:
    TSlipRules rules_;
    std::vector<uint8_t> buffer_;
    size_t fill_ = 0;
    bool escape_ = false;
    bool skip_ = false;
    bool taken_ = false; // the buffer holds what was last reported
};

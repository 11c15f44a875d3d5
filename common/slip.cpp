/*
 * Encodes byte blocks into SLIP frames and decodes a byte stream back into frames. The decoder
 * keeps its partial frame and pending escape between calls, so input may be cut anywhere. A
 * reported frame stays in the buffer until the following next() call clears it, so callers call
 * next() again with the same pointer until it returns need_more.
 */
#include "common/slip.h"

void slip_encode(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
    // Room for both ENDs and for one escape in eight bytes; more escapes just make the vector
    // grow.
    out.reserve(out.size() + count + count / 8 + 2);
    out.push_back(slip::kEnd);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == slip::kEnd) {
            out.push_back(slip::kEsc);
            out.push_back(slip::kEscEnd);
        } else if (b == slip::kEsc) {
            out.push_back(slip::kEsc);
            out.push_back(slip::kEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(slip::kEnd);
}

std::vector<uint8_t> slip_encode(const uint8_t* bytes, size_t count) {
    std::vector<uint8_t> out;
    slip_encode(bytes, count, out);
    return out;
}

void slip_encode_pieces(const uint8_t* bytes, size_t count, size_t piece,
                        const std::function<void(const uint8_t*, size_t)>& write) {
    const std::vector<uint8_t> frame = slip_encode(bytes, count);
    // The frame is END, whole units (a byte or an escape pair), END: a piece
    // is cut only behind a unit.
    const size_t last = frame.size() - 1;
    // Piece one includes the opening END, while scanning starts behind it. As the test follows a
    // whole unit, a cut piece holds piece + 1 bytes, or piece + 2 when an escape pair crosses the
    // limit.
    size_t start = 0, at = 1;
    while (at < last) {
        at += frame[at] == slip::kEsc ? 2 : 1;
        if (at - start > piece) {
            write(frame.data() + start, at - start);
            start = at;
        }
    }
    // The closing END is still unsent here, so this piece is never empty, even for a count of 0.
    write(frame.data() + start, frame.size() - start);
}

TSlipDecoder::TSlipDecoder(const TSlipRules& rules) : rules_(rules), buffer_(rules.max_frame) {}

void TSlipDecoder::reset() {
    fill_ = 0;
    escape_ = false;
    skip_ = false;
    taken_ = false;
}

void TSlipDecoder::skip_to_end() {
    skip_ = true;
    // Marking the buffer as reported makes the next call discard a half-gathered frame, while its
    // bytes stay readable until then.
    taken_ = true;
}

TSlipResult TSlipDecoder::next(const uint8_t*& at, const uint8_t* end) {
    if (taken_) {
        fill_ = 0;
        taken_ = false;
    }
    while (at < end) {
        uint8_t b = *at++;
        if (skip_ && b != slip::kEnd) continue;
        if (b == slip::kEnd) {
            // END is never data inside a frame, so it also cancels a pending escape and ends
            // skipping.
            escape_ = false;
            skip_ = false;
            if (fill_ == 0) continue;
            taken_ = true;
            return TSlipResult::frame;
        }
        if (escape_) {
            if (b == slip::kEscEnd) {
                b = slip::kEnd;
                escape_ = false;
            } else if (b == slip::kEscEsc) {
                b = slip::kEsc;
                escape_ = false;
            } else if (b == slip::kEsc) {
                // With still_waiting, ESC ESC ESC_END yields one 0xC0; with literal it yields
                // 0xDB, 0xDC.
                if (rules_.double_escape == TSlipRules::DoubleEscape::still_waiting) continue;
                escape_ = false;
            } else if (rules_.stray_ends_escape) {
                escape_ = false;
            }
        } else if (b == slip::kEsc) {
            escape_ = true;
            continue;
        }
        // A frame of exactly max_frame bytes still fits. The byte that exceeds it is already taken
        // from the input and is lost with the frame.
        if (fill_ >= rules_.max_frame) {
            taken_ = true;
            if (rules_.overflow == TSlipRules::Overflow::skip_to_end) skip_ = true;
            return TSlipResult::overflow;
        }
        buffer_[fill_++] = b;
    }
    return TSlipResult::need_more;
}

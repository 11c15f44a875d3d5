#include "tessival/plots/camdec.h"

#include <algorithm>

#include "tessival/data/utils.h"

namespace tess {

namespace {

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The fixed part of an opaque blockette up to its flags byte.
constexpr size_t kBlocketteHead = 14;
// The record header's blockette 1000 at 48: its next-blockette offset.
constexpr size_t kFirstBlocketteOffset = 50;
// One fragment's values: 255 pixels and up to six values a word carries beyond.
constexpr int kMaxFragmentValues = 255 + 6;

int sign_extend(unsigned v, int bits) {
    const unsigned top = 1u << (bits - 1);
    return int(v ^ top) - int(top);
}

} // namespace

int unpack_pixel_word(uint16_t word, int8_t out[7]) {
    int count = 0, bits = 0;
    if ((word & 0xC000) == 0x0000) {
        count = 7, bits = 2;
    } else if (word & 0x8000) {
        count = 5, bits = 3;
    } else {
        switch (word & 0xF000) {
        case 0x4000:
            count = 3, bits = 4;
            break;
        case 0x5000:
            count = 2, bits = 6;
            break;
        case 0x6000:
            count = 1, bits = 8;
            break;
        default:
            return 0; // 0111: a word without values
        }
    }
    const unsigned mask = (1u << bits) - 1;
    for (int i = 0; i < count; ++i)
        out[i] = int8_t(sign_extend((word >> (bits * (count - 1 - i))) & mask, bits));
    return count;
}

bool camera_picture_size(int code, int& width, int& height) {
    switch (code) {
    case 1:
        width = 384, height = 288;
        return true;
    case 2:
        width = 288, height = 216;
        return true;
    case 3:
    case 5:
        width = 192, height = 144;
        return true;
    case 6:
        width = 144, height = 108;
        return true;
    case 7:
        width = 96, height = 72;
        return true;
    default:
        return false;
    }
}

std::string camera_note_text(TCameraNote note, const std::string& time_text) {
    switch (note) {
    case TCameraNote::unexpected_new_frame:
        return "Unexpected New Frame";
    case TCameraNote::sequence_error:
        return "SEQUENCE ERROR!!";
    case TCameraNote::unexpected_end:
        return "Unexpected end of Stream";
    case TCameraNote::picture_taken:
        return "Picture Taken at " + time_text;
    }
    return {};
}

TCameraDecoder::TCameraDecoder(NextRecord next, Noted noted)
    : next_(std::move(next)), noted_(std::move(noted)) {}

void TCameraDecoder::restart() {
    record_.clear();
    next_offset_ = 0;
    in_progress_ = false;
    complete_ = false;
}

bool TCameraDecoder::next_blockette(size_t& at, size_t& end) {
    while (next_offset_ == 0 || next_offset_ >= record_.size()) {
        if (!next_(record_)) return false;
        next_offset_ =
            record_.size() >= kFirstBlocketteOffset + 2 ? be16(&record_[kFirstBlocketteOffset]) : 0;
    }
    at = next_offset_;
    // A blockette ends where its length says, and never past the record.
    const size_t length = at + 6 <= record_.size() ? be16(&record_[at + 4]) : 0;
    end = std::min(record_.size(), at + length);
    // The walk goes only forward, so a blockette pointing at itself or back
    // cannot hold it for ever.
    const size_t following = at + 4 <= record_.size() ? be16(&record_[at + 2]) : 0;
    next_offset_ = following > at ? following : 0;
    return true;
}

void TCameraDecoder::start_picture(const uint8_t* data, size_t data_end, uint32_t number) {
    if (in_progress_ && remaining_ > 0) note(TCameraNote::unexpected_new_frame);
    in_progress_ = false;
    picture_time_ = btime_to_seconds(load_btime(&record_[20]), 0);
    bitmap_.fill(0);
    if (data_end < 3) return;
    int width = width_, height = height_;
    camera_picture_size(data[2] & 7, width, height);
    // A size code that keeps the last size, before any size was given,
    // has no picture to start.
    if (width == 0) return;
    width_ = width, height_ = height;
    in_progress_ = true;
    expected_ = number;
    remaining_ = long(width) * height;
    shift_ = (data[2] >> 3) & 3;
    grey_ = 0;
    rect_ = {(kCameraWidth - width) / 2, (kCameraHeight - height) / 2, width, height};
    x_ = rect_.x0, y_ = rect_.y0;
}

bool TCameraDecoder::take_pixels(const uint8_t* words, size_t available, int count) {
    int8_t values[kMaxFragmentValues];
    int produced = 0;
    for (size_t at = 0; produced < count; at += 2) {
        if (at + 2 > available) return false;
        produced += unpack_pixel_word(be16(words + at), values + produced);
    }
    remaining_ -= count;
    for (int i = 0; i < produced; ++i) {
        grey_ = uint8_t(grey_ + values[i]);
        // Pixels beyond the picture's last row are not drawn.
        if (i < count && y_ < rect_.y0 + rect_.height) {
            bitmap_[size_t(y_) * kCameraWidth + size_t(x_)] = uint8_t(grey_ << shift_);
            if (++x_ > rect_.x0 + rect_.width - 1) x_ = rect_.x0, ++y_;
        }
    }
    return true;
}

bool TCameraDecoder::decode_camera_picture() {
    in_progress_ = false;
    complete_ = false;
    picture_time_.reset();
    size_t at = 0, end = 0;
    while (next_blockette(at, end)) {
        if (at + kBlocketteHead > end) continue;
        const uint8_t* b = &record_[at];
        const size_t data_at = at + be16(b + 6);
        const uint32_t number = be32(b + 8);
        const int kind = (b[13] >> 2) & 3;
        const uint8_t* data = data_at < end ? &record_[data_at] : nullptr;
        const size_t data_end = data ? end - data_at : 0;
        if (kind == 1) start_picture(data, data_end, number);
        if (!in_progress_) continue;
        if (number != expected_) {
            in_progress_ = false;
            note(TCameraNote::sequence_error);
            continue;
        }
        // A fragment whose pixels would pass its end ends the record; it
        // is not counted, so the picture it belonged to ends in a sequence
        // error instead of going on with its pixels shifted.
        if (data_end < 6 || !take_pixels(data + 6, data_end - 6, data[4])) {
            next_offset_ = 0;
            continue;
        }
        ++expected_;
        if (remaining_ <= 0) {
            complete_ = true;
            in_progress_ = false;
            note(TCameraNote::picture_taken);
            return true;
        }
        if (kind == 2) note(TCameraNote::unexpected_end);
    }
    return false;
}

} // namespace tess

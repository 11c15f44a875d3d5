// Reading a fuzz input as a small script of fields: the targets take their
// choices and packets from it in order, and the seed generator writes the
// same layout. Past the end every field reads as 0 and every run as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

class FuzzBytes {
  public:
    FuzzBytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ >= end_; }
    size_t left() const { return size_t(end_ - p_); }

    uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
    uint16_t u16() {
        const uint16_t hi = u8();
        return uint16_t(hi << 8 | u8());
    }
    // A run of at most n bytes, copied so that it ends where its buffer ends.
    std::vector<uint8_t> bytes(size_t n) {
        if (n > left()) n = left();
        std::vector<uint8_t> v(p_, p_ + n);
        p_ += n;
        return v;
    }
    // A run whose length is a 16-bit word in front of it.
    std::vector<uint8_t> chunk() { return bytes(u16()); }
    std::vector<uint8_t> rest() { return bytes(left()); }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// A property the target checks; a failure is a finding.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) std::abort();                                                                 \
    } while (0)

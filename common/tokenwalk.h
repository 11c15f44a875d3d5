// The walk over a data-port token image: a sequence of tokens, each a type
// byte and a body whose size the type gives (fixed for 1..9, a length byte
// for 128..191, a 16-bit length for 192..255, each length counting itself;
// none for 0 and 10..127). Brannox's token model and Tessival's token reader
// both read images through it, so the two agree on where every token lies.
// Nothing is read past the image's length; all fields are big-endian.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/byteorder.h"

namespace tokenimage {

// Body sizes of the fixed tokens 1..9.
constexpr size_t kFixedBody[10] = {0, 1, 7, 2, 40, 2, 16, 10, 8, 2};

struct TokenView {
    uint8_t type;
    size_t offset; // of the type byte
    const uint8_t* body;
    size_t length;
};

enum class WalkEnd { done, stopped, truncated, bad_length };

// Steps through an image token by token by the length forms; `visit` returns
// false to stop. `at` is left at the type byte of the last token looked at.
template <typename F> WalkEnd walk_tokens(const uint8_t* p, size_t n, size_t& at, F&& visit) {
    size_t pos = 0;
    while (pos < n) {
        at = pos;
        const uint8_t type = p[pos++];
        size_t body = pos, length = 0;
        if (type >= 1 && type <= 9) {
            length = kFixedBody[type];
        } else if (type >= 128 && type < 192) {
            if (pos + 1 > n) return WalkEnd::truncated;
            if (p[pos] < 1) return WalkEnd::bad_length;
            body = pos + 1;
            length = size_t(p[pos]) - 1;
        } else if (type >= 192) {
            if (pos + 2 > n) return WalkEnd::truncated;
            uint16_t len = be16(p + pos);
            if (len < 2) return WalkEnd::bad_length;
            body = pos + 2;
            length = size_t(len) - 2;
        } // 0 is padding; 10..127 are single bytes
        if (body + length > n) return WalkEnd::truncated;
        if (!visit(TokenView{type, at, p + body, length})) return WalkEnd::stopped;
        pos = body + length;
    }
    return WalkEnd::done;
}

// A bounded reader over one token body: past its end every field reads as
// zero, so a short body never reaches the next token or the image's end.
struct BodyReader {
    const uint8_t* p;
    size_t n;
    size_t pos = 0;

    bool more() const { return pos < n; }
    // True while every field read so far lay inside the body.
    bool whole() const { return pos <= n; }
    uint8_t u8() {
        if (pos < n) return p[pos++];
        pos = n + 1; // remembers that a read ran past the end
        return 0;
    }
    uint16_t u16() {
        uint16_t v = uint16_t(u8() << 8);
        return uint16_t(v | u8());
    }
    uint32_t u32() {
        uint32_t v = uint32_t(u16()) << 16;
        return v | u16();
    }
    float f32() {
        uint8_t t[4];
        put_be32(t, u32());
        return load_be_float(t);
    }
    template <size_t N> void chars(std::array<char, N>& a) {
        for (char& c : a)
            c = char(u8());
    }
    template <size_t N> void bytes(std::array<uint8_t, N>& a) {
        for (uint8_t& c : a)
            c = u8();
    }
    // A length byte and the characters; a name longer than `max` is cut and
    // the rest skipped.
    std::string name(size_t max) {
        size_t len = u8();
        size_t avail = pos < n ? std::min(len, n - pos) : 0;
        std::string s(reinterpret_cast<const char*>(p + (pos < n ? pos : 0)), std::min(avail, max));
        pos += avail;
        return s;
    }
};

} // namespace tokenimage

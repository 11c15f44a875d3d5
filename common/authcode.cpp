#include "common/authcode.h"

#include "common/byteorder.h"
#include "common/serialno.h"

namespace {

std::optional<uint64_t> parse_hex(const std::string& text) {
    uint64_t v = 0;
    if (!parse_v610sn(text, v)) return std::nullopt;
    return v;
}

} // namespace

TCode8 code8_of(uint64_t value) {
    TCode8 c{};
    put_be64(c.data(), value);
    return c;
}

uint64_t value_of(const TCode8& code) {
    return be64(code.data());
}

// Up to 8 digits: one number (high half 0); longer: all but the last 8
// digits are the high half, the last 8 the low half.
std::optional<uint64_t> parse_split_hex(const std::string& text) {
    if (text.size() <= 8) return parse_hex(text);
    auto hi = parse_hex(text.substr(0, text.size() - 8));
    auto lo = parse_hex(text.substr(text.size() - 8));
    if (!hi || !lo || *hi > 0xFFFFFFFFu) return std::nullopt;
    return *hi << 32 | *lo;
}

std::optional<uint64_t> parse_auth_code_text(const std::string& text) {
    return parse_split_hex(text.empty() ? std::string("0") : text);
}

TCode8 xor_code(const TCode8& code, const TCode8& mask) {
    TCode8 out{};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(code[i] ^ mask[i]);
    return out;
}

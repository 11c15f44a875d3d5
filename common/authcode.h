// Authorization codes as values: the 8-byte wire form and the text an
// operator types. Brannox and Mirva2 register with the same codes; how a
// code is kept on disk is platform/authcodes.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// A 64-bit value in wire order (high byte first).
using TCode8 = std::array<uint8_t, 8>;

TCode8 code8_of(uint64_t value);
uint64_t value_of(const TCode8& code);

// A code as typed: empty counts as "0"; up to 8 characters are the low half;
// longer, all but the last 8 are the high half. Nothing on a bad digit (or
// more than 16 digits).
std::optional<uint64_t> parse_auth_code_text(const std::string& text);

// The same split for a stored value, where empty text is no code.
std::optional<uint64_t> parse_split_hex(const std::string& text);

// Exclusive or of a code with a mask; applying the same mask twice gives the
// code back.
TCode8 xor_code(const TCode8& code, const TCode8& mask);

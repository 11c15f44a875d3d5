// IPv4 and MAC address texts and host lookup. An IPv4 address is held as a
// 32-bit value in network order in memory (the first octet is the
// lowest-addressed byte), as the socket calls take it; all ones means
// "no address" except where broadcast is meant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// The decimal text of the low 8 bits.
std::string byte_to_text(uint32_t value);

// Dotted decimal text, at most 15 characters.
std::string ip_to_text(uint32_t address);

// Six bytes as upper-case hexadecimal pairs joined by ":".
std::string mac_to_text(const uint8_t mac[6]);

// Exactly three dots: the dotted-text conversion (all ones when malformed);
// any other count of dots: all ones.
uint32_t parse_dotted_ip(std::string_view text);

// "255.255.255.255" gives all ones without a lookup; dotted text gives its
// address; otherwise the name is looked up (looked_up set) and the first
// IPv4 address is returned, all ones when it cannot be resolved.
uint32_t lookup_host(std::string_view text, bool& looked_up);

// The text preceded by `fill` characters up to `width`.
std::string pad_left(size_t width, char fill, std::string_view text);

// An address in host order (first octet in the high byte) from the form above.
inline uint32_t ip_host_order(uint32_t address) {
    return __builtin_bswap32(address);
}
inline uint32_t ip_net_order(uint32_t host) {
    return __builtin_bswap32(host);
}

/*
 * Converts addresses to text and text to addresses, working on the bytes as they lie in memory, so
 * nothing is swapped on the way. Both parsers share one inet_pton helper; lookup_host goes on to
 * the system resolver, which can block, only when that helper refuses the text. The parsers report
 * failure as the all-ones value.
 */
#include "common/addrtext.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

std::string byte_to_text(uint32_t value) {
    return std::to_string(value & 0xFF);
}

std::string ip_to_text(uint32_t address) {
    uint8_t b[4];
    std::memcpy(b, &address, 4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string mac_to_text(const uint8_t mac[6]) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 6; ++i) {
        if (i) s += ':';
        s += kDigits[mac[i] >> 4];
        s += kDigits[mac[i] & 15];
    }
    return s;
}

namespace {

// The platform's dotted-text conversion: four decimal numbers 0..255.
bool dotted_to_address(std::string_view text, uint32_t& address) {
    std::string s(text);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    address = a.s_addr;
    return true;
}

} // namespace

uint32_t parse_dotted_ip(std::string_view text) {
    if (std::count(text.begin(), text.end(), '.') != 3) return kNoAddress;
    uint32_t a;
    return dotted_to_address(text, a) ? a : kNoAddress;
}

uint32_t lookup_host(std::string_view text, bool& looked_up) {
    looked_up = false;
    if (text == "255.255.255.255") return kNoAddress;
    uint32_t a;
    if (dotted_to_address(text, a)) return a;
    looked_up = true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    std::string name(text);
    // An empty name never reaches the resolver. A failed getaddrinfo leaves no list to free, and
    // the AF_INET hint is what makes the cast below valid.
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res)
        return kNoAddress;
    a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return a;
}

std::string pad_left(size_t width, char fill, std::string_view text) {
    std::string s;
    // Text at or past the width is returned whole, never cut: width 3 with '0' makes "7" into
    // "007" and leaves "1234".
    if (text.size() < width) s.assign(width - text.size(), fill);
    s += text;
    return s;
}

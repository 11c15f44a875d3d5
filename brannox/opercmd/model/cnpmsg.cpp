/*
 * Builds and takes apart CNP messages, keeping no state between calls. build_from_texts() parses
 * the operator's texts and leaves the layout to build_message(), which appends the sums that
 * check_message() later recomputes. read_reply() splits an answer into type and data, even from a
 * short packet, and reply_text() renders its result.
 */
#include "brannox/opercmd/model/cnpmsg.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace cnp {

namespace {
uint8_t add_folded(unsigned sum, unsigned value) {
    sum += value;
    // Folding subtracts 255: 200 + 100 = 300 becomes 45. A sum of exactly 255 stays 255.
    if (sum >= 256) sum = (sum + 1) & 0xFF;
    return uint8_t(sum);
}

// A whole number as the window's fields take it: decimal or "$" and
// hexadecimal, within 32 bits, blanks around it allowed.
bool parse_number(std::string_view t, int64_t& v) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    // The sign comes before the "$", so "-$10" is -16 while "$-10" is refused.
    if (!t.empty() && t.front() == '$') {
        base = 16;
        t.remove_prefix(1);
    }
    // Ten digits keep n below 2^40 even in hexadecimal, so the loop cannot overflow before the
    // 32-bit check. A lone sign or "$" leaves nothing and is refused.
    if (t.empty() || t.size() > 10) return false;
    int64_t n = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        n = n * base + d;
    }
    if (n > 0xFFFFFFFFLL) return false;
    v = negative ? -n : n;
    return true;
}
} // namespace

TSums running_sums(std::span<const uint8_t> bytes) {
    TSums s;
    for (uint8_t v : bytes) {
        // B takes in the A just updated, which makes it depend on the order of the bytes. For 2,
        // 251, 140, A runs 2, 253, 138 and B runs 2, 255, 138.
        s.a = add_folded(s.a, v);
        s.b = add_folded(s.b, s.a);
    }
    return s;
}

std::optional<std::vector<uint8_t>> build_message(uint8_t destination,
                                                  std::span<const uint8_t> message) {
    if (message.size() > kMaxMessageBytes) return std::nullopt;
    const size_t last = 2 + message.size();
    std::vector<uint8_t> b;
    b.reserve(last + 4);
    b.push_back(uint8_t(last));
    b.push_back(kMarker);
    b.push_back(destination);
    b.insert(b.end(), message.begin(), message.end());
    // Taken before the sums are appended, so they cover bytes 0..L only. One message byte gives L
    // = 3 and a body of 6; an empty message gives 5 bytes and needs the padding.
    const TSums s = running_sums(b);
    b.push_back(s.a);
    b.push_back(s.b);
    // The body goes in whole words; the padding byte means nothing.
    if (b.size() % 2) b.push_back(0);
    return b;
}

TTextMessage build_from_texts(const std::string& destination, const std::string& message) {
    TTextMessage out;
    int64_t dest = 0;
    // A number outside a byte is refused, not cut to its low bits: 396
    // would reach the device at 140.
    if (!parse_number(destination, dest) || dest < 0 || dest > 255) {
        out.error = "Bad Destination Port, Cancelled";
        return out;
    }
    std::vector<uint8_t> bytes;
    // An empty text means a message without bytes; an empty item between commas or after the last
    // one is refused.
    if (!message.empty()) {
        size_t from = 0;
        while (bytes.size() < kMaxMessageBytes) {
            const size_t comma = message.find(',', from);
            int64_t v = 0;
            // Without a further comma the length runs past the end and substr() cuts it to the
            // rest of the text.
            if (!parse_number(std::string_view(message).substr(from, comma - from), v) || v < 0 ||
                v > 255) {
                out.error = "Bad Message Byte, Cancelled";
                return out;
            }
            bytes.push_back(uint8_t(v));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    // The loop stops at kMaxMessageBytes, so build_message() has a value to return here.
    out.body = *build_message(uint8_t(dest), bytes);
    return out;
}

TCheck check_message(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return TCheck::too_short;
    const size_t last = bytes[0];
    if (last < kMinLast || last > kMaxLast) return TCheck::bad_length;
    // L is bounded first, then the length, so the marker and both sums can be indexed; a padding
    // byte behind them is ignored.
    if (bytes.size() < last + 3) return TCheck::too_short;
    if (bytes[1] != kMarker) return TCheck::bad_marker;
    const TSums s = running_sums(bytes.first(last + 1));
    if (bytes[last + 1] != s.a || bytes[last + 2] != s.b) return TCheck::bad_sums;
    return TCheck::good;
}

TReply read_reply(std::span<const uint8_t> bytes) {
    TReply r;
    if (bytes.size() < 6) {
        r.error = true;
        r.error_code = bytes.empty() ? 0 : bytes[0];
        return r;
    }
    r.last = bytes[0];
    // A reply needs at least its type, hence 3 here where check_message() accepts 2.
    if (r.last < 3 || r.last > kMaxLast) {
        r.bad_length = true;
        return r;
    }
    r.type = bytes[3];
    // Only what arrived: a short packet's L may promise more.
    const size_t end = std::min<size_t>(size_t(r.last) + 1, bytes.size());
    // With at least 6 bytes and L of 3 or more, `end` is never below 4. L = 10 with 8 bytes
    // arrived yields bytes 4 to 7.
    r.data.assign(bytes.begin() + 4, bytes.begin() + long(end));
    return r;
}

std::string reply_text(std::span<const uint8_t> bytes) {
    const TReply r = read_reply(bytes);
    if (r.error) return "CNP Error " + std::to_string(r.error_code);
    if (r.bad_length) return "Invalid CNP Message Length";
    std::string t = std::to_string(r.type);
    for (uint8_t v : r.data) {
        char hex[8];
        std::snprintf(hex, sizeof hex, ",$%02X", unsigned(v));
        t += hex;
    }
    return t;
}

bool carries(std::span<const uint8_t> bytes, size_t data_bytes) {
    // L is an offset and not a count, so two data bytes need 6 bytes arrived but only L = 5.
    return bytes.size() >= 4 + data_bytes && size_t(bytes[0]) >= 3 + data_bytes;
}

} // namespace cnp

/*
 * Converts serial numbers between hexadecimal text and a 64-bit number; parsing accepts short text
 * and either case, while formatting gives one fixed form.
 */
#include "common/serialno.h"

bool parse_v610sn(const std::string& text, uint64_t& serial) {
    size_t n = text.size();
    if (n == 0 || n > 16) return false;
    uint64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // Each digit pushes the earlier ones up four bits: "1A" gives 1, then 0x1A. Sixteen digits
        // fill the 64 bits exactly.
        v = v << 4 | uint64_t(d);
    }
    serial = v;
    return true;
}

std::string format_v610sn(uint64_t serial) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, serial >>= 4)
        s[size_t(i)] = kDigits[serial & 15];
    return s;
}

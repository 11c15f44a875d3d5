/*
 * Parses port text digit by digit, giving no value for blanks, signs, 0 or 65536; the
 * five-character cap prevents overflow.
 */
#include "tessival/app/wgetdevst.h"

namespace tess::wgetst {

std::optional<uint16_t> web_port_number(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return std::nullopt;
    return uint16_t(v);
}

} // namespace tess::wgetst

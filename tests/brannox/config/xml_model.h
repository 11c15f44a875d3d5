// The tests' own model of what a section does to a record: the fields a
// table names (each repetition at its offset), the lossy conversions computed
// from the format's formulas, seeded random records, and the record a
// zeroed one becomes when the written file is read back.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "brannox/config/xmlsup.h"
#include "common/byteorder.h"

namespace xmltest {

using K = TXmlFieldType;

struct Placed {
    const TXmlField* f;
    long offset; // of this repetition's field
};

// Every field row with the record offset each repetition gives it.
inline void expand(TXmlTable t, size_t begin, size_t end, long add, std::vector<Placed>& out) {
    for (size_t i = begin; i < end; ++i) {
        const TXmlField& f = t[i];
        if (f.mode == TXmlMode::group_start) {
            size_t close = i + 1;
            for (int depth = 1; close < end; ++close) {
                if (t[close].mode == TXmlMode::group_start) ++depth;
                if (t[close].mode == TXmlMode::group_end && --depth == 0) break;
            }
            for (int r = 0; r < f.count; ++r)
                expand(t, i + 1, close, add + long(f.stride) * r, out);
            i = close;
        } else if ((f.mode == TXmlMode::field || f.mode == TXmlMode::scaled) &&
                   f.kind != K::xtSectionCrc) {
            out.push_back({&f, add + f.target});
        }
    }
}

inline std::vector<Placed> fields_of(TXmlTable t) {
    std::vector<Placed> v;
    expand(t, 0, t.size(), 0, v);
    return v;
}

inline int64_t raw_of(K k, const uint8_t* p) {
    return k == K::xtBeWord ? be16(p) : k == K::xtBeSmallInt ? int16_t(be16(p)) : int32_t(be32(p));
}

// A mode 5 field through the file: the value raw / scale (or scale / raw)
// written with `decimals` digits, ties away from zero; the text read back as
// a single and scaled, ties to even. Empty: the element is not written.
inline std::optional<int64_t> scaled_round_trip(int64_t raw, const TXmlField& f) {
    if (f.inverse && raw == 0) return std::nullopt;
    const double v = f.inverse ? double(f.scale) / double(raw) : double(raw) / double(f.scale);
    const long double r = std::roundl((long double)v * std::pow(10.0L, f.decimals));
    std::string digits = std::to_string(std::llabs((long long)r));
    while (digits.size() <= f.decimals)
        digits.insert(0, "0");
    if (f.decimals) digits.insert(digits.size() - f.decimals, ".");
    double d;
    std::from_chars(digits.data(), digits.data() + digits.size(), d);
    const float n = float(r < 0 ? -d : d);
    return int64_t(
        std::nearbyint(f.inverse ? double(f.scale) / double(n) : double(n) * double(f.scale)));
}

inline bool fits(K k, int64_t v) {
    switch (k) {
    case K::xtBeWord:
        return v >= 0 && v <= 65535;
    case K::xtBeSmallInt:
        return v >= -32768 && v <= 32767;
    default:
        return v >= INT32_MIN && v <= INT32_MAX;
    }
}

inline void put_raw(K k, uint8_t* p, int64_t v) {
    if (k == K::xtBeLongInt)
        put_be32(p, uint32_t(int32_t(v)));
    else
        put_be16(p, uint16_t(v));
}

inline std::string printable(std::mt19937& g, size_t n) {
    static const char kSpecial[] = "&<>'\"&lt;";
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (g() % 4 == 0) ? kSpecial[g() % (sizeof kSpecial - 1)] : char(32 + g() % 95);
    return s;
}

// Random bytes, then values the file carries exactly where a field would
// otherwise be lossy for reasons the lossy table pins instead: singles with
// as many decimals as the field writes, scaled raws whose text reads back
// inside the field, strings of every sort.
inline void randomize(TXmlTable t, std::vector<uint8_t>& rec, std::mt19937& g) {
    for (auto& b : rec)
        b = uint8_t(g());
    for (const Placed& p : fields_of(t)) {
        const TXmlField& f = *p.f;
        uint8_t* at = rec.data() + p.offset;
        if (f.area != TXmlArea::record) continue;
        if (f.mode == TXmlMode::scaled) {
            for (;;) {
                const int64_t raw = raw_of(f.kind, at);
                auto back = scaled_round_trip(raw, f);
                if (!back || fits(f.kind, *back)) break;
                put_raw(f.kind, at, int64_t(g() % 30000)); // the error table covers the rest
            }
        } else if (f.kind == K::xtBeSingle) {
            const int k = int(g() % 2000001) - 1000000;
            store_be_float(at, float(k / std::pow(10.0, f.length)));
        } else if (f.kind == K::xtString || f.kind == K::xtPassword) {
            const size_t room = f.length;
            switch (g() % 5) {
            case 0:
                at[0] = 0;
                break;
            case 1: // not printable: written as ""
                at[0] = uint8_t(1 + g() % room);
                at[1] = 0x01;
                break;
            case 2: // a length byte beyond the field: cut
                at[0] = uint8_t(room + 1 + g() % (255 - room));
                for (size_t i = 1; i <= room; ++i)
                    at[i] = uint8_t(' ' + g() % 95);
                break;
            default: {
                const std::string s = printable(g, g() % (room + 1));
                at[0] = uint8_t(s.size());
                std::memcpy(at + 1, s.data(), s.size());
            }
            }
        }
    }
}

// What reading the written file into a zeroed record gives.
inline std::vector<uint8_t> expected(TXmlTable t, const std::vector<uint8_t>& rec, bool passwords) {
    std::vector<uint8_t> e(rec.size(), 0);
    for (const Placed& p : fields_of(t)) {
        const TXmlField& f = *p.f;
        if (f.area != TXmlArea::record) continue;
        const uint8_t* src = rec.data() + p.offset;
        uint8_t* dst = e.data() + p.offset;
        if (f.mode == TXmlMode::scaled) {
            put_raw(f.kind, dst, scaled_round_trip(raw_of(f.kind, src), f).value_or(0));
            continue;
        }
        switch (f.kind) {
        case K::xtByte:
        case K::xtShortInt:
            dst[0] = src[0];
            break;
        case K::xtBeWord:
        case K::xtBeSmallInt:
            std::memcpy(dst, src, 2);
            break;
        case K::xtBeLongWord:
        case K::xtBeLongInt:
        case K::xtIpAddress:
        case K::xtBeSingle:
            std::memcpy(dst, src, 4);
            break;
        case K::xtByteBits:
            dst[0] |= src[0] & (f.mask << f.shift);
            break;
        case K::xtBeWordBits:
            put_be16(dst, uint16_t(be16(dst) | (be16(src) & (f.mask << f.shift))));
            break;
        case K::xtWordBits: // little-endian whatever the machine
            put_le16(dst, uint16_t(le16(dst) | (le16(src) & (f.mask << f.shift))));
            break;
        case K::xtBeLongBits:
            put_be32(dst, be32(dst) | (be32(src) & (uint32_t(f.mask) << f.shift)));
            break;
        case K::xtBaudIndex: {
            const uint16_t i = be16(src);
            put_be16(dst, i >= 1 && i <= 9 ? i : 5);
            break;
        }
        case K::xtString:
        case K::xtPassword: {
            std::string s(reinterpret_cast<const char*>(src + 1),
                          std::min<size_t>(src[0], f.length));
            if (!is_printable_text(s) || (f.kind == K::xtPassword && !passwords)) s.clear();
            dst[0] = uint8_t(s.size());
            std::memcpy(dst + 1, s.data(), s.size());
            break;
        }
        default:
            ADD_FAILURE() << "kind " << int(f.kind) << " not modelled";
        }
    }
    return e;
}

// The record bytes a field occupies.
inline size_t field_width(const TXmlField& f) {
    switch (f.kind) {
    case K::xtByte:
    case K::xtShortInt:
    case K::xtByteBits:
    case K::xtBitText:
        return 1;
    case K::xtString:
    case K::xtPassword:
        return size_t(f.length) + 1;
    case K::xtChars:
        return f.length;
    case K::xtBeLongWord:
    case K::xtBeLongInt:
    case K::xtIpAddress:
    case K::xtBeLongBits:
    case K::xtBeSingle:
    case K::xtLongWord:
    case K::xtLongInt:
    case K::xtSingle:
        return 4;
    default:
        return 2;
    }
}

} // namespace xmltest

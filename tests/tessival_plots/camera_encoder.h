// A camera as the decoder's peer: pictures turned into fragments of opaque
// blockettes in 512-byte records. Written from the word table alone and
// sharing no code with the decoder, so a misreading of the table cannot hide
// on both sides.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace camera_test {

struct Picture {
    int size_code = 7;           // 1 384x288 ... 7 96x72
    int shift = 0;               // grey shift 0..3
    std::vector<uint8_t> values; // stored values (displayed grey = value << shift)
};

// Packs up to seven differences into one word; returns how many it took.
// The kinds are tried from the densest, so every kind appears for the
// differences that need it. `blank` puts a word without values first.
inline size_t pack_word(const std::vector<int>& d, size_t from, uint16_t& word) {
    struct Kind {
        int count, bits, lo, hi;
        uint16_t tag; // the fixed top bits
    };
    static const Kind kinds[] = {{7, 2, -2, 1, 0x0000},
                                 {5, 3, -4, 3, 0x8000},
                                 {3, 4, -8, 7, 0x4000},
                                 {2, 6, -32, 31, 0x5000},
                                 {1, 8, -128, 127, 0x6000}};
    for (const Kind& k : kinds) {
        bool fits = true;
        for (int i = 0; i < k.count && fits; ++i) {
            const int v = from + size_t(i) < d.size() ? d[from + size_t(i)] : 0;
            fits = v >= k.lo && v <= k.hi;
        }
        if (!fits) continue;
        uint16_t w = k.tag;
        for (int i = 0; i < k.count; ++i) {
            const int v = from + size_t(i) < d.size() ? d[from + size_t(i)] : 0;
            w = uint16_t(w |
                         ((unsigned(v) & ((1u << k.bits) - 1)) << (k.bits * (k.count - 1 - i))));
        }
        word = w;
        return size_t(k.count);
    }
    return 0; // a difference outside -128..127 cannot be: they are taken modulo 256
}

struct Fragment {
    uint32_t number = 0;
    int kind = 0; // 1 first, 2 last, 0 middle
    int size_code = 0, shift = 0;
    int pixels = 0;
    std::vector<uint16_t> words;
};

// The fragments of one picture, `per` pixels each (at most 180, so any
// fragment fits an empty record), numbered
// from `first`; `grey` is the running value the decoder holds before it
// (0 at a first fragment). Every ninth word is preceded by a word without
// values.
inline std::vector<Fragment> fragments_of(const Picture& p, uint32_t first, int per = 180) {
    std::vector<int> d;
    int grey = 0;
    for (uint8_t v : p.values) {
        int diff = (int(v) - grey) & 0xFF;
        if (diff > 127) diff -= 256;
        d.push_back(diff);
        grey = v;
    }
    std::vector<Fragment> out;
    for (size_t at = 0; at < d.size(); at += size_t(per)) {
        Fragment f;
        f.number = first + uint32_t(out.size());
        f.kind = at == 0 ? 1 : (at + size_t(per) >= d.size() ? 2 : 0);
        f.size_code = p.size_code;
        f.shift = p.shift;
        const size_t n = std::min(size_t(per), d.size() - at);
        f.pixels = int(n);
        std::vector<int> part(d.begin() + long(at), d.begin() + long(at + n));
        size_t done = 0;
        while (done < n) {
            if (f.words.size() % 9 == 8) f.words.push_back(0x7000);
            uint16_t w = 0;
            done += pack_word(part, done, w);
            f.words.push_back(w);
        }
        out.push_back(f);
    }
    return out;
}

inline void put16(std::vector<uint8_t>& r, size_t at, unsigned v) {
    r[at] = uint8_t(v >> 8);
    r[at + 1] = uint8_t(v);
}

// 512-byte records holding the fragments in order, as many as fit in each;
// the record start time is 2024-11-21 10:00:00 plus the record's index.
inline std::vector<std::vector<uint8_t>> records_of(const std::vector<Fragment>& fragments) {
    std::vector<std::vector<uint8_t>> records;
    size_t i = 0;
    while (i < fragments.size()) {
        std::vector<uint8_t> r(512, 0);
        std::copy_n("000001D XXSTA  00CAM", 20, r.begin());
        put16(r, 20, 2024);
        put16(r, 22, 326); // 21 November
        r[24] = 10;
        r[26] = uint8_t(records.size() % 60);
        put16(r, 46, 48);
        put16(r, 48, 1000);
        r[52] = 0, r[53] = 1, r[54] = 9; // encoding, word order, 512 bytes
        size_t at = 56, previous_next = 50;
        while (i < fragments.size()) {
            const Fragment& f = fragments[i];
            const size_t length = 15 + 6 + 2 * f.words.size();
            if (at + length > r.size()) {
                if (at == 56) throw std::length_error("fragment larger than a record");
                break;
            }
            put16(r, previous_next, unsigned(at));
            put16(r, at, 2000);
            put16(r, at + 4, unsigned(length));
            put16(r, at + 6, 15);
            put16(r, at + 8, f.number >> 16);
            put16(r, at + 10, f.number & 0xFFFF);
            r[at + 12] = 1;
            r[at + 13] = uint8_t(f.kind << 2);
            const size_t data = at + 15;
            r[data + 1] = 20;
            r[data + 2] = uint8_t(f.size_code | f.shift << 3);
            r[data + 4] = uint8_t(f.pixels);
            for (size_t w = 0; w < f.words.size(); ++w)
                put16(r, data + 6 + 2 * w, f.words[w]);
            previous_next = at + 2;
            at += length;
            ++i;
        }
        records.push_back(r);
    }
    return records;
}

} // namespace camera_test

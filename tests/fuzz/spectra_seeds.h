// Seeds of the spectra target, laid out the way fuzz_spectra.cpp reads its
// input (little-endian fields): traces as a plot holds them, the window, the
// rows, the picture's settings and a raw-double trace.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace spectra_seeds {

using Bytes = std::vector<uint8_t>;

inline void le16(Bytes& b, int v) {
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t((v >> 8) & 0xFF));
}
inline void le64(Bytes& b, double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    for (int k = 0; k < 8; ++k)
        b.push_back(uint8_t(u >> (8 * k)));
}

struct Trace {
    int rate_kind; // 0: the raw rate follows
    double raw_rate;
    int start, count;
    double freq, amplitude;
};

inline Bytes make(uint8_t flags, const std::vector<Trace>& traces, int b, int c, int window_end) {
    Bytes out;
    out.push_back(flags);
    out.push_back(uint8_t(traces.size() - 1));
    out.push_back(0); // zoom 1
    le16(out, b);
    le16(out, c);
    for (const Trace& t : traces) {
        out.push_back(uint8_t(t.rate_kind));
        if (t.rate_kind == 0) le64(out, t.raw_rate);
        le16(out, t.start);
        le16(out, t.count);
        const double rate = t.rate_kind ? t.rate_kind : 1;
        for (int k = 0; k < t.count; ++k)
            le16(out, int(std::lround(t.amplitude * std::sin(2 * M_PI * t.freq * k / rate) +
                                      0.1 * t.amplitude * std::sin(4 * M_PI * t.freq * k / rate))));
        le16(out, 0); // mean
    }
    le16(out, 0);          // window start
    le16(out, window_end); // window length
    for (size_t k = 0; k < traces.size(); ++k) {
        out.push_back(0); // no model
        le16(out, 1);     // gain
        out.push_back(uint8_t(k == 0 ? 2 : 0));
    }
    out.push_back(0); // colour bias
    out.push_back(0); // response
    le16(out, -200);  // dB min
    le16(out, 100);   // dB max
    for (int v : {300, 300, 100, 100, 400, 500})
        le16(out, v);
    out.push_back(8); // 16 raw samples
    le64(out, 20.0);
    for (int k = 0; k < 16; ++k)
        le64(out, std::sin(k * 0.7) * 100);
    out.push_back(0);
    return out;
}

// Name and bytes of each seed.
inline std::vector<std::pair<std::string, Bytes>> all() {
    return {
        {"one_trace_linear", make(0x20, {{20, 0, 0, 2048, 1.5, 3000}}, 6, 100, 102)},
        {"two_traces_log",
         make(0x03, {{20, 0, 0, 2000, 1.0, 2000}, {20, 0, 0, 2000, 1.0, 1000}}, 6, 100, 100)},
        {"rates_differ",
         make(0x00, {{20, 0, 0, 500, 1.0, 100}, {8, 0, 0, 200, 1.0, 100}}, 6, 100, 25)},
        {"rate_zero",
         make(0x00, {{0, 0.0, 0, 300, 1.0, 100}, {10, 0, 0, 300, 1.0, 100}}, 6, 100, 30)},
    };
}

} // namespace spectra_seeds

// Writes a folder of miniSEED files with libmseed, the independent writer, for
// the end-to-end run: COUNT files of one station, each ten minutes of a 20 Hz
// sine in 512-byte Steim 2 records, one after the other.
// Usage: tess_mseed_files DIR COUNT [STATION]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/tessival/mseed_ref.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR COUNT [STATION]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    tesstest::TPackParams p;
    p.station = argc > 3 ? argv[3] : "E2E1";
    p.rate = 20;
    for (int k = 0; k < count; ++k) {
        p.start_us = tesstest::unix_us(2024, 3, 7, 10, 10 * k);
        std::vector<int32_t> samples;
        for (int i = 0; i < 20 * 600; ++i)
            samples.push_back(int32_t(std::lround(1000 * std::sin(i / 15.0))));
        char name[32];
        std::snprintf(name, sizeof name, "/%s%02d.MSD", p.station.c_str(), k);
        std::ofstream f(dir + name, std::ios::binary);
        for (const auto& r : tesstest::pack_records(p, samples))
            f.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
        if (!f) return 1;
    }
    return tesstest::take_mseed_log().empty() ? 0 : 1;
}

// Writes a station library's data folder for the end-to-end run: one day
// folder (2024-03-07) with continuous 100 Hz HHZ in hours 00 to 02 (with a
// gap of 12.34 s in hour 01) and continuous 1 Hz LHZ in hours 00 to 05,
// packed by libmseed into 512-byte Steim 2 records.
// Usage: tess_station_library DATA_DIR
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessival/data/utils.h"
#include "tests/tessival/mseed_ref.h"

namespace {

int32_t value(int64_t i, double rate) {
    const double t = double(i) / rate;
    return int32_t(
        std::lround(2000 * std::sin(2 * M_PI * 0.01 * t) + 300 * std::sin(2 * M_PI * 0.3 * t)));
}

bool write(const std::string& data, const std::string& suffix, double rate, int hour, int64_t from,
           int64_t to, bool append) {
    tesstest::TPackParams pp;
    pp.location = suffix.substr(0, 2);
    pp.channel = suffix.substr(3, 3);
    pp.station = "E2E1";
    pp.rate = rate;
    pp.start_us = tesstest::unix_us(2024, 3, 7, hour) + std::llround(double(from) / rate * 1e6);
    std::vector<int32_t> s;
    const int64_t base = int64_t(hour) * std::llround(3600 * rate);
    for (int64_t i = from; i < to; ++i)
        s.push_back(value(base + i, rate));
    const std::string dir = data + "/D240307";
    std::filesystem::create_directories(dir);
    const std::string file = std::string("C37") + tess::to_hex_digit(hour) + "00" + suffix;
    std::ofstream f(dir + "/" + file,
                    std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    for (const auto& r : tesstest::pack_records(pp, s))
        f.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
    return bool(f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
        return 2;
    }
    const std::string data = argv[1];
    bool ok = true;
    for (int h = 0; h < 3; ++h) {
        if (h == 1) {
            ok = ok && write(data, "00.HHZ", 100, h, 0, 100000, false);
            ok = ok && write(data, "00.HHZ", 100, h, 101234, 360000, true);
        } else {
            ok = ok && write(data, "00.HHZ", 100, h, 0, 360000, false);
        }
    }
    for (int h = 0; h < 6; ++h)
        ok = ok && write(data, "00.LHZ", 1, h, 0, 3600, false);
    return ok ? 0 : 1;
}

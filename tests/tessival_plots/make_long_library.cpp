// Writes a station library's data folder of three days (2024-03-07 to
// 2024-03-09) of continuous 200 Hz HHZ, HHN and HHE, every hour file packed
// by libmseed into 512-byte Steim 2 records, for the end-to-end plot of
// three days.
// Usage: tess_long_library DATA_DIR
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessival/data/utils.h"
#include "tests/tessival/mseed_ref.h"

namespace {

// Computes one hour of samples at a time, packs it and writes it to a file of its own, going
// through days, then channels, then hours. The sample index runs on from the first day's midnight,
// so a channel's wave has no jump between hours or days. That makes 3 x 3 x 24 = 216 files.
constexpr double kRate = 200;
// Samples in one hour, 3600 x 200; it must change together with kRate.
constexpr int64_t kHour = 720000;

// The channel number sets the slow sine's frequency: 0.001, 0.0015 and 0.002 Hz for 0, 1 and 2.
int32_t value(int64_t i, int channel) {
    const double t = double(i) / kRate;
    return int32_t(std::lround(2000 * std::sin(2 * M_PI * (0.001 + 0.0005 * channel) * t) +
                               300 * std::sin(2 * M_PI * 0.3 * t)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
        return 2;
    }
    const std::string data = argv[1];
    const char* const channels[] = {"HHZ", "HHN", "HHE"};
    bool ok = true;
    for (int day = 7; day <= 9; ++day)
        for (int c = 0; c < 3; ++c)
            for (int h = 0; h < 24; ++h) {
                tesstest::TPackParams pp;
                pp.location = "00";
                pp.channel = channels[c];
                pp.station = "E2E1";
                pp.rate = kRate;
                pp.start_us = tesstest::unix_us(2024, 3, day, h);
                std::vector<int32_t> s(static_cast<size_t>(kHour));
                // Day 8, hour 1 gives (24 + 1) x 720000 = 18000000.
                const int64_t base = ((day - 7) * 24 + h) * kHour;
                for (int64_t i = 0; i < kHour; ++i)
                    s[size_t(i)] = value(base + i, c);
                // The zero before the day is fixed text, so this holds for one-digit days only.
                const std::string dir = data + "/D24030" + std::to_string(day);
                std::filesystem::create_directories(dir);
                const std::string file = std::string("C3") + tess::to_hex_digit(day) +
                                         tess::to_hex_digit(h) + "0000." + channels[c];
                std::ofstream f(dir + "/" + file, std::ios::binary | std::ios::trunc);
                for (const auto& r : tesstest::pack_records(pp, s))
                    f.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
                // A failure is remembered while the loops go on to the remaining files.
                ok = ok && bool(f);
            }
    return ok ? 0 : 1;
}

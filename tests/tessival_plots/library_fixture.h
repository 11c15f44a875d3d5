// A station library of two days written by libmseed: continuous 100 Hz
// HHZ and HHN, continuous 1 Hz LHZ, a 40 Hz event file, and a few names that
// are no valid day folders or hour files.
#pragma once

#include "tests/tessival_plots/plot_fixture.h"

namespace plottest {

struct TLibrary {
    TempDir dir;
    std::string data;            // the data directory, with a trailing "/"
    double day_a = 0, day_b = 0; // 2024-03-07 and 2024-03-08, seconds since 2000
    static constexpr int64_t kGapAt = 100000, kGapLength = 1234; // in HHZ's hour 1
    std::map<std::string, std::vector<std::string>> files; // stream suffix -> paths, in time order

    TLibrary() {
        data = dir.str();
        day_a = secs2000(2024, 3, 7);
        day_b = secs2000(2024, 3, 8);
        // Day B first: the list must come out sorted whatever the directory order.
        continuous("00.HHZ", 100, 2024, 3, 8, 5, 0, 360000);
        continuous("00.HHZ", 100, 2024, 3, 7, 0, 0, 360000);
        continuous("00.HHZ", 100, 2024, 3, 7, 1, 0, kGapAt);
        continuous("00.HHZ", 100, 2024, 3, 7, 1, kGapAt + kGapLength, 360000, true);
        continuous("00.HHZ", 100, 2024, 3, 7, 2, 0, 360000);
        continuous("00.HHN", 100, 2024, 3, 7, 0, 0, 360000);
        for (int h = 0; h < 24; ++h)
            continuous("00.LHZ", 1, 2024, 3, 7, h, 0, 3600);
        event("__.EHZ", 40, 2024, 3, 7, 1, 23, 4800);
        // Not day folders: a name with letters, a plain file, a longer name.
        std::filesystem::create_directories(data + "D2403AA");
        std::ofstream(data + "D240309") << "x";
        std::filesystem::create_directories(data + "D2403070");
        // Hour digits past 23 name no hour cell.
        std::filesystem::copy_file(files["00.HHN"].front(),
                                   data + day_folder(2024, 3, 7) + "/C37O0000.HHE");
        std::filesystem::copy_file(files["00.HHN"].front(),
                                   data + day_folder(2024, 3, 7) + "/C37Z0000.HHE");
    }

    // Samples [from, to) of the hour's stream, the index counted from the hour's start.
    void continuous(const std::string& suffix, double rate, int y, int mo, int d, int hour,
                    int64_t from, int64_t to, bool append = false) {
        tesstest::TPackParams pp;
        pp.location = suffix.substr(0, 2) == "__" ? "" : suffix.substr(0, 2);
        pp.channel = suffix.substr(3, 3);
        pp.rate = rate;
        pp.start_us =
            tesstest::unix_us(y, mo, d, hour) + int64_t(std::llround(double(from) / rate * 1e6));
        std::vector<int32_t> s;
        const int64_t base = int64_t(hour) * int64_t(std::llround(3600 * rate));
        for (int64_t i = from; i < to; ++i)
            s.push_back(signal(base + i, rate));
        const std::string path =
            data + day_folder(y, mo, d) + "/" + library_file('C', mo, d, hour, 0, suffix);
        write_records(path, tesstest::pack_records(pp, s), append);
        auto& list = files[suffix];
        if (list.empty() || list.back() != path) list.push_back(path);
    }

    void event(const std::string& suffix, double rate, int y, int mo, int d, int hour, int minute,
               int64_t count) {
        tesstest::TPackParams pp;
        pp.location = "";
        pp.channel = suffix.substr(3, 3);
        pp.rate = rate;
        pp.start_us = tesstest::unix_us(y, mo, d, hour, minute);
        std::vector<int32_t> s;
        for (int64_t i = 0; i < count; ++i)
            s.push_back(signal(i, rate, 500));
        const std::string path =
            data + day_folder(y, mo, d) + "/" + library_file('E', mo, d, hour, minute, suffix);
        write_records(path, tesstest::pack_records(pp, s));
        files[suffix].push_back(path);
    }
};

// Every 512-byte record of a file.
inline std::vector<std::vector<uint8_t>> file_records(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> r(512);
    while (f.read(reinterpret_cast<char*>(r.data()), 512))
        out.push_back(r);
    return out;
}

} // namespace plottest

// A viewer state for the plot tests: the globals, the shell hooks the plots
// use, one selection, and the lines written to the message list. A station
// library on disk can be written with libmseed's packer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/timebase.h"
#include "tessival/data/decompress.h"
#include "tessival/data/tessglobals.h"
#include "tessival/data/utils.h"
#include "tessival/plots/plotshell.h"
#include "tests/tessival/mseed_ref.h"

namespace plottest {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        static int made = 0;
        path = std::filesystem::temp_directory_path() /
               ("tessplot-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(++made));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string str() const { return path.string() + "/"; }
};

struct TPlotFixture {
    tess::TViewerGlobals g;
    tess::TPlotShell shell;
    tess::TDataSelection sel;
    std::vector<std::string> log;
    tess::TPlotOptions defaults = tess::kDefaultPlotOptions;
    std::vector<const tess::TIirFilter*> filters;

    TPlotFixture() {
        g.on_log_line = [this](const std::string& s) { log.push_back(s); };
        g.pump_slice.set_interval_ms(0);
        g.memory_slice.set_interval_ms(0);
        g.read_memory_status = [] {
            tess::TMemoryStatus s;
            s.physical_bytes = 1LL << 33;
            s.page_file_total = 1LL << 34;
            s.page_file_free = 1LL << 33;
            s.heap_bytes = 1LL << 20;
            return s;
        };
        shell.g = &g;
        shell.message_lines = [this] { return log; };
        shell.plot_defaults = [this] { return defaults; };
        shell.iir_filters = [this] { return filters; };
    }

    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

// Seconds since 2000 and microseconds since 1970 of a time.
inline double secs2000(int y, int mo, int d, int h = 0, int mi = 0, double s = 0) {
    return double(tesstest::unix_us(y, mo, d, h, mi, s)) / 1e6 - double(kUnixTo2000);
}

inline void write_records(const std::filesystem::path& p,
                          const std::vector<std::vector<uint8_t>>& recs, bool append = false) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    for (const auto& r : recs)
        f.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
}

// A station library file name: kind, month, day, hour, minute, suffix.
inline std::string library_file(char kind, int month, int day, int hour, int minute,
                                const std::string& suffix) {
    return std::string(1, kind) + tess::to_hex_digit(month) + tess::to_hex_digit(day) +
           tess::to_hex_digit(hour) + tess::pad_two_digits(minute) + suffix;
}

inline std::string day_folder(int y, int m, int d) {
    return "D" + tess::pad_two_digits(y - 2000) + tess::pad_two_digits(m) + tess::pad_two_digits(d);
}

// A sine with a few spikes, reproducible from the sample's index.
inline int32_t signal(int64_t i, double rate, double amplitude = 2000) {
    const double t = double(i) / rate;
    int32_t v = int32_t(std::lround(amplitude * std::sin(2 * M_PI * 0.05 * t) +
                                    300 * std::sin(2 * M_PI * 1.3 * t)));
    if (i % 500009 == 0) v += 40000;
    return v;
}

// One segment of a stream written by libmseed: samples from index `first`.
struct TSegment {
    double start = 0; // seconds since 2000
    int64_t first = 0, count = 0;
};

} // namespace plottest

// A fresh viewer state with one selection, one stream row and one trace, and
// the lines the data access logged.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessival/data/decompress.h"
#include "tessival/data/tessglobals.h"

namespace tesstest {

// A directory of its own for each test.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("tessdata-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string str() const { return path.string() + "/"; }
};

inline void write_file(const std::filesystem::path& p,
                       const std::vector<std::vector<uint8_t>>& records) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    for (const auto& r : records)
        f.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
}

struct TTraceFixture {
    tess::TViewerGlobals g;
    tess::TDataSelection sel;
    tess::TStreamRow* row = nullptr;
    tess::TTrace* trace = nullptr;
    std::vector<std::string> log;

    TTraceFixture() {
        g.on_log_line = [this](const std::string& s) { log.push_back(s); };
        sel.rows.push_back(std::make_unique<tess::TStreamRow>());
        row = sel.rows.back().get();
        row->channel = "BHZ";
        row->location = "00";
        sel.traces.push_back(std::make_unique<tess::TTrace>());
        trace = sel.traces.back().get();
        trace->row = row;
        sel.current_trace = trace;
        g.selection = &sel;
        g.pump_slice.set_interval_ms(0);
        g.memory_slice.set_interval_ms(0);
        g.read_memory_status = [] {
            tess::TMemoryStatus s;
            s.physical_bytes = 1LL << 33;
            s.page_file_total = 1LL << 34;
            s.page_file_free = 1LL << 33;
            return s;
        };
    }

    // Decodes records of the given length in order.
    void decode(const std::vector<std::vector<uint8_t>>& records) {
        for (const auto& r : records) {
            g.record_length = int(r.size());
            std::copy(r.begin(), r.end(), g.record.begin());
            tess::decode_and_log(g);
        }
    }

    // The trace's samples as values (gap words as INT32_MIN).
    std::vector<int32_t> values() const {
        std::vector<int32_t> out;
        for (int64_t k = 0; k < trace->sample_count; ++k) {
            const uint32_t w = trace->samples[size_t(k)];
            out.push_back(tess::is_gap_word(w) ? INT32_MIN : tess::sample_value(w));
        }
        return out;
    }

    // Lines other than the one every trace without a clock-locked record gets.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& s : log)
            if (s != "...there was no external time reference pulse within the file")
                out.push_back(s);
        return out;
    }
};

} // namespace tesstest

// Steim 2 compression and decompression of realistic seismic data (seeded
// noise with events) by the library and by libmseed, into and out of 512-byte
// records. Run with run_steim_bench.sh for the rates and their ratio.
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "lib610/libseed.h"
#include "lib610/libsteim.h"

using namespace lib610;

namespace {

const std::vector<int32_t>& samples() {
    static std::vector<int32_t> v = [] {
        std::mt19937 rng(2024);
        std::normal_distribution<double> noise(0, 40);
        std::vector<int32_t> s;
        const int n = 1 << 20;
        double micro = 0;
        for (int i = 0; i < n; ++i) {
            micro = 0.98 * micro + noise(rng); // coloured background
            double x = micro + 2000 * std::sin(i * 2 * M_PI / 700.0);
            int e = i % 40000; // an event every 400 s at 100 sps
            if (e >= 20000)
                x += 3e5 * std::exp(-(e - 20000) / 3000.0) * std::sin(e * 2 * M_PI / 25.0);
            s.push_back(int32_t(std::lround(x)));
        }
        return s;
    }();
    return v;
}

std::vector<uint8_t> ours_compress(const std::vector<int32_t>& s) {
    std::vector<uint8_t> out;
    out.reserve(s.size() * 2);
    TSteimWriter w;
    size_t pos = 0;
    double t = 315532800.0;
    TSeedHeader h;
    std::memcpy(h.station, "BENCH", 5);
    std::memcpy(h.channel, "HHZ", 3);
    std::memcpy(h.network, "XX", 2);
    h.rate_factor = 100;
    h.blockette_count = 2;
    h.data_offset = 64;
    h.b1000_next = 56;
    while (pos < s.size()) {
        size_t at = out.size();
        out.resize(at + 512);
        uint8_t* rec = out.data() + at;
        std::memset(rec, 0, 512);
        steim_start_record(w, rec);
        int n = steim2_compress_record(w, s.data() + pos, int(s.size() - pos));
        steim_store_last_sample(w);
        h.start_time = t;
        h.samples = uint16_t(n);
        h.frame_count = uint8_t(w.frames_used - 1);
        uint8_t* p = rec;
        store_data_header(p, h, true);
        pos += size_t(n);
        t += n / 100.0;
    }
    return out;
}

void collect(char* rec, int len, void* out) {
    auto* v = static_cast<std::vector<uint8_t>*>(out);
    v->insert(v->end(), reinterpret_cast<uint8_t*>(rec), reinterpret_cast<uint8_t*>(rec) + len);
}

std::vector<uint8_t> mseed_compress(const std::vector<int32_t>& s) {
    std::vector<uint8_t> out;
    out.reserve(s.size() * 2);
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, "XX");
    std::strcpy(msr->station, "BENCH");
    std::strcpy(msr->channel, "HHZ");
    msr->starttime = int64_t(1262304000) * HPTMODULUS;
    msr->samprate = 100.0;
    msr->reclen = 512;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->sampletype = 'i';
    msr->datasamples = const_cast<int32_t*>(s.data());
    msr->numsamples = int64_t(s.size());
    int64_t packed = 0;
    msr_pack(msr, collect, &out, &packed, 1, 0);
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out;
}

void BM_Compress_Library(benchmark::State& st) {
    const auto& s = samples();
    for (auto _ : st)
        benchmark::DoNotOptimize(ours_compress(s));
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}

void BM_Compress_Libmseed(benchmark::State& st) {
    const auto& s = samples();
    for (auto _ : st)
        benchmark::DoNotOptimize(mseed_compress(s));
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}

void BM_Decompress_Library(benchmark::State& st) {
    static const std::vector<uint8_t> recs = ours_compress(samples());
    std::vector<int32_t> out(600);
    int64_t total = 0;
    for (auto _ : st) {
        for (size_t off = 0; off < recs.size(); off += 512) {
            const uint8_t* p = recs.data() + off;
            TSeedHeader h;
            load_data_header(p, h, true);
            int n = steim2_decode_frames(recs.data() + off + h.data_offset, h.frame_count,
                                         h.samples, out.data());
            benchmark::DoNotOptimize(out.data());
            total += n;
        }
    }
    st.SetItemsProcessed(total);
}

void BM_Decompress_Libmseed(benchmark::State& st) {
    static std::vector<uint8_t> recs = ours_compress(samples());
    ms_loginit(nullptr, nullptr, nullptr, nullptr);
    int64_t total = 0;
    MSRecord* msr = nullptr;
    for (auto _ : st) {
        for (size_t off = 0; off < recs.size(); off += 512) {
            if (msr_unpack(reinterpret_cast<char*>(recs.data() + off), 512, &msr, 1, 0) ==
                MS_NOERROR)
                total += msr->numsamples;
            benchmark::DoNotOptimize(msr->datasamples);
        }
    }
    msr_free(&msr);
    st.SetItemsProcessed(total);
}

} // namespace

BENCHMARK(BM_Compress_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress_Libmseed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress_Libmseed)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

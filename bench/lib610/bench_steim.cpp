// lib610's Steim 2 against libmseed on a day of 100-sps data that uses every
// difference width: the packer (the record builder's 512-byte records), the
// record reader (records of 512 and 4096 bytes that libmseed packed) and the
// reader of the datalogger's compressed blockettes (one second each, as the
// simulated datalogger encodes them), each beside libmseed's unpacking or
// packing of the same samples.
//
// The machine may be shared: every benchmark is repeated (interleaved with
// the others) and the best repetition of each is compared. Goals, printed
// beside the ratios: the readers at least 2.3x libmseed 2.19 (twice libmseed
// 3.4, which decodes Steim 2 about 1.1x faster than 2.19), the packer at
// least 2x.
#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "lib610/libseed.h"
#include "lib610/libsteim.h"
#include "tools/v610sim/steim2enc.h"

using namespace lib610;

namespace {

using Bytes = std::vector<uint8_t>;

// Swallows libmseed's log and error messages, so that they neither reach the report nor cost time
// in a measured loop.
void quiet(char*) {}

// A day at 100 sps: a random walk whose step size changes every 5 s over 16
// octaves, so the packing uses every difference width.
const std::vector<int32_t>& day() {
    // Built on the first call and shared afterwards. The fixed seed gives the packers, readers and
    // blockettes the same samples in every run, so their rates can be compared.
    static const std::vector<int32_t> s = [] {
        std::mt19937 rng(42);
        std::vector<int32_t> v(8640000);
        double x = 0, scale = 8;
        for (size_t k = 0; k < v.size(); ++k) {
            if (k % 500 == 0) scale = double(1 << (rng() % 16));
            // A fresh distribution for each sample keeps no spare value drawn at an earlier scale.
            x += std::normal_distribution<double>(0, scale)(rng);
            // Halving keeps the walk within 1e8, well inside int32_t. The jump it causes, about
            // 5e7, still fits the 30-bit difference that is Steim 2's widest.
            if (x > 1e8 || x < -1e8) x *= 0.5;
            v[k] = int32_t(x);
        }
        return v;
    }();
    return s;
}

// The record builder's way: 512-byte records, header and frames.
Bytes library_pack(const std::vector<int32_t>& s) {
    Bytes out;
    out.reserve(s.size() * 2);
    TSteimWriter w;
    size_t pos = 0;
    double t = 315532800.0;
    TSeedHeader h;
    std::memcpy(h.station, "BENCH", 5);
    std::memcpy(h.channel, "HHZ", 3);
    std::memcpy(h.network, "XX", 2);
    h.rate_factor = 100;
    // The 48-byte fixed header and two 8-byte blockettes fill the first 64-byte frame: the second
    // blockette starts at 48 + 8 = 56 and the data at 64.
    h.blockette_count = 2;
    h.data_offset = 64;
    h.b1000_next = 56;
    while (pos < s.size()) {
        const size_t at = out.size();
        out.resize(at + 512);
        // Taken only after the resize, which may move the buffer; a pointer from an earlier pass
        // would dangle.
        uint8_t* rec = out.data() + at;
        std::memset(rec, 0, 512);
        steim_start_record(w, rec);
        // Returns how many samples went into this record, which depends on how well they compress.
        // The last sample and the header can only be stored afterwards, as both depend on that
        // count.
        const int n = steim2_compress_record(w, s.data() + pos, int(s.size() - pos));
        steim_store_last_sample(w);
        h.start_time = t;
        h.samples = uint16_t(n);
        // The header's own frame is not counted: 8 frames used in a 512-byte record give 7.
        h.frame_count = uint8_t(w.frames_used - 1);
        uint8_t* p = rec;
        store_data_header(p, h, true);
        pos += size_t(n);
        // The next record starts where this one ends: 400 samples at 100 sps move the time on by 4
        // s.
        t += n / 100.0;
    }
    return out;
}

// Record handler for msr_pack, which passes its last packed record and the caller's Bytes as out.
// The bytes are copied because libmseed reuses its record buffer.
void collect(char* rec, int len, void* out) {
    auto* v = static_cast<Bytes*>(out);
    v->insert(v->end(), reinterpret_cast<uint8_t*>(rec), reinterpret_cast<uint8_t*>(rec) + len);
}

Bytes libmseed_pack(const std::vector<int32_t>& s, int reclen) {
    Bytes out;
    out.reserve(s.size() * 2);
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, "XX");
    std::strcpy(msr->station, "BENCH");
    std::strcpy(msr->channel, "HHZ");
    // libmseed counts time in ticks of 1/HPTMODULUS second, so epoch seconds are scaled up.
    msr->starttime = int64_t(1262304000) * HPTMODULUS;
    msr->samprate = 100.0;
    msr->reclen = reclen;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->sampletype = 'i';
    // The record only borrows the caller's samples; packing reads them and does not change them.
    msr->datasamples = const_cast<int32_t*>(s.data());
    msr->numsamples = int64_t(s.size());
    int64_t packed = 0;
    // The 1 after packed is the flush flag: the last, partly filled record is written too. Without
    // it the day's tail would be missing and the readers' sample count would fail.
    msr_pack(msr, collect, &out, &packed, 1, 0);
    // msr_free also frees datasamples, which here belongs to the caller's vector, so it must be
    // detached first.
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out;
}

// Packs the day once per record length. An empty entry means not packed yet, and references into a
// std::map stay valid when another length is added.
const Bytes& libmseed_records(int reclen) {
    static std::map<int, Bytes> cache;
    Bytes& b = cache[reclen];
    if (b.empty()) {
        ms_loginit(quiet, nullptr, quiet, nullptr);
        b = libmseed_pack(day(), reclen);
    }
    return b;
}

// The datalogger's compressed blockettes (kind 0xE8), one per second.
struct TBlockettes {
    Bytes bytes;
    // Start of each blockette in bytes, plus one final entry for the end, so blockette k spans
    // offsets[k] to offsets[k + 1].
    std::vector<size_t> offsets;
};
const TBlockettes& blockettes() {
    static const TBlockettes b = [] {
        TBlockettes r;
        const std::vector<int32_t>& s = day();
        int32_t prev = 0;
        for (size_t at = 0; at < s.size(); at += 100) {
            const std::vector<int32_t> second(s.begin() + long(at), s.begin() + long(at + 100));
            const v610sim::Steim2Words w = v610sim::steim2_encode(prev, second);
            // The data words start at the next multiple of 4 behind the 10-byte head and the map:
            // 4 map words end at 18, so the data starts at 20. The gap stays zero.
            const size_t off = (10 + 2 * w.map.size() + 3) & ~size_t(3);
            Bytes blk(off + 4 * w.data.size(), 0);
            blk[0] = 0xE8;
            put_be16(blk.data() + 2, uint16_t(blk.size()));
            put_be32(blk.data() + 4, uint32_t(prev));
            put_be16(blk.data() + 8, uint16_t(off));
            for (size_t i = 0; i < w.map.size(); ++i)
                put_be16(blk.data() + 10 + 2 * i, w.map[i]);
            for (size_t i = 0; i < w.data.size(); ++i)
                put_be32(blk.data() + off + 4 * i, w.data[i]);
            r.offsets.push_back(r.bytes.size());
            r.bytes.insert(r.bytes.end(), blk.begin(), blk.end());
            // The first difference of the next second is taken from this sample, which its
            // blockette carries at byte 4.
            prev = second.back();
        }
        r.offsets.push_back(r.bytes.size());
        return r;
    }();
    return b;
}

// 86,400 s at 100 sps. Must equal the size of day(), as the readers size their output and check
// their totals by it.
const int64_t kDaySamples = 8640000;

void BM_Pack_Library(benchmark::State& st) {
    const auto& s = day();
    for (auto _ : st)
        benchmark::DoNotOptimize(library_pack(s));
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}

void BM_Pack_Libmseed(benchmark::State& st) {
    const auto& s = day();
    // Repeated here because this benchmark may run before libmseed_records() has silenced the log,
    // or without it.
    ms_loginit(quiet, nullptr, quiet, nullptr);
    for (auto _ : st)
        benchmark::DoNotOptimize(libmseed_pack(s, 512));
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}

void BM_RecordDecode_Library(benchmark::State& st) {
    const int reclen = int(st.range(0));
    const Bytes& recs = libmseed_records(reclen);
    std::vector<int32_t> out(static_cast<size_t>(kDaySamples));
    for (auto _ : st) {
        int64_t total = 0;
        for (size_t off = 0; off < recs.size(); off += size_t(reclen)) {
            const uint8_t* r = recs.data() + off;
            const int nsamp = be16(r + 30);
            // Bytes 30 and 44 of the header hold the sample count and the data offset. With data
            // at 64, a 512-byte record has (512 - 64) / 64 = 7 frames and a 4096-byte one 63.
            const int data = be16(r + 44);
            const int n =
                steim2_decode_frames(r + data, (reclen - data) / 64, nsamp, out.data() + total);
            if (n != nsamp) st.SkipWithError("decode");
            total += n;
        }
        benchmark::DoNotOptimize(out.data());
        if (total != kDaySamples) st.SkipWithError("sample count");
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kDaySamples);
}

// libmseed's unpacking into an array of samples, as the readers write theirs.
void BM_RecordDecode_Libmseed(benchmark::State& st) {
    const int reclen = int(st.range(0));
    // A copy, because msr_unpack takes a mutable buffer and the cached records are shared with the
    // other reader.
    Bytes recs = libmseed_records(reclen);
    std::vector<int32_t> out(static_cast<size_t>(kDaySamples));
    MSRecord* msr = nullptr;
    for (auto _ : st) {
        int64_t total = 0;
        for (size_t off = 0; off < recs.size(); off += size_t(reclen)) {
            // Allocates msr on the first call and reuses it from then on, so its samples must be
            // copied out before the next record. The 1 asks for the samples to be unpacked, not
            // just the header.
            msr_unpack(reinterpret_cast<char*>(recs.data() + off), reclen, &msr, 1, 0);
            const auto* s = static_cast<const int32_t*>(msr->datasamples);
            std::copy(s, s + msr->numsamples, out.begin() + long(total));
            total += msr->numsamples;
        }
        benchmark::DoNotOptimize(out.data());
        if (total != kDaySamples) st.SkipWithError("sample count");
    }
    msr_free(&msr);
    st.SetItemsProcessed(int64_t(st.iterations()) * kDaySamples);
}

void BM_BlocketteDecode_Library(benchmark::State& st) {
    const TBlockettes& b = blockettes();
    std::vector<int32_t> out(size_t(kDaySamples) + 1024);
    std::vector<TDecodedWord> words(200);
    for (auto _ : st) {
        int64_t total = 0;
        // Stops one short of the last offset, which only marks the end.
        for (size_t k = 0; k + 1 < b.offsets.size(); ++k) {
            TBlocketteLayout l;
            parse_compressed_blockette(b.bytes.data() + b.offsets[k],
                                       b.offsets[k + 1] - b.offsets[k], l);
            int used = 0;
            int32_t last = 0;
            total += steim2_decode_words(l.map, l.map_bytes, l.data, l.word_count, l.previous,
                                         out.data() + total, 1000, words.data(), used, last);
        }
        benchmark::DoNotOptimize(out.data());
        if (total != kDaySamples) st.SkipWithError("sample count");
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kDaySamples);
}

BENCHMARK(BM_Pack_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack_Libmseed)->Unit(benchmark::kMillisecond);
// The argument name becomes part of the run name, as in "BM_RecordDecode_Library/reclen:512". The
// table in main looks rates up by that text, so both must change together.
BENCHMARK(BM_RecordDecode_Library)
    ->Arg(512)
    ->Arg(4096)
    ->ArgName("reclen")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDecode_Libmseed)
    ->Arg(512)
    ->Arg(4096)
    ->ArgName("reclen")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocketteDecode_Library)->Unit(benchmark::kMillisecond);

// Keeps the best rate of each benchmark's repetitions.
class TBestReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Leaves out the mean, median and deviation rows that repetitions add, and failed
            // runs.
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            // A new entry starts at 0, so the first repetition always replaces it.
            double& best = rates[r.run_name.str()];
            best = std::max(best, double(it->second));
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    // Initialize gets this copy since argv cannot grow. The added pointers refer to reps and
    // interleave, which therefore live as long as main.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    // A repetition count on the command line replaces both defaults, so interleaving must then be
    // asked for as well.
    if (!given) {
        args.push_back(reps.data());
        args.push_back(interleave.data());
    }
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    TBestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Line {
        const char* what;
        std::string ours, theirs;
        double goal;
    };
    const Line lines[] = {
        {"packer, 512-byte records", "BM_Pack_Library", "BM_Pack_Libmseed", 2.0},
        {"record reader, 512-byte records", "BM_RecordDecode_Library/reclen:512",
         "BM_RecordDecode_Libmseed/reclen:512", 2.3},
        {"record reader, 4096-byte records", "BM_RecordDecode_Library/reclen:4096",
         "BM_RecordDecode_Libmseed/reclen:4096", 2.3},
        {"blockette reader (against 512-byte records)", "BM_BlocketteDecode_Library",
         "BM_RecordDecode_Libmseed/reclen:512", 2.3},
    };
    std::printf("\nlib610 Steim 2 against libmseed %s (best of the repetitions):\n",
                LIBMSEED_VERSION);
    for (const Line& l : lines) {
        // A benchmark that was filtered out or failed has no entry and reads as 0. Its line is
        // then left out, which also avoids dividing by zero.
        const double ours = reporter.rates[l.ours], theirs = reporter.rates[l.theirs];
        if (ours > 0 && theirs > 0)
            std::printf("  %-44s %7.1f Msamples/s, libmseed %6.1f Msamples/s, ratio %.2fx (goal "
                        "%.1fx) %s\n",
                        l.what, ours / 1e6, theirs / 1e6, ours / theirs, l.goal,
                        ours / theirs >= l.goal ? "met" : "NOT MET");
    }
    // A missed goal is only printed; it does not change the exit status.
    return 0;
}

// The log viewers' lines from 1,000,000 records libmseed packed (half ASCII
// message records, half records holding a timing, a sine calibration and a
// Murdock event blockette), against libmseed's msr_unpack of the same
// records. Each blockette record is walked once per viewer kind (timing,
// calibrations, events), as three viewers would.
//
// The machine may be shared: the two runs alternate, the best of five of
// each is compared, and the load average is printed with the figures.
#include <libmseed.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tessival/data/loglines.h"

using namespace tess;
using Record = std::vector<uint8_t>;

namespace {

// Measures how long it takes to turn a prepared pool of records into viewer lines, compared with
// libmseed unpacking the same pool. The pool is built once, before any timing, with message
// records at even positions and blockette records at odd ones; run_lines relies on that order to
// pick the function for a record. Both runs go over the pool kPasses times, and main keeps the
// shortest time of each for the ratio and the verdict.
constexpr int kPool = 1000;       // distinct records
constexpr int kRecords = 1000000; // records per run
// kPool has to divide kRecords evenly: 300 would give 3333 passes and 999,900 records, and the
// count check in main would then fail.
constexpr int kPasses = kRecords / kPool;

// Given to ms_loginit for both log and error output, so libmseed's messages neither clutter the
// figures nor cost printing time.
void quiet(char*) {}

void collect(char* record, int reclen, void* data) {
    // The bytes are copied because the buffer belongs to msr_pack. The cast needs data to be
    // exactly a pointer to a vector of Record.
    static_cast<std::vector<Record>*>(data)->emplace_back(record, record + reclen);
}

// Common header for both kinds of record; the caller frees it. Odd n gets BHZ and even n gets LOG,
// the same split main uses for the pool.
MSRecord* header(int n) {
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, "XX");
    std::strcpy(msr->station, "STA1");
    std::strcpy(msr->location, "00");
    std::strcpy(msr->channel, n % 2 ? "BHZ" : "LOG");
    msr->dataquality = 'D';
    msr->reclen = 512;
    msr->byteorder = 1;
    msr->encoding = DE_ASCII;
    msr->sampletype = 'a';
    // libmseed counts time in microseconds, so neighbouring records lie 60,000,000 units apart.
    msr->starttime = (int64_t(1710000000) + n * 60) * 1000000;
    return msr;
}

// Spreads the times over the day while staying in range: n = 100 gives hour 4, minute 40 and fract
// 100, with the seconds left at zero.
BTime onset(int n) {
    BTime t{};
    t.year = 2024;
    t.day = 70;
    t.hour = uint8_t(n % 24);
    t.min = uint8_t(n % 60);
    t.fract = uint16_t(n % 10000);
    return t;
}

// The text is about 60 bytes and fits one record, so the flush flag is what makes msr_pack hand
// out the partly filled record. If nothing was packed, at(0) throws.
Record message_record(int n) {
    MSRecord* msr = header(n);
    std::string text = "Clock phase " + std::to_string(n) + " locked to GPS\r\n" +
                       "VCO correction " + std::to_string(n % 100) + " percent\r\n";
    msr->datasamples = text.data();
    msr->numsamples = int64_t(text.size());
    std::vector<Record> out;
    int64_t packed = 0;
    msr_pack(msr, collect, &out, &packed, 1, 0);
    // The samples belong to the local string; without this msr_free would try to free them.
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out.at(0);
}

// Builds a record with no data section: the blockettes are chained on the header, then
// msr_pack_header writes both into a zeroed 512-byte buffer.
Record blockette_record(int n) {
    MSRecord* msr = header(n);
    blkt_500_s timing{};
    timing.vco_correction = float(n % 100);
    timing.time = onset(n);
    timing.reception_qual = 100;
    // These text fields have a fixed width and no terminator, so the literal is padded to 16
    // characters and the fields below are filled with spaces before their text is copied in.
    std::memcpy(timing.exception_type, "UNEXPECTED      ", 16);
    std::memset(timing.clock_model, ' ', 32);
    std::memcpy(timing.clock_model, "GPS", 3);
    std::memset(timing.clock_status, ' ', 128);
    blkt_310_s sine{};
    sine.time = onset(n);
    sine.duration = 6000000;
    sine.period = 0.5f;
    sine.amplitude = float(n);
    std::memcpy(sine.input_channel, "BHC", 3);
    std::memset(sine.coupling, ' ', 12);
    std::memset(sine.rolloff, ' ', 12);
    blkt_201_s event{};
    event.amplitude = float(n * 3);
    event.period = 0.75f;
    event.background_estimate = 310.0f;
    event.time = onset(n);
    std::memset(event.detector, ' ', 24);
    std::memcpy(event.detector, "Z_SPWWSS", 8);
    blkt_1000_s b1000{};
    b1000.encoding = DE_ASCII;
    b1000.byteorder = 1;
    // The length is stored as a power of two: 2 to the 9th is 512, which must agree with
    // msr->reclen and the size of out.
    b1000.reclen = 9;
    // The closing 0 appends to the end of the chain, so the blockettes stand in the order of these
    // calls, 1000 first.
    msr_addblockette(msr, reinterpret_cast<char*>(&b1000), sizeof b1000, 1000, 0);
    msr_addblockette(msr, reinterpret_cast<char*>(&timing), sizeof timing, 500, 0);
    msr_addblockette(msr, reinterpret_cast<char*>(&sine), sizeof sine, 310, 0);
    msr_addblockette(msr, reinterpret_cast<char*>(&event), sizeof event, 201, 0);
    Record out(512, 0);
    msr->record = reinterpret_cast<char*>(out.data());
    if (msr_pack_header(msr, 1, 0) < 0) std::abort();
    msr->record = nullptr;
    msr_free(&msr);
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One run of the line formats: seconds, and the lines made.
double run_lines(const std::vector<Record>& pool, uint64_t& lines) {
    lines = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass) {
        // A new cache for each pass keeps the lists at one pool's size instead of growing over a
        // million records.
        TListCache c;
        for (size_t k = 0; k < pool.size(); ++k) {
            const Record& r = pool[k];
            if (k % 2 == 0) {
                add_message_record_lines(c, r.data(), r.size());
            } else {
                for (TLogKind kind : {TLogKind::timing, TLogKind::calibrations, TLogKind::events})
                    scan_record_blockettes(c, kind, r.data(), r.size());
            }
        }
        // The count has to be read before the cache is freed. Freeing falls inside the measured
        // time, as part of the cost of the lines.
        lines += c.count;
        free_list_cache(c);
    }
    return seconds_since(t0);
}

// One run of libmseed's unpacking with its data (the text) and blockettes.
double run_unpack(std::vector<Record>& pool, uint64_t& unpacked) {
    unpacked = 0;
    // One MSRecord is reused for all calls: the first call allocates it and later ones refill it.
    MSRecord* msr = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass)
        for (Record& r : pool)
            if (msr_unpack(reinterpret_cast<char*>(r.data()), int(r.size()), &msr, 1, 0) ==
                MS_NOERROR)
                ++unpacked;
    // The clock is read before msr_free, so the final release is not counted.
    const double s = seconds_since(t0);
    msr_free(&msr);
    return s;
}

} // namespace

int main() {
    ms_loginit(quiet, nullptr, quiet, nullptr);
    std::vector<Record> pool;
    for (int n = 0; n < kPool; ++n)
        pool.push_back(n % 2 == 0 ? message_record(n) : blockette_record(n));
    double best_lines = 1e30, best_unpack = 1e30;
    uint64_t lines = 0, unpacked = 0;
    for (int rep = 0; rep < 5; ++rep) {
        best_lines = std::min(best_lines, run_lines(pool, lines));
        best_unpack = std::min(best_unpack, run_unpack(pool, unpacked));
    }
    // Records that fail to unpack would make libmseed look faster than it is, so a short count
    // ends the program with status 1 and no comparison.
    if (unpacked != uint64_t(kRecords)) {
        std::printf("libmseed unpacked %llu of %d records\n", (unsigned long long)unpacked,
                    kRecords);
        return 1;
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    // Lower is better: 0.90 s of lines against 0.50 s of unpacking gives 1.80 and PASS. The
    // verdict is printed only; the exit status is 0 for FAIL as well.
    const double ratio = best_lines / best_unpack;
    std::printf("records: %d (libmseed-packed, 512 bytes)\n", kRecords);
    std::printf("line formats: %.3f s, %llu lines, %.0f lines/s, %.0f records/s\n", best_lines,
                (unsigned long long)lines, double(lines) / best_lines, kRecords / best_lines);
    std::printf("libmseed msr_unpack: %.3f s, %.0f records/s\n", best_unpack,
                kRecords / best_unpack);
    std::printf("time ratio (line formats / msr_unpack): %.2f (goal: at most 2.00)\n", ratio);
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("verdict: %s\n", ratio <= 2.0 ? "PASS" : "FAIL");
    return 0;
}

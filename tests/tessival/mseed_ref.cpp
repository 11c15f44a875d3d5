/*
 * Builds and reads miniSEED records through libmseed for the tests. The packing functions fill a
 * library record from the caller's parameters, let the library write it into byte vectors and free
 * it before they return; the reading functions unpack a copy of the bytes and take out the values
 * before the free. Each of them first sets up the log capture, so the library's messages gather in
 * one list for the whole process until take_mseed_log empties it. The time helper stands apart and
 * only does arithmetic.
 */
#include "tests/tessival/mseed_ref.h"

#include <libmseed.h>

#include <cmath>
#include <mutex>

#include "common/timebase.h"

namespace tesstest {

namespace {

std::vector<std::string>& log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

void capture(char* message) {
    log_lines().push_back(message ? message : "");
}

void init_log() {
    static std::once_flag once;
    // Both ordinary and error messages go to the same function, without prefixes, so they stay in
    // the order in which they came.
    std::call_once(once, [] { ms_loginit(capture, nullptr, capture, nullptr); });
}

// The library calls this for each finished record. The bytes are copied because the buffer belongs
// to the library, and "data" must point to exactly this vector type, as the cast is unchecked.
void collect(char* record, int reclen, void* data) {
    auto* out = static_cast<std::vector<std::vector<uint8_t>>*>(data);
    out->emplace_back(reinterpret_cast<uint8_t*>(record),
                      reinterpret_cast<uint8_t*>(record) + reclen);
}

} // namespace

std::vector<std::vector<uint8_t>> pack_records(const TPackParams& pack,
                                               const std::vector<int32_t>& samples) {
    init_log();
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->network, sizeof msr->network, "%s", pack.network.c_str());
    std::snprintf(msr->station, sizeof msr->station, "%s", pack.station.c_str());
    std::snprintf(msr->location, sizeof msr->location, "%s", pack.location.c_str());
    std::snprintf(msr->channel, sizeof msr->channel, "%s", pack.channel.c_str());
    msr->dataquality = 'D';
    msr->reclen = pack.reclen;
    msr->encoding = int8_t(pack.encoding);
    // 1 means big-endian to libmseed.
    msr->byteorder = 1;
    msr->samprate = pack.rate;
    msr->starttime = pack.start_us;
    msr->sequence_number = pack.first_sequence;
    std::vector<int32_t> copy = samples;
    msr->datasamples = copy.data();
    msr->numsamples = int64_t(copy.size());
    msr->sampletype = 'i';
    std::vector<std::vector<uint8_t>> out;
    int64_t packed = 0;
    // The flush flag, 1, also writes the last record when the samples do not fill it. Without it
    // the remaining samples would be missing from the result.
    msr_pack(msr, collect, &out, &packed, 1, 0);
    // msr_free would release the samples too, but they belong to the vector, so the pointer is
    // cleared first.
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out;
}

namespace {

// The caller still has to set the encoding and sample type, and has to free the record.
MSRecord* header_for(const TPackParams& pack) {
    init_log();
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->network, sizeof msr->network, "%s", pack.network.c_str());
    std::snprintf(msr->station, sizeof msr->station, "%s", pack.station.c_str());
    std::snprintf(msr->location, sizeof msr->location, "%s", pack.location.c_str());
    std::snprintf(msr->channel, sizeof msr->channel, "%s", pack.channel.c_str());
    msr->dataquality = 'D';
    msr->reclen = pack.reclen;
    msr->byteorder = 1;
    msr->samprate = pack.rate;
    msr->starttime = pack.start_us;
    msr->sequence_number = pack.first_sequence;
    return msr;
}

} // namespace

std::vector<std::vector<uint8_t>> pack_text_records(const TPackParams& pack,
                                                    const std::string& text) {
    MSRecord* msr = header_for(pack);
    msr->encoding = DE_ASCII;
    // Text has no sampling rate, so the one taken from the parameters is overridden.
    msr->samprate = 0;
    std::string copy = text;
    msr->datasamples = copy.data();
    msr->numsamples = int64_t(copy.size());
    msr->sampletype = 'a';
    std::vector<std::vector<uint8_t>> out;
    int64_t packed = 0;
    msr_pack(msr, collect, &out, &packed, 1, 0);
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out;
}

std::vector<uint8_t> pack_blockette_record(const TPackParams& pack,
                                           const std::vector<TBlockette>& blockettes,
                                           bool blockette_1000_first) {
    MSRecord* msr = header_for(pack);
    msr->encoding = DE_ASCII;
    msr->sampletype = 'a';
    msr->samprate = 0;
    // A record without samples is packed as a header: the blockette 1000 is
    // then ours to add.
    blkt_1000_s b1000{};
    b1000.encoding = DE_ASCII;
    b1000.byteorder = 1;
    // The blockette holds the length as a power of two: 4096 gives 12, 512 gives 9.
    b1000.reclen = uint8_t(std::lround(std::log2(pack.reclen)));
    // Blockettes stand in the record in the order in which they are added, so the flag decides
    // whether this one leads or closes the chain.
    if (blockette_1000_first)
        msr_addblockette(msr, reinterpret_cast<char*>(&b1000), sizeof b1000, 1000, 0);
    for (const TBlockette& b : blockettes) {
        // The library wants a writable pointer and keeps its own copy, so this one may end with
        // the loop pass.
        std::vector<uint8_t> copy = b.body;
        msr_addblockette(msr, reinterpret_cast<char*>(copy.data()), int(copy.size()), b.type, 0);
    }
    if (!blockette_1000_first)
        msr_addblockette(msr, reinterpret_cast<char*>(&b1000), sizeof b1000, 1000, 0);
    std::vector<uint8_t> out(size_t(pack.reclen), 0);
    msr->record = reinterpret_cast<char*>(out.data());
    msr->numsamples = 0;
    msr->samplecnt = 0;
    // The header is written straight into "out", which therefore has the full record length
    // beforehand. A failure returns an empty vector.
    if (msr_pack_header(msr, 1, 0) < 0) out.clear();
    msr->record = nullptr;
    msr_free(&msr);
    return out;
}

std::vector<int32_t> unpack_samples(const std::vector<uint8_t>& record) {
    init_log();
    std::vector<uint8_t> copy = record;
    MSRecord* msr = nullptr;
    std::vector<int32_t> out;
    // The flag 1 asks for decoded samples. A record that fails to unpack, or whose samples are not
    // integers, gives an empty result.
    if (msr_unpack(reinterpret_cast<char*>(copy.data()), int(copy.size()), &msr, 1, 0) ==
            MS_NOERROR &&
        msr->sampletype == 'i') {
        const int32_t* s = static_cast<const int32_t*>(msr->datasamples);
        out.assign(s, s + msr->numsamples);
    }
    msr_free(&msr);
    return out;
}

TRecordInfo record_info(const std::vector<uint8_t>& record) {
    init_log();
    std::vector<uint8_t> copy = record;
    MSRecord* msr = nullptr;
    TRecordInfo info;
    // With the data flag 0 only the header is read, so the count comes from samplecnt, the number
    // the header states. On failure the defaults of TRecordInfo are returned.
    if (msr_unpack(reinterpret_cast<char*>(copy.data()), int(copy.size()), &msr, 0, 0) ==
        MS_NOERROR) {
        info.location = msr->location;
        info.channel = msr->channel;
        info.start_us = msr->starttime;
        info.samples = msr->samplecnt;
    }
    msr_free(&msr);
    return info;
}

std::vector<std::string> take_mseed_log() {
    std::vector<std::string> out;
    out.swap(log_lines());
    return out;
}

int64_t unix_us(int year, int month, int day, int hour, int minute, double second) {
    TDateRec d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    d.second = 0;
    // The seconds are left out of the date and added here, so their fraction survives: 12.5 adds
    // 12,500,000 microseconds.
    return (date_to_seconds(d) + kUnixTo2000) * 1000000 + std::llround(second * 1e6);
}

} // namespace tesstest

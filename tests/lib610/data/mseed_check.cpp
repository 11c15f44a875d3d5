/*
 * Moves samples into and out of miniSEED records in memory through libmseed. Reading unpacks one
 * record, copies its contents into a plain struct and attaches the log lines gathered in g_log;
 * the joined read repeats this over fixed-length slices, and packing goes the other way. The log
 * buffer is global and unlocked, so calls from several threads must not overlap.
 */
#include "tests/lib610/data/mseed_check.h"

#include <libmseed.h>

#include <cstring>

namespace {
std::string g_log;
void capture(char* msg) {
    g_log += msg;
}
void install_log() {
    // Ordinary and diagnostic output both go to capture, so errors land in g_log as well.
    ms_loginit(capture, nullptr, capture, nullptr);
}
} // namespace

TMseedRecord mseed_read(const uint8_t* record, int length) {
    install_log();
    g_log.clear();
    TMseedRecord r;
    MSRecord* msr = nullptr;
    std::vector<char> copy(record, record + length);
    int rc = msr_unpack(copy.data(), length, &msr, 1, 0);
    if (rc == MS_NOERROR && msr) {
        r.ok = true;
        // libmseed counts HPTMODULUS ticks per second from 1970, and 946684800 is the seconds from
        // 1970 to 2000. The start set in mseed_pack, 1262304000, reads back as 315619200.
        r.start = double(msr->starttime) / HPTMODULUS - 946684800.0;
        r.sample_count = msr->samplecnt;
        r.rate = msr->samprate;
        if (msr->sampletype == 'i' && msr->datasamples)
            r.samples.assign(static_cast<int32_t*>(msr->datasamples),
                             static_cast<int32_t*>(msr->datasamples) + msr->numsamples);
        if (msr->sampletype == 'a' && msr->datasamples)
            r.text.assign(static_cast<char*>(msr->datasamples), size_t(msr->numsamples));
        for (BlktLink* b = msr->blkts; b; b = b->next)
            r.blockettes.push_back(b->blkt_type);
        if (msr->fsdh) r.activity = msr->fsdh->act_flags;
    }
    if (msr) msr_free(&msr);
    r.log = g_log;
    return r;
}

TMseedRecord mseed_read_all(const std::vector<uint8_t>& bytes, int length) {
    TMseedRecord all;
    all.ok = true;
    // A tail shorter than length is ignored: 1100 bytes at length 512 give two records and leave
    // 76 bytes unread. length must be above zero for the loop to advance. Empty input returns ok
    // with no samples, and rate and activity are not merged.
    for (size_t off = 0; off + size_t(length) <= bytes.size(); off += size_t(length)) {
        TMseedRecord r = mseed_read(bytes.data() + off, length);
        if (off == 0) all.start = r.start;
        all.ok = all.ok && r.ok;
        all.log += r.log;
        all.samples.insert(all.samples.end(), r.samples.begin(), r.samples.end());
        all.text += r.text;
        all.blockettes.insert(all.blockettes.end(), r.blockettes.begin(), r.blockettes.end());
        all.sample_count += r.sample_count;
    }
    return all;
}

namespace {
void collect(char* rec, int len, void* out) {
    auto* v = static_cast<std::vector<uint8_t>*>(out);
    v->insert(v->end(), reinterpret_cast<uint8_t*>(rec), reinterpret_cast<uint8_t*>(rec) + len);
}
} // namespace

std::vector<uint8_t> mseed_pack(const std::vector<int32_t>& samples, int length) {
    install_log();
    std::vector<uint8_t> out;
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, "XX");
    std::strcpy(msr->station, "TEST");
    std::strcpy(msr->channel, "BHZ");
    msr->starttime = int64_t(1262304000) * HPTMODULUS;
    msr->samprate = 100.0;
    msr->reclen = length;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->sampletype = 'i';
    std::vector<int32_t> copy = samples;
    msr->datasamples = copy.data();
    msr->numsamples = int64_t(copy.size());
    int64_t packed = 0;
    // The flush argument of 1 also emits the last, partly filled record. collect copies each
    // record as it is handed over, because the buffer belongs to libmseed.
    msr_pack(msr, collect, &out, &packed, 1, 0);
    // The samples belong to the local vector, so the pointer is cleared before msr_free would free
    // it.
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out;
}

// The independent reader and writer of the tests: records packed and unpacked
// by libmseed. Any message libmseed logs is captured and fails the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesstest {

struct TPackParams {
    int reclen = 512;
    int encoding = 11; // 10 Steim 1, 11 Steim 2
    std::string network = "XX", station = "STA1", location = "00", channel = "BHZ";
    double rate = 100.0;
    int64_t start_us = 0; // microseconds since 1970
    int first_sequence = 1;
};

// Packs the samples into records of pack.reclen bytes (the last one flushed).
std::vector<std::vector<uint8_t>> pack_records(const TPackParams& pack,
                                               const std::vector<int32_t>& samples);
// Records of text (ASCII encoding, one character a sample), as a datalogger
// writes its message log.
std::vector<std::vector<uint8_t>> pack_text_records(const TPackParams& pack,
                                                    const std::string& text);
// A blockette as libmseed's own structure (host byte order, without the
// type and next-blockette words): libmseed lays it out in the record.
struct TBlockette {
    int type = 0;
    std::vector<uint8_t> body;
};
template <typename T> TBlockette blockette(int type, const T& body) {
    const auto* p = reinterpret_cast<const uint8_t*>(&body);
    return {type, std::vector<uint8_t>(p, p + sizeof body)};
}
// One record of pack.reclen bytes holding no samples and the blockettes in
// order; with `blockette_1000_first` the blockette 1000 leads the chain, so the
// first of them starts at 56 (as in a library's log files).
std::vector<uint8_t> pack_blockette_record(const TPackParams& pack,
                                           const std::vector<TBlockette>& blockettes,
                                           bool blockette_1000_first = false);
// The samples of one record as libmseed decodes them.
std::vector<int32_t> unpack_samples(const std::vector<uint8_t>& record);
// What libmseed reads of a record's header.
struct TRecordInfo {
    std::string location, channel;
    int64_t start_us = 0; // corrected start, microseconds since 1970
    int64_t samples = 0;
};
TRecordInfo record_info(const std::vector<uint8_t>& record);

// Lines libmseed logged since the last call (and clears them).
std::vector<std::string> take_mseed_log();

// Microseconds since 1970 of a date.
int64_t unix_us(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

} // namespace tesstest

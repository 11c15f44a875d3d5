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

// Reads records back through the system's libmseed, capturing everything it
// logs so that a test can fail on any warning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TMseedRecord {
    bool ok = false;
    std::vector<int32_t> samples;
    double start = 0; // seconds since 2000
    int64_t sample_count = 0;
    double rate = 0;
    std::string log;             // every line libmseed logged while reading
    std::string text;            // the data of an ASCII record
    std::vector<int> blockettes; // the blockette types, in chain order
    int activity = 0;            // activity flags
};

TMseedRecord mseed_read(const uint8_t* record, int length);
// Reads concatenated records of one length; samples of all records joined.
TMseedRecord mseed_read_all(const std::vector<uint8_t>& bytes, int length);

// Packs samples into Steim 2 records of `length` bytes with libmseed.
std::vector<uint8_t> mseed_pack(const std::vector<int32_t>& samples, int length);

// Archive records for the archive tests, built as the library builds them:
// SEED fixed header with blockettes 1000 and 1001, event and calibration
// blockettes one per 64-byte frame, then Steim 2 frames; or a log record whose
// text follows blockette 1000. Samples are a function of the stream and the
// sample's index, so a reader can tell which samples a record must hold.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TTestRecord {
    uint32_t sequence = 1;
    std::string location; // without blanks
    std::string channel;
    int16_t rate = 100; // SEED rate factor: samples per second, or minus seconds per sample
    double start = 0;   // seconds since 2000
    int stream = 0;     // selects the samples
    uint64_t first_sample = 0;
    int sample_count = 0; // 0 with rate 0: a log record carrying `text`
    std::string text;
    // Event (200, 201) and calibration (300, 310, 320) blockettes: type and time.
    std::vector<std::pair<uint16_t, double>> blockettes;
};

// The samples of a stream from sample `first` on.
std::vector<int32_t> test_samples(int stream, uint64_t first, size_t count);

// A 4096-byte record.
std::vector<uint8_t> make_archive_record(const TTestRecord& r);

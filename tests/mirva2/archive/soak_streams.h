// The streams of the crash-safety soak, shared by the writing child and the
// test that kills it: record k of a stream starts at T0 + k * duration and
// holds the stream's samples from k * per on, so that a reader can tell from
// a record's start which record it is and which samples it must hold.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/mirva2/archive/archfixture.h"

struct TSoakStream {
    TTestStream stream;
    int id;       // selects the samples
    int per;      // samples of a whole record
    bool updated; // delivered open (1/3), updated (2/3), then closed (3/3)
    bool events;  // every third record carries an event blockette
    double duration() const { return double(per) / stream.rate; }
};

constexpr double kSoakT0 = 800000000.0;

inline const std::vector<TSoakStream>& soak_streams() {
    static const std::vector<TSoakStream> v = {
        {{"00", "BHZ", 0, 20, lib610::TRecordKind::data}, 1, 40, false, true},
        {{"", "LHZ", 255, 1, lib610::TRecordKind::data}, 2, 10, false, false},
        {{"00", "HHZ", 1, 50, lib610::TRecordKind::data}, 3, 60, true, false},
    };
    return v;
}

// The record index of a start time.
inline int64_t soak_record_index(const TSoakStream& s, double start) {
    return std::llround((start - kSoakT0) / s.duration());
}

// The soak's data directory layout under a base directory.
constexpr uint32_t kSoakRecordsPerFile = 4;
constexpr uint32_t kSoakEmptyFiles = 24;

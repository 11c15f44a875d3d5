// The input of the listings' fuzz target: the socket's room, then records
// to archive, each a stream choice, its start in minutes after the first
// day and its bytes (a chunk, cut or zero-filled to one archive record).
// Shared by the target and the seed writer, which encodes the records the
// log-listing tests archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The streams a record may be archived in: the station's message and timing
// logs and two data streams carrying detections and calibrations.
enum class TListingStream : uint8_t { log = 0, timing = 1, bhz = 2, hhz = 3 };
inline constexpr int kListingStreams = 4;

struct TListingInputRecord {
    TListingStream stream = TListingStream::log;
    uint16_t minutes = 0;
    std::vector<uint8_t> bytes;
};

inline std::string encode_web_listings_input(uint8_t room,
                                             const std::vector<TListingInputRecord>& records) {
    std::string out(1, char(room));
    for (const TListingInputRecord& r : records) {
        out += char(r.stream);
        out += char(r.minutes >> 8);
        out += char(r.minutes & 0xFF);
        out += char(r.bytes.size() >> 8);
        out += char(r.bytes.size() & 0xFF);
        out.append(r.bytes.begin(), r.bytes.end());
    }
    return out;
}

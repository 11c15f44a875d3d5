// Records of opaque blockettes (SEED blockette 2000) packed by libmseed, as
// the viewer's opaque and camera windows read them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tessival/mseed_ref.h"

namespace shelltest {

using Record = std::vector<uint8_t>;

// A record of one or more blockettes 2000, each with its header fields and
// data, at the given hour of 21 November 2024.
struct TOpaque {
    uint32_t number = 1;
    std::vector<std::string> fields;
    std::vector<uint8_t> data;
    int count = -1; // header fields counted, when not their number
    uint8_t flags = 0x14;
};
inline Record opaque_record(const std::string& station, const std::string& location,
                            const std::string& channel, int hour, int minute,
                            const std::vector<TOpaque>& blockettes, int reclen = 512) {
    tesstest::TPackParams p;
    p.reclen = reclen;
    p.station = station;
    p.location = location;
    p.channel = channel;
    p.start_us = tesstest::unix_us(2024, 11, 21, hour, minute);
    std::vector<tesstest::TBlockette> list;
    for (const TOpaque& o : blockettes) {
        std::string fields;
        for (const std::string& f : o.fields)
            fields += f + "~";
        // libmseed's layout of the body, in host order: length, data
        // offset, record number, word order, flags, header count, payload.
        std::vector<uint8_t> body(11 + fields.size() + o.data.size());
        const uint16_t length = uint16_t(4 + body.size()), offset = uint16_t(15 + fields.size());
        std::memcpy(&body[0], &length, 2);
        std::memcpy(&body[2], &offset, 2);
        std::memcpy(&body[4], &o.number, 4);
        body[8] = 1;
        body[9] = o.flags;
        body[10] = uint8_t(o.count >= 0 ? o.count : int(o.fields.size()));
        std::copy(fields.begin(), fields.end(), body.begin() + 11);
        std::copy(o.data.begin(), o.data.end(), body.begin() + 11 + long(fields.size()));
        list.push_back({2000, body});
    }
    Record r = tesstest::pack_blockette_record(p, list, true);
    EXPECT_EQ(r.size(), size_t(reclen));
    return r;
}

inline std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> d;
    for (size_t i = 0; i < n; ++i)
        d.push_back(uint8_t(first + i));
    return d;
}

} // namespace shelltest

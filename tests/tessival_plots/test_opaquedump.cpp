#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessival/plots/opaquedump.h"

using namespace tess;

namespace {

void put16(std::vector<uint8_t>& r, size_t at, unsigned v) {
    r[at] = uint8_t(v >> 8);
    r[at + 1] = uint8_t(v);
}

// A 512-byte record of station XSTA, location 00, channel CNP, at
// 2024-11-21 10:20:30, holding the given blockettes one after the other.
struct Blockette {
    uint32_t number = 1;
    uint8_t order = 1, flags = 0x14;
    std::vector<std::string> fields; // each written with its "~"
    std::vector<uint8_t> data;
};

std::vector<uint8_t> record_of(const std::vector<Blockette>& bs) {
    std::vector<uint8_t> r(512, 0);
    const char head[] = "000001D XSTA 00CNPXX";
    std::copy(head, head + 20, r.begin());
    put16(r, 20, 2024);
    put16(r, 22, 326);
    r[24] = 10, r[25] = 20, r[26] = 30;
    put16(r, 48, 1000);
    size_t at = 56;
    for (size_t k = 0; k < bs.size(); ++k) {
        const Blockette& b = bs[k];
        std::string fields;
        for (const std::string& f : b.fields)
            fields += f + "~";
        const size_t length = 15 + fields.size() + b.data.size();
        put16(r, at, 2000);
        put16(r, at + 2, k + 1 < bs.size() ? unsigned(at + length) : 0);
        put16(r, at + 4, unsigned(length));
        put16(r, at + 6, unsigned(15 + fields.size()));
        put16(r, at + 8, b.number >> 16);
        put16(r, at + 10, b.number & 0xFFFF);
        r[at + 12] = b.order;
        r[at + 13] = b.flags;
        r[at + 14] = uint8_t(b.fields.size());
        std::copy(fields.begin(), fields.end(), r.begin() + long(at + 15));
        std::copy(b.data.begin(), b.data.end(), r.begin() + long(at + 15 + fields.size()));
        at += length;
    }
    return r;
}

std::vector<std::string> lines_of(const std::vector<uint8_t>& r) {
    std::vector<std::string> lines;
    add_opaque_record_lines(r.data(), r.size(), lines);
    return lines;
}

std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> d;
    for (size_t i = 0; i < n; ++i)
        d.push_back(uint8_t(0xA0 + i));
    return d;
}

const std::string kPrefix = "2024-11-21 10:20:30 00-CNP ";

} // namespace

TEST(OpaqueDump, FixedColumnsFieldsAndDataLines) {
    Blockette cnpb;
    cnpb.number = 4711;
    cnpb.fields = {"CNPB", "1"};
    // The fixed columns are 49 characters; the two fields add 7.
    const std::string fixed = kPrefix + "    4711  " + std::to_string(15 + 7 + 17) + " BE 14  2 ";
    ASSERT_EQ(fixed.size(), 49u);

    cnpb.data = bytes(17);
    std::vector<std::string> lines = lines_of(record_of({cnpb}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 107u);
    EXPECT_EQ(lines[0].substr(0, 56), fixed + "CNPB 1 ");
    EXPECT_EQ(lines[0].substr(56, 9), "A0 A1 A2 ");

    cnpb.data = bytes(18);
    lines = lines_of(record_of({cnpb}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 110u);
    EXPECT_EQ(lines[0].substr(104), "B0 B1 ");
    EXPECT_EQ(lines[1], std::string(49, ' ')); // added even without a byte

    cnpb.data = bytes(40);
    lines = lines_of(record_of({cnpb}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, 52), std::string(49, ' ') + "B2 ");
}

TEST(OpaqueDump, BlockettesOfOneRecordShareThePrefix) {
    Blockette a, b, c;
    a.number = 1, b.number = 2, c.number = 300000;
    c.order = 0;
    c.flags = 0x08;
    a.data = b.data = c.data = bytes(3);
    const std::vector<std::string> lines = lines_of(record_of({a, b, c}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 36), kPrefix + "       1 ");
    EXPECT_EQ(lines[1].substr(0, 36), kPrefix + "       2 ");
    EXPECT_EQ(lines[2].substr(0, 36), kPrefix + "  300000 ");
    EXPECT_EQ(lines[2].substr(40, 6), "LE 08 ");
}

// A field longer than 31 characters shows its first 31; the 32nd is passed
// over as if it were the "~", and the rest reads as the next field.
TEST(OpaqueDump, LongHeaderFieldSplits) {
    Blockette b;
    b.fields = {std::string(31, 'a') + "X" + "bcdefgh", "Z"};
    const std::vector<std::string> lines = lines_of(record_of({b}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(49), std::string(31, 'a') + " bcdefgh ");
}

// Hostile blockettes end the walk and read nothing outside the record or
// their blockette (the sanitizer runs watch).
TEST(OpaqueDump, HostileBlockettesEnd) {
    Blockette b;
    b.fields = {"F"};
    b.data = bytes(20);
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
        size_t lines;
    };
    const Case cases[] = {
        // 20 data bytes take two lines.
        {"pointing at itself", [](std::vector<uint8_t>& r) { put16(r, 58, 56); }, 2},
        {"pointing back", [](std::vector<uint8_t>& r) { put16(r, 58, 20); }, 2},
        {"pointing past the record", [](std::vector<uint8_t>& r) { put16(r, 58, 511); }, 2},
        // The dump stops at the record's end: 439 bytes, 19 a line.
        {"a length past the record", [](std::vector<uint8_t>& r) { put16(r, 60, 0xFFFF); }, 24},
        {"a data offset past the record", [](std::vector<uint8_t>& r) { put16(r, 62, 0xFFFF); }, 1},
        {"255 fields without a ~",
         [](std::vector<uint8_t>& r) {
             r[56 + 14] = 255;
             std::fill(r.begin() + 56 + 15, r.end(), uint8_t('x'));
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> r = record_of({b});
        c.spoil(r);
        // Exactly the record's bytes: anything read past them is a fault.
        std::vector<uint8_t> tight(r.begin(), r.end());
        const std::vector<std::string> lines = lines_of(tight);
        EXPECT_EQ(lines.size(), c.lines);
        for (const std::string& l : lines)
            EXPECT_LE(l.size(), 110u + 31u * 255u);
    }
    std::vector<std::string> none;
    add_opaque_record_lines(record_of({b}).data(), 40, none); // shorter than a header
    EXPECT_TRUE(none.empty());
}

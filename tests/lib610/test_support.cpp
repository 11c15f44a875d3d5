/*
 * Checks the support library against fixed expected values: text and date conversion, byte-order
 * primitives, MD5 and hex text, host names, and file access. The store and load functions share a
 * moving pointer, so those calls must run in field order, and the pointer's distance from the
 * buffer's start shows the bytes used. File access is run twice, first through a callback that
 * records each request and makes up the result, then with a null callback on a real temporary
 * file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "lib610/libcvrt.h"
#include "lib610/libmd5.h"
#include "lib610/libsupport.h"

using namespace lib610;

TEST(LibSupport, Dates) {
    // Seconds count from the start of 2000, a leap year, so 366 * 86400 = 31622400 lands exactly
    // on the next New Year.
    EXPECT_EQ(seconds_to_text(0), "2000-01-01 00:00:00");
    EXPECT_EQ(seconds_to_text(31622400), "2001-01-01 00:00:00");
    // The trailing spaces bring the text to 19 characters, the width of a real date and time.
    EXPECT_EQ(seconds_to_text(-1), "Invalid Time       ");
    TDateRecord d{2004, 3, 1, 0, 0, 0, 0};
    // 1461 days for 2000 to 2003 plus 31 + 29 in 2004 make 1521 days, times 86400. The way back
    // gives day 61, so day_of_year counts from 1.
    EXPECT_EQ(date_to_seconds(d), 131414400); // February 2004 has 29 days
    EXPECT_EQ(seconds_to_date(date_to_seconds(d)).day_of_year, 61);
    // 3725 seconds are 1 h 2 min 5 s; the hour is dropped.
    EXPECT_EQ(minute_second_text(3725), "[02:05] ");
    EXPECT_EQ(zero_pad("7", 3), "007");
}

TEST(LibSupport, BigEndianPrimitivesMoveThePointer) {
    uint8_t buf[32] = {};
    uint8_t* p = buf;
    store_byte(p, 0xAB);
    store_word(p, uint16_t(0x1234));
    store_long(p, int32_t(-2));
    store_single(p, 1.0f);
    // The size 6 covers the whole field: a length byte, three characters and two bytes of padding.
    store_string(p, "XYZ", 6);
    EXPECT_EQ(p - buf, 1 + 2 + 4 + 4 + 6);
    const uint8_t expect[] = {0xAB, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F,
                              0x80, 0x00, 0x00, 3,    'X',  'Y',  'Z',  0};
    EXPECT_EQ(std::memcmp(buf, expect, sizeof expect), 0);

    const uint8_t* q = buf;
    EXPECT_EQ(load_byte(q), 0xAB);
    EXPECT_EQ(load_word(q), 0x1234);
    EXPECT_EQ(load_slong(q), -2);
    EXPECT_EQ(load_single(q), 1.0f);
    EXPECT_EQ(q - buf, 11);

    // Negative zero, infinity, NaN and the smallest denormal must all load as 0, while an ordinary
    // negative number passes unchanged. A NaN let through would fail here, as it equals nothing.
    struct Case {
        uint32_t bits;
        float want;
    } singles[] = {
        {0x80000000, 0}, {0x7F800000, 0}, {0x7FC00000, 0}, {0x00000001, 0}, {0xC0000000, -2.0f}};
    for (const auto& c : singles) {
        uint8_t b[4];
        uint8_t* w = b;
        store_long(w, c.bits);
        const uint8_t* r = b;
        EXPECT_EQ(load_single(r), c.want) << std::hex << c.bits;
    }

    const uint8_t mac[6] = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
    const uint8_t* m = mac;
    uint16_t words[3];
    // The words come out in reverse: the first two bytes go to words[2] and the last two to
    // words[0].
    load_mac(m, words);
    EXPECT_EQ(words[2], 0x000A);
    EXPECT_EQ(words[0], 0x3D4E);
}

TEST(LibSupport, Md5WordsAndHex) {
    TMd5Work w;
    uint32_t out[4];
    md5_text(w, "abc", out);
    uint8_t bytes[16];
    uint8_t* p = bytes;
    // Storing each word high byte first gives the digest in its usual printed order.
    for (uint32_t word : out)
        store_long(p, word);
    EXPECT_EQ(bytes_to_hex(bytes, 16), "900150983cd24fb0d6963f7d28e17f72");
    const uint32_t one[2] = {1, 0};
    EXPECT_EQ(hex64_text(one), "0000000000000001");
    // Element 0 is the low half, so element 1 is printed first, and both halves keep their leading
    // zeros.
    const uint32_t serial[2] = {0x00ABCDEF, 0x00000001};
    EXPECT_EQ(hex64_text(serial), "0000000100abcdef");
}

TEST(LibSupport, ResolveHostGivesHostOrder) {
    // Starts true so that the first check proves resolve_host writes the flag for a numeric
    // address.
    bool looked_up = true;
    // This address has the same bits as the common error value INADDR_NONE, yet must come back as
    // a valid result.
    EXPECT_EQ(resolve_host("255.255.255.255", looked_up), 0xFFFFFFFFu);
    EXPECT_FALSE(looked_up);
    EXPECT_EQ(resolve_host("127.0.0.2", looked_up), 0x7F000002u);
    EXPECT_FALSE(looked_up);
}

TEST(LibSupport, FileAccessThroughTheCallback) {
    std::vector<TFileAccessCall> calls;
    TFileAccessCallback cb = [&](TFileAccessCall& c) {
        calls.push_back(c);
        // Open yields handle 7, a read comes up one byte short and a write is complete. file_read
        // and file_write return true on failure, so the read below gives true and the write false.
        c.result = c.op == TFileOp::open ? 7 : c.op == TFileOp::read ? c.value - 1 : c.value;
    };
    EXPECT_EQ(file_open(cb, "cont.dat", kFileCreate | kFileRead | kFileWrite), 7);
    char b[10];
    EXPECT_TRUE(file_read(cb, 7, b, 10)); // short read reported
    EXPECT_FALSE(file_write(cb, 7, b, 10));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].value, 2);
    EXPECT_EQ(calls[0].value2, 0xC0000000LL);
    EXPECT_EQ(calls[1].value2, 7);

    // Without a callback the system does the work.
    auto path =
        (std::filesystem::temp_directory_path() / ("libsup-" + std::to_string(getpid()))).string();
    int64_t h = file_open(nullptr, path, kFileCreate | kFileWrite);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(file_write(nullptr, h, "hello", 5));
    file_close(nullptr, h);
    h = file_open(nullptr, path, kFileRead);
    ASSERT_GE(h, 0);
    // From offset 1 the four bytes "ello" reach the end of the file exactly, so the next read
    // finds nothing and reports failure.
    EXPECT_FALSE(file_seek(nullptr, h, 1));
    char r[4] = {};
    EXPECT_FALSE(file_read(nullptr, h, r, 4));
    EXPECT_EQ(std::string(r, 4), "ello");
    EXPECT_TRUE(file_read(nullptr, h, r, 4));
    file_close(nullptr, h);
    file_delete(nullptr, path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

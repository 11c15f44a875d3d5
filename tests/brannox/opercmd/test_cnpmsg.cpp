// The CNP message codec: bodies built with both running sums (the worked
// messages of the operator window and the aux A/D board), the checks a
// received message goes through, and the reading of a reply.
#include <gtest/gtest.h>

#include "brannox/opercmd/model/cnpmsg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A body is L, 251, the destination, the message and the sums A and B, with a zero added where the
// length would be odd. L is the message length plus 2. For 140 and {1}, A runs 3, 254, 139, 140
// and B runs 3, 2, 141, 26.
TEST(CnpMessage, BuildsTheBodiesWithBothSums) {
    struct Case {
        const char* what;
        uint8_t destination;
        Bytes message;
        Bytes body;
    } cases[] = {
        {"type 1 to 140", 140, {1}, {3, 251, 140, 1, 140, 26}},
        {"empty: L 2, padded to six", 140, {}, {2, 251, 140, 138, 138, 0}},
        {"aux A/D read", 140, {13}, {0x03, 0xFB, 0x8C, 0x0D, 0x98, 0x26}},
        {"aux A/D write, channel 3 at gain 5",
         140,
         {15, 0x08, 0x05, 0x08, 0x00, 0x18, 0x00, 0x28, 0x05, 0x38, 0x00, 0x48, 0x00, 0x58, 0x00,
          0x68, 0x00, 0x78, 0x00},
         {0x15, 0xFB, 0x8C, 0x0F, 0x08, 0x05, 0x08, 0x00, 0x18, 0x00, 0x28, 0x05,
          0x38, 0x00, 0x48, 0x00, 0x58, 0x00, 0x68, 0x00, 0x78, 0x00, 0xC0, 0x7E}},
    };
    for (const Case& c : cases) {
        const auto body = cnp::build_message(c.destination, c.message);
        ASSERT_TRUE(body) << c.what;
        EXPECT_EQ(*body, c.body) << c.what;
        EXPECT_EQ(cnp::check_message(*body), cnp::TCheck::good) << c.what;
    }
}

TEST(CnpMessage, ThirtyOneBytesFillTheLongestMessageAndAThirtySecondIsRefused) {
    // 3 + 31 + 2 = 36 bytes is even, so no padding is added, and L is 31 + 2 = 33.
    const Bytes longest(31, 0xFF);
    const auto body = cnp::build_message(140, longest);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)[0], 33);
    EXPECT_EQ(body->size(), 36u);
    EXPECT_EQ(cnp::check_message(*body), cnp::TCheck::good);
    EXPECT_FALSE(cnp::build_message(140, Bytes(32, 0)));
}

TEST(CnpMessage, SumsFoldTheCarryBackIn) {
    // 255 + 2 becomes 2, not 1; B follows A with the same fold.
    const auto s = cnp::running_sums(Bytes{255, 2});
    EXPECT_EQ(s.a, 2);
    EXPECT_EQ(s.b, 2); // 255, then 255 + 2 = 257 -> 2
    const auto z = cnp::running_sums(Bytes{});
    EXPECT_EQ(z.a, 0);
    EXPECT_EQ(z.b, 0);
}

TEST(CnpMessage, ChecksFindEveryFault) {
    // A message needs L + 3 bytes, so L 3 needs six and a seventh is taken as padding. The row "L
    // 34" is too short as well, but the length fault is the one reported.
    const Bytes good = {3, 251, 140, 13, 0x98, 0x26};
    struct Case {
        const char* what;
        Bytes bytes;
        cnp::TCheck want;
    } cases[] = {
        {"good", good, cnp::TCheck::good},
        {"good with a padding byte", {3, 251, 140, 13, 0x98, 0x26, 0}, cnp::TCheck::good},
        {"nothing", {}, cnp::TCheck::too_short},
        {"L 1", {1, 251, 140, 13, 0x98, 0x26}, cnp::TCheck::bad_length},
        {"L 34", {34, 251, 140}, cnp::TCheck::bad_length},
        {"sums cut off", {3, 251, 140, 13, 0x98}, cnp::TCheck::too_short},
        {"not 251", {3, 250, 140, 13, 0x97, 0x24}, cnp::TCheck::bad_marker},
        {"A wrong", {3, 251, 140, 13, 0x99, 0x26}, cnp::TCheck::bad_sums},
        {"B wrong", {3, 251, 140, 13, 0x98, 0x27}, cnp::TCheck::bad_sums},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cnp::check_message(c.bytes), c.want) << c.what;
}

// Fewer than six bytes are read as an error whose code is the first byte, or 0 when there is none.
// Otherwise L gives L - 2 items: the type in decimal, then the data bytes in hex. L 9 promises
// seven items, but three bytes follow the address, so three are shown. The sums are not checked
// here.
TEST(CnpReply, TextsAsTheOperatorWindowShowsThem) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string text;
    } cases[] = {
        {"five bytes: an error code", {4, 251, 140, 7, 0}, "CNP Error 4"},
        {"the bus's two-byte error", {1, 0}, "CNP Error 1"},
        {"nothing", {}, "CNP Error 0"},
        {"L 2 is no reply", {2, 251, 140, 7, 0, 0}, "Invalid CNP Message Length"},
        {"L 34", {34, 251, 140, 7, 0, 0}, "Invalid CNP Message Length"},
        {"type alone", {3, 251, 140, 7, 0, 0}, "7"},
        {"type and two bytes", {5, 251, 140, 7, 0, 26, 0, 0}, "7,$00,$1A"},
        // Only what arrived is read, whatever L promises.
        {"L beyond the data", {9, 251, 140, 7, 0xAB, 0}, "7,$AB,$00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cnp::reply_text(c.bytes), c.text) << c.what;
}

TEST(CnpReply, CarriesNeedsBothTheLengthAndL) {
    Bytes config(24, 0);
    // L counts the type, the 18 data bytes and 2 more: 21.
    config[0] = 21;
    EXPECT_TRUE(cnp::carries(config, 18));
    config[0] = 20;
    EXPECT_FALSE(cnp::carries(config, 18)) << "L too small";
    config[0] = 21;
    // The last data byte is number 3 + 1 + 18 = 22, so the reply is accepted even without its
    // sums. One byte less cuts into the data.
    EXPECT_TRUE(cnp::carries(Bytes(config.begin(), config.begin() + 22), 18));
    EXPECT_FALSE(cnp::carries(Bytes(config.begin(), config.begin() + 21), 18)) << "cut short";
    EXPECT_FALSE(cnp::carries(Bytes{2, 0}, 18));
}

} // namespace

namespace {

TEST(CnpWindowTexts, BuildTheMessagesTheWindowSends) {
    std::string all31, all32;
    Bytes first31;
    for (int i = 1; i <= 32; ++i) {
        if (i > 1) all32 += ",";
        all32 += std::to_string(i);
        // Taken on the way, when the list has exactly 31 items, so all31 and first31 describe the
        // same message.
        if (i == 31) all31 = all32;
        if (i <= 31) first31.push_back(uint8_t(i));
    }
    struct Case {
        const char* what;
        // 396 and 269 are 140 and 13 plus 256: cut down to a byte they would pass as good values,
        // so the range has to be checked first. "14O" ends in a letter, not a zero.
        std::string destination, message;
        Bytes body;
        std::string error;
    } cases[] = {
        {"140 and 1", "140", "1", {3, 251, 140, 1, 140, 26}, ""},
        {"empty message", "140", "", {2, 251, 140, 138, 138, 0}, ""},
        {"hex items and blanks", "$8C", " 13 ", {3, 251, 140, 13, 0x98, 0x26}, ""},
        {"$ items", "140", "7,$00,$1a", cnp::build_message(140, Bytes{7, 0, 26}).value(), ""},
        {"byte limits", "255", "0,255,$FF", cnp::build_message(255, Bytes{0, 255, 255}).value(),
         ""},
        {"destination past a byte", "396", "1", {}, "Bad Destination Port, Cancelled"},
        {"negative destination", "-1", "1", {}, "Bad Destination Port, Cancelled"},
        {"item past a byte", "140", "1,269", {}, "Bad Message Byte, Cancelled"},
        {"negative item", "140", "-1", {}, "Bad Message Byte, Cancelled"},
        {"hex item past a byte", "140", "$100", {}, "Bad Message Byte, Cancelled"},
        {"a 32nd item is ignored", "140", all32, cnp::build_message(140, first31).value(), ""},
        {"bad destination", "14O", "1", {}, "Bad Destination Port, Cancelled"},
        {"empty destination", "", "1", {}, "Bad Destination Port, Cancelled"},
        {"bad item", "140", "1,x", {}, "Bad Message Byte, Cancelled"},
        {"empty item", "140", "1,,2", {}, "Bad Message Byte, Cancelled"},
        {"trailing comma", "140", "1,", {}, "Bad Message Byte, Cancelled"},
        {"$ alone", "140", "$", {}, "Bad Message Byte, Cancelled"},
        {"decimal with hex digits", "140", "1A", {}, "Bad Message Byte, Cancelled"},
    };
    for (const Case& c : cases) {
        const cnp::TTextMessage m = cnp::build_from_texts(c.destination, c.message);
        // Both parts are compared, so a refused text must give its error and also leave the body
        // empty, with nothing half built to send.
        EXPECT_EQ(m.body, c.body) << c.what;
        EXPECT_EQ(m.error, c.error) << c.what;
    }
    // The full 31 items give the same 36 bytes as the row with 32, where the last one is ignored
    // and not refused.
    EXPECT_EQ(cnp::build_from_texts("140", all31).body.size(), 36u);
}

} // namespace

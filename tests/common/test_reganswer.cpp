// The registration answer: its wire form against a vector worked out by hand
// (the digest from an independent MD5), the client value's range, and a
// random source that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "common/reganswer.h"

namespace {

// The text hashed for the digest is built from these four values plus the client value. The digest
// in the first test was worked out for exactly these bytes, so a change to one of them makes that
// vector stale.
const TCode8 kSerial = {0, 0, 6, 0x10, 0, 0, 0x12, 0x34};
const TCode8 kChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
const TCode8 kServer = {127, 0, 0, 2, 0x15, 0xEA, 0, 1}; // 127.0.0.2, port 5610, number 1
const TCode8 kCode = {0, 0, 0, 0, 0, 0, 0x12, 0x34};

// A source that hands out fixed bytes and records how much was asked.
struct TFixedSource {
    // With works set to false the bytes are never read, so an empty vector will do for a source
    // that fails.
    explicit TFixedSource(std::vector<uint8_t> b, bool w = true) : bytes(std::move(b)), works(w) {}
    std::vector<uint8_t> bytes;
    bool works;
    std::vector<size_t> asked;
    TRandomSource source() {
        // The lambda holds a pointer to this object, so the TFixedSource must outlive each source
        // made from it.
        return [this](uint8_t* out, size_t count) {
            // Noted before the failure check, so refused requests are counted too.
            asked.push_back(count);
            if (!works) return false;
            // There is no length check: bytes must hold at least as many as are asked for, which
            // is eight in these tests.
            std::memcpy(out, bytes.data(), count);
            return true;
        };
    }
};

TEST(RegistrationAnswer, WireFormWorkedOutByHand) {
    TFixedSource random{{0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFE, 0x80, 0x00}};
    const auto answer =
        answer_registration_challenge(kSerial, kChallenge, kServer, kCode, random.source());
    ASSERT_TRUE(answer);
    // One request for eight bytes covers all four 16-bit values; drawing them singly or drawing
    // again after FFFF would change this list.
    EXPECT_EQ(random.asked, std::vector<size_t>{8});
    // serial, challenge, server, client value (FFFF taken modulo 65535 is 0),
    // then MD5("0102030405060708" "7f00000215ea0001" "0000000000001234"
    // "0000061000001234" "00000001fffe8000").
    const TRegistrationAnswer want = {0x00, 0x00, 0x06, 0x10, 0x00, 0x00, 0x12, 0x34, 0x01, 0x02,
                                      0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x7F, 0x00, 0x00, 0x02,
                                      0x15, 0xEA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFE,
                                      0x80, 0x00, 0x32, 0xbd, 0x4c, 0x40, 0x7d, 0xab, 0x41, 0x99,
                                      0x95, 0xfa, 0xe5, 0x18, 0xaa, 0xf3, 0xcc, 0x69};
    EXPECT_EQ(*answer, want);
    // The code comes third in the hashed text but is absent from the 48-byte answer, and the
    // serial moves from first place to fourth.
    EXPECT_EQ(registration_answer_text(kSerial, kChallenge, kServer, kCode,
                                       TCode8{0, 0, 0, 1, 0xFF, 0xFE, 0x80, 0}),
              "0102030405060708"
              "7f00000215ea0001"
              "0000000000001234"
              "0000061000001234"
              "00000001fffe8000");
}

TEST(RegistrationAnswer, ClientValueIsFourValuesBelow65535) {
    struct {
        const char* name;
        std::vector<uint8_t> random;
        TCode8 want;
    } cases[] = {
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"highest kept",
         {0xFF, 0xFE, 0, 0, 0x12, 0x34, 0, 1},
         {0xFF, 0xFE, 0, 0, 0x12, 0x34, 0, 1}},
        {"each 16-bit value on its own",
         {0xFF, 0xFF, 0xAB, 0xCD, 0xFF, 0xFF, 0x00, 0xFF},
         {0, 0, 0xAB, 0xCD, 0, 0, 0x00, 0xFF}},
    };
    // Modulo 65535 alters a single 16-bit value: 65535 becomes 0, while 65534 (FF FE) stays as it
    // is.
    for (auto& c : cases) {
        TFixedSource random{c.random};
        const auto value = draw_client_value(random.source());
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(*value, c.want) << c.name;
    }
}

TEST(RegistrationAnswer, AFailedRandomSourceGivesNoAnswer) {
    TFixedSource random{{}, false};
    EXPECT_FALSE(draw_client_value(random.source()));
    EXPECT_FALSE(
        answer_registration_challenge(kSerial, kChallenge, kServer, kCode, random.source()));
    // One request from each of the two calls: a failed draw is not tried again.
    EXPECT_EQ(random.asked, (std::vector<size_t>{8, 8}));
    EXPECT_FALSE(draw_client_value(TRandomSource{})); // no source at all
}

} // namespace

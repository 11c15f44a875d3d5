/*
 * Checks the conversion between big-endian wire records and their host-order copies. Known or
 * patterned bytes go through a loader or a writer, and the result is compared at fixed offsets.
 * Many of the calls also advance the pointer they are given, so the tests hold on to the buffer's
 * start and check how far the pointer moved. For status blocks that movement is part of the
 * contract: an accepted block moves the pointer past itself, a refused one leaves it in place. No
 * state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/byteorder.h"
#include "lib610/v610cvrt.h"
#include "tests/lib610/core/guarded.h"

using namespace lib610;

namespace {

// Copying avoids the alignment and aliasing trouble of casting a byte pointer. No bytes are
// swapped, so a field reads correctly only if the loader has already put it in host order.
template <typename T> T native(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The factor 7 is odd, so no value repeats within 256 bytes (3, 10, 17, ...), and a swapped or
// displaced byte shows up in a comparison.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + 3);
    return v;
}

} // namespace

// Pins the total size of each layout string, since a field added, dropped or resized there would
// move everything behind it on the wire.
TEST(V610Cvrt, RecordSizes) {
    EXPECT_EQ(layout_size(kFixedValuesLayout), 188u);
    EXPECT_EQ(layout_size(kLogicalPortLayout), 52u);
    EXPECT_EQ(layout_size(kGlobalProgrammingLayout), 160u);
    EXPECT_EQ(layout_size(kConfigBlock6Layout), 32u);
    EXPECT_EQ(layout_size(kManufacturerLayout), 80u);
    EXPECT_EQ(layout_size(kGpsParametersLayout), 60u);
}

// Element 0 is the low half in memory but travels second: the pair stands for 0x5566778811223344.
TEST(V610Cvrt, QuadTravelsHighWordFirst) {
    uint8_t b[8];
    uint8_t* p = b;
    const uint32_t w[2] = {0x11223344, 0x55667788}; // low, high
    store_quad(p, w);
    EXPECT_EQ(be32(b), 0x55667788u);
    EXPECT_EQ(be32(b + 4), 0x11223344u);
    const uint8_t* q = b;
    uint32_t back[2];
    load_quad(q, back);
    EXPECT_EQ(back[0], w[0]);
    EXPECT_EQ(back[1], w[1]);
}

// Going from wire to host and back must reproduce every byte, including those no named field
// covers. An error made the same way in both directions would cancel out, so the second half reads
// two fields at known offsets.
TEST(V610Cvrt, FixedRecordsRoundTrip) {
    for (const char* layout : {kLogicalPortLayout, kGlobalProgrammingLayout, kConfigBlock6Layout}) {
        size_t n = layout_size(layout);
        std::vector<uint8_t> wire = pattern(n), host(n), again(n);
        const uint8_t* p = wire.data();
        load_layout(layout, p, host.data());
        EXPECT_EQ(p, wire.data() + n);
        uint8_t* q = again.data();
        store_layout(layout, host.data(), q);
        EXPECT_EQ(wire, again) << layout;
    }
    // Host form: the same offsets in host order.
    std::vector<uint8_t> wire(52, 0);
    put_be16(wire.data() + kLpFlags, 0x4001);
    put_be16(wire.data() + kLpSequence, 1234);
    TLogicalPort lp;
    const uint8_t* p = wire.data();
    load_layout(kLogicalPortLayout, p, lp.bytes.data());
    EXPECT_EQ(lp.u16(kLpFlags), 0x4001);
    EXPECT_EQ(lp.u16(kLpSequence), 1234);
}

// A consumed count of 0 also serves as the expected pointer movement, because a refused block must
// leave the pointer at the start.
TEST(V610Cvrt, StatusBlocks) {
    struct Case {
        const char* what;
        int type;
        bool newer;
        std::vector<uint8_t> wire;
        size_t consumed; // 0: refused
    };
    std::vector<Case> cases;
    { // satellites: a length word beyond the entries moves the pointer by the length
        // At 8 bytes an entry, two entries end at 4 + 16 = 20. The pointer must still land on 28,
        // neither there nor at the reply's end at 32.
        std::vector<uint8_t> w(28 + 4, 0xEE);
        put_be16(w.data(), 2);
        put_be16(w.data() + 2, 28);
        cases.push_back({"satellites long", 6, false, w, 28});
    }
    { // satellites: length beyond the reply is refused
        // Both entries would fit in these 20 bytes, but the length word claims 40, and that alone
        // must cause the refusal.
        std::vector<uint8_t> w(20, 0);
        put_be16(w.data(), 2);
        put_be16(w.data() + 2, 40);
        cases.push_back({"satellites short reply", 6, false, w, 0});
    }
    { // serial sensor: index 2 ends the list, the pointer goes to the block's end
        // The two 20-byte entries end at 44, yet the block's own length of 60 decides where the
        // pointer stops.
        std::vector<uint8_t> w(60, 0);
        put_be16(w.data(), 60);
        put_be16(w.data() + 2, 2);
        put_be16(w.data() + 4, 20);  // entry 1, index 0
        put_be16(w.data() + 24, 20); // entry 2, index 2
        put_be16(w.data() + 28, 2);
        cases.push_back({"serial sensor", 19, false, w, 60});
    }
    cases.push_back({"general", 0, false, std::vector<uint8_t>(52, 1), 52});
    // One byte less than the 52 of the case before: a fixed-size block is not taken in part.
    cases.push_back({"general short", 0, false, std::vector<uint8_t>(51, 1), 0});
    cases.push_back({"environmental", 20, false, std::vector<uint8_t>(480, 1), 480});
    cases.push_back({"misc analog", 3, true, std::vector<uint8_t>(32, 1), 32});
    for (const Case& c : cases) {
        std::array<uint8_t, kStatusCapacityMax> host{};
        const uint8_t* p = c.wire.data();
        bool ok = load_status_block(c.type, p, c.wire.data() + c.wire.size(), host.data(), c.newer);
        EXPECT_EQ(ok, c.consumed != 0) << c.what;
        EXPECT_EQ(size_t(p - c.wire.data()), c.consumed) << c.what;
    }
}

// Every block type on replies that end anywhere, with length words of every
// kind: a block is taken whole from inside the reply or refused untouched.
// The smallest reply that once read past its end: block 18 with no bytes left.
TEST(V610Cvrt, StatusBlocksNeverReadPastTheReply) {
    // Read as 16-bit length words, the fills give 0, 0x0808 = 2056 and 0xFFFF, so the last two
    // exceed every reply length tried here.
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0x08), uint8_t(0xFF)}) {
        for (size_t n = 0; n <= 520; ++n) {
            std::vector<uint8_t> wire(n, fill);
            GuardedBytes reply(wire);
            // A failed mapping leaves null pointers, so the test stops here instead of parsing
            // from them.
            ASSERT_TRUE(reply.ok());
            for (int type = 0; type < kStatusTypes; ++type) {
                for (bool newer : {false, true}) {
                    std::array<uint8_t, kStatusCapacityMax> host{};
                    const uint8_t* p = reply.data();
                    const bool ok = load_status_block(type, p, reply.end(), host.data(), newer);
                    if (ok) {
                        // The lower bound catches a length word taken as negative, which would
                        // move the pointer backwards.
                        EXPECT_GE(p, reply.data()) << type << " " << n;
                        EXPECT_LE(p, reply.end()) << type << " " << n;
                    } else {
                        EXPECT_EQ(p, reply.data()) << type << " " << n;
                    }
                }
            }
        }
    }
}

TEST(V610Cvrt, StatusBlockContents) {
    // This one copy serves all the blocks below and is not cleared between them, so the checks for
    // 0 may depend on their order.
    std::array<uint8_t, kStatusCapacityMax> host{};
    { // newer miscellaneous analog fills the two final words, the older long stays 0
        std::vector<uint8_t> w(32, 0);
        put_be16(w.data() + 28, 0x1234);
        put_be16(w.data() + 30, 0x5678);
        const uint8_t* p = w.data();
        ASSERT_TRUE(load_status_block(3, p, w.data() + 32, host.data(), true));
        EXPECT_EQ(native<uint32_t>(host.data() + 28), 0u);
        EXPECT_EQ(native<uint16_t>(host.data() + 32), 0x1234);
        EXPECT_EQ(native<uint16_t>(host.data() + 34), 0x5678);
        // The same wire bytes again in the older form: the two words now join into one long at 28.
        p = w.data();
        ASSERT_TRUE(load_status_block(3, p, w.data() + 32, host.data(), false));
        EXPECT_EQ(native<uint32_t>(host.data() + 28), 0x12345678u);
    }
    { // an infinity in a float field loads as 0
        std::vector<uint8_t> w(28, 0);
        // These are the IEEE single-precision patterns of infinity and 1.0; the second shows that
        // the neighbouring field survives.
        put_be32(w.data(), 0x7F800000);
        put_be32(w.data() + 4, 0x3F800000);
        const uint8_t* p = w.data();
        ASSERT_TRUE(load_status_block(5, p, w.data() + 28, host.data(), false));
        EXPECT_EQ(native<float>(host.data()), 0.0f);
        EXPECT_EQ(native<float>(host.data() + 4), 1.0f);
    }
    { // serial sensor entry 1 kept, entry 2 (index 2) ends the list
        std::vector<uint8_t> w(60, 0);
        put_be16(w.data(), 60);
        put_be16(w.data() + 4, 20);
        put_be16(w.data() + 8, 1);
        put_be16(w.data() + 24, 20);
        put_be16(w.data() + 28, 2);
        put_be16(w.data() + 30, 0xAAAA);
        const uint8_t* p = w.data();
        ASSERT_TRUE(load_status_block(19, p, w.data() + 60, host.data(), false));
        EXPECT_EQ(native<uint16_t>(host.data() + 8), 1);
        // Host entries lie 32 bytes apart after a 4-byte head, against 20 on the wire. The 0xAAAA
        // at wire offset 24 + 6 would therefore land at 4 + 32 + 6 = 42.
        EXPECT_EQ(native<uint16_t>(host.data() + 4 + 32 + 6), 0); // nothing of entry 2 kept
    }
    { // satellites: the count is bounded by the copy's 12 entries
        // All 20 entries are really present, so the block is accepted and only the stored count is
        // cut.
        std::vector<uint8_t> w(4 + 8 * 20, 0);
        put_be16(w.data(), 20);
        put_be16(w.data() + 2, uint16_t(w.size()));
        const uint8_t* p = w.data();
        ASSERT_TRUE(load_status_block(6, p, w.data() + w.size(), host.data(), false));
        EXPECT_EQ(native<uint16_t>(host.data()), 12);
    }
}

TEST(V610Cvrt, TablesCappedAtTheirCopies) {
    std::vector<uint8_t> routes(50 * 12, 1), devices(25 * 20, 1);
    TRoutingTable rt;
    load_routing_table(routes.data(), routes.size(), rt);
    EXPECT_EQ(rt.u32(0), 40u);
    TDeviceList dl;
    load_device_list(devices.data(), devices.size(), dl);
    EXPECT_EQ(dl.u32(0), 20u);
    // 25 bytes hold two 12-byte entries and one stray byte, which is ignored. The count must drop
    // from the 40 of the earlier load.
    load_routing_table(routes.data(), 25, rt); // two whole entries
    EXPECT_EQ(rt.u32(0), 2u);
}

// The answer's 48 bytes are three quads, an address, two 16-bit words and a 16-byte digest. The
// quads go high word first, so client {2, 1} reads as 0x0000000100000002.
TEST(V610Cvrt, RegistrationAnswerLayout) {
    uint8_t b[48];
    uint8_t* p = b;
    const uint32_t serial[2] = {0x00001234, 0x00000610};
    TChallenge c;
    c.challenge[0] = 0x05060708;
    c.challenge[1] = 0x01020304;
    c.server_address = 0x7F000001;
    c.server_port = 4000;
    c.registration_number = 1;
    const uint32_t client[2] = {2, 1};
    const uint32_t digest[4] = {0xA, 0xB, 0xC, 0xD};
    store_registration_answer(p, serial, c, client, digest);
    EXPECT_EQ(p, b + 48);
    EXPECT_EQ(be64(b), 0x0000061000001234ull);
    EXPECT_EQ(be64(b + 8), 0x0102030405060708ull);
    EXPECT_EQ(be32(b + 16), 0x7F000001u);
    EXPECT_EQ(be16(b + 20), 4000);
    EXPECT_EQ(be16(b + 22), 1);
    EXPECT_EQ(be64(b + 24), 0x0000000100000002ull);
    // The digest starts at 32, so its fourth word must fill the last four bytes.
    EXPECT_EQ(be32(b + 44), 0xDu);
}

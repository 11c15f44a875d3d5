// The EEPROM test and the remote debug terminal over a bare engine: the
// segments each step lays out, what a read reply reports, and what the
// terminal makes of keys, replies and ticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brannox/maint/model/eetest.h"
#include "brannox/maint/model/remdbg.h"
#include "tests/brannox/engine/engine_fixture.h"

namespace {

// Records what the test reports, so a case can compare a whole run afterwards. The gauge starts at
// -1 to tell "never set" from a gauge set to 0.
struct View : TEepromTestView {
    std::vector<std::string> results;
    std::vector<int> blocks;
    int gauge = -1;
    bool finished = false;
    void add_result(const std::string& line) override { results.push_back(line); }
    void set_gauge(int p) override { gauge = p; }
    void block_selected(int b) override { blocks.push_back(b); }
    void test_finished() override { finished = true; }
};

// The twelve header bytes of a segment as numbers: a 32-bit offset, then four 16-bit words. The
// defaulted comparison covers each field, so one EXPECT_EQ checks a whole header.
struct Segment {
    uint32_t offset;
    uint16_t count, type, number, total;
    bool operator==(const Segment&) const = default;
};

class EepromTestModel : public EngineTest {
  protected:
    View view;
    std::unique_ptr<TEepromTest> test;

    void SetUp() override {
        EngineTest::SetUp();
        // The model is built on *e, so the base SetUp() has to run first.
        test = std::make_unique<TEepromTest>(*e, view);
    }
    // The segment the last write laid out.
    Segment written() const {
        const uint8_t* b = d.memory_write.body.data();
        return {be32(b), be16(b + 4), be16(b + 6), be16(b + 8), be16(b + 10)};
    }
    // The pattern bytes of a block from its start.
    static std::vector<uint8_t> pattern(int block, size_t n) {
        // Seeds once and runs on, so successive segments continue the sequence: segment 1 takes
        // pattern bytes 0 to 437 and segment 2 takes 438 to 875. Segment offsets step by 448
        // instead, so a pattern index is not an address.
        uint32_t st = TEepromTest::seed_for(block);
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v)
            b = TEepromTest::next_byte(st);
        return v;
    }
    // A memory-read reply: header, segment words, data.
    static std::vector<uint8_t> contents(uint32_t address, uint16_t type,
                                         const std::vector<uint8_t>& data, int count = -1) {
        std::vector<uint8_t> r(12 + data.size());
        std::copy(data.begin(), data.end(), r.begin() + 12);
        put_be32(r.data(), address);
        // The count word is four more than the data, so 438 bytes give 442. A count passed in
        // replaces it, which lets a case claim more than the reply carries.
        put_be16(r.data() + 4, uint16_t(count < 0 ? data.size() + 4 : size_t(count)));
        put_be16(r.data() + 6, type);
        put_be16(r.data() + 8, uint16_t(address / 448 + 1));
        put_be16(r.data() + 10, 18);
        return r;
    }
    void verify(const std::vector<uint8_t>& reply) {
        test->verify_block(reply.data(), reply.size());
    }
};

TEST_F(EepromTestModel, WritesEighteenSegmentsPerBlockInBlockOrderWithAPauseBetween) {
    // Bit n of the mask selects block n, so blocks 2 and 5 give 4 + 32 = 36. True writes the
    // pattern; the verify cases pass false to read it back.
    ASSERT_TRUE(test->start(1 << 2 | 1 << 5, true));
    EXPECT_TRUE(d.eeprom_test_active);
    std::vector<Segment> segs;
    std::vector<uint8_t> first_data;
    for (int block : {2, 5}) {
        for (int i = 0; i < 18; ++i) {
            // start() has already laid out the first segment of block 2, so only that pass skips
            // the call. For block 5 the first call follows the pause, which is not counted down
            // here.
            if (!segs.empty() || block != 2) test->write_next_segment(); // the acknowledge
            segs.push_back(written());
            EXPECT_EQ(d.memory_write.length, 438 + 12);
            EXPECT_EQ(d.memory_write.memory_type, block);
            if (block == 2 && i == 0)
                first_data.assign(d.memory_write.body.begin() + 12,
                                  d.memory_write.body.begin() + 450);
        }
        // The gauge is full once the 18th segment is laid out, before its acknowledge.
        EXPECT_EQ(view.gauge, 100);
        test->write_next_segment(); // the last acknowledge of the block
        if (block == 2) {
            EXPECT_EQ(d.eeprom_test_countdown, 10) << "one second between blocks";
            EXPECT_EQ(view.gauge, 0);
            EXPECT_EQ(test->current_block(), 5);
        }
    }
    EXPECT_TRUE(view.finished);
    EXPECT_FALSE(d.eeprom_test_active);
    // The closing 0 is reported when no block is left.
    EXPECT_EQ(view.blocks, (std::vector<int>{2, 5, 0}));
    ASSERT_EQ(segs.size(), 36u);
    for (size_t i = 0; i < segs.size(); ++i) {
        const uint16_t k = uint16_t(i % 18);
        // Index 20, for example, has k = 2: offset 896, number 3, block 5. The offsets run from 0
        // to 17 * 448 = 7616, and the count 442 is 438 data bytes plus 4.
        EXPECT_EQ(segs[i],
                  (Segment{uint32_t(k * 448), 442, uint16_t(i < 18 ? 2 : 5), uint16_t(k + 1), 18}))
            << "segment " << i;
    }
    EXPECT_EQ(first_data, pattern(2, 438)) << "the generator is reseeded for the block";
}

TEST_F(EepromTestModel, NothingCheckedStartsNothing) {
    EXPECT_FALSE(test->start(0, true));
    EXPECT_FALSE(d.eeprom_test_active);
    EXPECT_TRUE(pending_codes().empty());
}

TEST_F(EepromTestModel, VerifyReportsOnlyDifferencesAndVerboseSegments) {
    test->digest.fill(0xA5);
    ASSERT_TRUE(test->start(1 << 2, false));
    // start() queues the first read itself. The digest follows the offset, count and type, at byte
    // 8 of the request.
    const uint8_t* q = s.memory_request.data();
    EXPECT_EQ(be32(q), 0u);
    EXPECT_EQ(be16(q + 4), 442);
    EXPECT_EQ(be16(q + 6), 2);
    EXPECT_EQ(q[8], 0xA5);
    EXPECT_EQ(pending_codes(), std::vector<int>{65});
    const std::vector<uint8_t> p = pattern(2, 7884);
    std::vector<uint8_t> seg0(p.begin(), p.begin() + 438);
    // Without verbose a matching segment adds no line; its effect shows only in the request, which
    // moves on to offset 448.
    verify(contents(0, 2, seg0));
    EXPECT_TRUE(view.results.empty());
    EXPECT_EQ(be32(s.memory_request.data()), 448u) << "the next read";

    test->verbose = true;
    std::vector<uint8_t> seg1(p.begin() + 438, p.begin() + 876);
    // One flipped bit in byte 5 of segment 2. The report gives the address 448 + 5 = 453 = 01C5,
    // while the expected byte is at 438 + 5 = 443 in the pattern.
    seg1[5] ^= 0x01;
    verify(contents(448, 2, seg1));
    char line[64];
    std::snprintf(line, sizeof line, "Blk=T2  Adr=01C5 Exp=%02X Got=%02X", p[438 + 5], seg1[5]);
    EXPECT_EQ(view.results, std::vector<std::string>{line})
        << "no OK line for a segment that differs";
    std::vector<uint8_t> seg2(p.begin() + 876, p.begin() + 1314);
    // This compares equal only if the generator stayed in step through the segment that differed.
    verify(contents(896, 2, seg2));
    EXPECT_EQ(view.results.back(), "Blk=T2  Adr=0380 OK");
}

TEST_F(EepromTestModel, AMisaddressedReplyIsReportedAndTheSameReadRepeated) {
    ASSERT_TRUE(test->start(1 << 2, false));
    const std::vector<uint8_t> p = pattern(2, 438);
    // Each reply carries the right data under a wrong address or type. 448 shows as 01C0, and the
    // type received picks the name at the end of the line.
    struct Case {
        uint32_t address;
        uint16_t type;
        const char* line;
    } cases[] = {
        {448, 2, "Blk=T2  Exp=0000 Got=01C0 T2 "},
        {0, 5, "Blk=T2  Exp=0000 Got=0000 WEB"},
        {0, 7, "Blk=T2  Exp=0000 Got=0000 Unknown"},
    };
    for (const Case& c : cases) {
        view.results.clear();
        e->ring = {}; // the repeated read is queued again
        verify(contents(c.address, c.type, p));
        EXPECT_EQ(view.results, std::vector<std::string>{c.line});
        EXPECT_EQ(be32(s.memory_request.data()), 0u);
        EXPECT_EQ(pending_codes(), std::vector<int>{65});
    }
    view.results.clear();
    verify(contents(0, 2, p));
    EXPECT_TRUE(view.results.empty()) << "the pattern was not advanced by the repeats";
}

TEST_F(EepromTestModel, AByteCountBeyondTheBytesReceivedComparesOnlyWhatArrived) {
    ASSERT_TRUE(test->start(1 << 2, false));
    std::vector<uint8_t> p = pattern(2, 10);
    // Ten bytes arrive and the last is wrong, so one line is due. Comparing all 438 claimed would
    // read past the end of the reply.
    p[9] ^= 0xFF;
    verify(contents(0, 2, p, 442)); // claims 438 data bytes, carries 10
    EXPECT_EQ(view.results.size(), 1u);
    verify(std::vector<uint8_t>(5, 0)); // shorter than the header
    EXPECT_EQ(view.results.size(), 1u);
}

TEST_F(EepromTestModel, StopLeavesLateRepliesAndAcknowledgesUntaken) {
    ASSERT_TRUE(test->start(1 << 1, true));
    test->stop();
    EXPECT_FALSE(d.eeprom_test_active);
    // The header laid out by start() is kept, so the call after the stop can be seen to leave it
    // alone instead of moving to segment 2.
    const Segment before = written();
    test->write_next_segment();
    EXPECT_EQ(written(), before);
}

TEST(EepromBlockNames, ByMemoryType) {
    // The position in the list is the memory type. The blank after T1 to T4 is part of the name,
    // and types 6 and 7 both come out as Unknown.
    const std::vector<std::string> want = {"Invalid", "T1 ", "T2 ",     "T3 ",
                                           "T4 ",     "WEB", "Unknown", "Unknown"};
    for (uint16_t t = 0; t < want.size(); ++t)
        EXPECT_EQ(eeprom_block_name(t), want[t]);
}

// ---------------------------------------------------------------- terminal

class RemoteDebugModel : public EngineTest {
  protected:
    std::unique_ptr<TRemoteDebugTerminal> term;
    void SetUp() override {
        EngineTest::SetUp();
        term = std::make_unique<TRemoteDebugTerminal>(*e);
        term->open();
    }
    std::string sent_text() const {
        // The text begins at byte 8 and its length is the word at byte 6, so what an earlier,
        // longer message left behind is not returned.
        const uint8_t* m = d.remote_debug.data();
        return std::string(reinterpret_cast<const char*>(m + 8), be16(m + 6));
    }
    static std::vector<uint8_t> reply(const std::string& text, uint16_t unit_word = 0,
                                      int length = -1) {
        std::vector<uint8_t> r(8 + text.size());
        std::copy(text.begin(), text.end(), r.begin() + 8);
        put_be16(r.data(), 6);
        put_be16(r.data() + 2, 7);
        put_be16(r.data() + 4, unit_word);
        put_be16(r.data() + 6, uint16_t(length < 0 ? text.size() : size_t(length)));
        return r;
    }
    TTerminalChange take(const std::vector<uint8_t>& r) {
        return term->take_reply(r.data(), r.size());
    }
};

// Key 13 sends the typed text with a carriage return. Key 27 sends typed text the same way first
// and then the escape byte, so "abc" goes out as five bytes; with no text the escape byte goes
// alone.
TEST_F(RemoteDebugModel, KeysThatSend) {
    struct Case {
        int key;
        std::string text;
        uint16_t unit;
        bool sends;
        std::string wire;
    } cases[] = {
        {13, "stat", 0, true, "stat\r"},   {13, "", 1, true, "\r"},    {27, "", 2, true, "\x1b"},
        {27, "abc", 0, true, "abc\r\x1b"}, {'a', "abc", 0, false, ""},
    };
    for (const Case& c : cases) {
        e->ring = {};
        d.remote_debug.fill(0);
        EXPECT_EQ(term->key(c.key, c.text, c.unit), c.sends) << c.text;
        if (!c.sends) {
            EXPECT_TRUE(pending_codes().empty());
            continue;
        }
        EXPECT_EQ(sent_text(), c.wire);
        EXPECT_EQ(be16(d.remote_debug.data() + 4), c.unit);
        EXPECT_EQ(pending_codes(), std::vector<int>{105});
        EXPECT_EQ(e->ring.at(0).subcode, 6);
        EXPECT_EQ(e->ring.at(0).expected, 520 + kWireOverhead);
        EXPECT_TRUE(term->request_open());
        // Sending restarts the count, so the wait for an automatic poll runs from the last send.
        EXPECT_EQ(term->poll_counter(), 0);
    }
}

TEST_F(RemoteDebugModel, PollsAfterOneAndAHalfSecondsOrAtOnceWhenMoreWaits) {
    // Fourteen ticks pass quietly and the fifteenth polls, which at ten ticks a second is the 1.5
    // seconds of the name.
    for (int i = 0; i < 14; ++i)
        term->poll(0);
    EXPECT_TRUE(pending_codes().empty());
    term->poll(0);
    EXPECT_EQ(pending_codes(), std::vector<int>{105});
    EXPECT_EQ(sent_text(), "");
    for (int i = 0; i < 40; ++i)
        term->poll(0);
    EXPECT_EQ(pending_codes().size(), 1u) << "no poll while a request is open";

    e->ring = {};
    // Bit 0x0004 of the unit word says that more text waits. Taking the reply closes the request
    // and lets the very next tick poll; without the bit, as with "rest" below, one tick sends
    // nothing.
    take(reply("part", 0x0004));
    EXPECT_FALSE(term->request_open());
    term->poll(0);
    EXPECT_EQ(pending_codes(), std::vector<int>{105}) << "the next tick polls";

    e->ring = {};
    take(reply("rest\r"));
    term->poll(0);
    EXPECT_TRUE(pending_codes().empty());
}

TEST_F(RemoteDebugModel, LinesEndAtCarriageReturnAndTheListKeepsTwoHundred) {
    TTerminalChange c = take(reply("one\r\ntwo\rthr"));
    EXPECT_EQ(c.added, (std::vector<std::string>{"one", "\ntwo"})) << "LF stays in the line";
    // The unfinished "thr" waits for the next reply: "x0\r" completes it as "thrx0". The 197
    // replies therefore add 197 lines to the two already held, 199 in all.
    EXPECT_EQ(term->assembling(), "thr");
    for (int i = 0; i < 197; ++i)
        take(reply("x" + std::to_string(i) + "\r"));
    EXPECT_EQ(term->lines().size(), 199u);
    c = take(reply("ee\r"));
    EXPECT_EQ(c.removed, 0u);
    EXPECT_EQ(term->lines().size(), 200u);
    // The 201st line pushes out the oldest, "one", and removed counts the lines dropped from the
    // front.
    c = take(reply("last\r"));
    EXPECT_EQ(c.removed, 1u);
    EXPECT_EQ(term->lines().size(), 200u);
    EXPECT_EQ(term->lines().front(), "\ntwo");
    EXPECT_EQ(term->lines().back(), "last");
}

TEST_F(RemoteDebugModel, ALineHoldsAtMost255CharactersAndTheTextNoMoreThanArrived) {
    take(reply(std::string(300, 'a')));
    EXPECT_EQ(term->assembling(), std::string(255, 'a'));
    // The line is already full, so the b is lost, but the carriage return still ends it.
    take(reply("b\r"));
    EXPECT_EQ(term->lines().back(), std::string(255, 'a')) << "characters past 255 are dropped";
    // A length word past the bytes received.
    take(reply("xyz\r", 0, 500));
    EXPECT_EQ(term->lines().back(), "xyz");
    // A length of 65535 with no text, then three bytes where the header alone takes eight: neither
    // may add anything.
    take(reply("", 0, 0xFFFF));
    take(std::vector<uint8_t>(3, 0xFF));
    EXPECT_EQ(term->assembling(), "");
}

} // namespace

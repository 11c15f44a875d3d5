// The power unit's sequence and editor values without a datalogger: which
// replies move it on, the bytes it takes from them, the labels, and the
// CNP window's response texts.
#include <gtest/gtest.h>

#include <vector>

#include "brannox/opercmd/model/cnpform.h"
#include "brannox/opercmd/model/cnpmsg.h"
#include "brannox/opercmd/model/smuseq.h"
#include "common/byteorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for the command queue and keeps the accepted message bodies in order, so the
// sequence's latest request is at the back of the list.
class Sink : public TCommandSink {
  public:
    std::vector<Bytes> bodies;
    bool refuse = false;
    bool queue(uint8_t code, uint16_t, const Bytes& body, uint16_t expected) override {
        // Both checks come before the refusal, so a refused request must also carry command code
        // 41 and an expected length of 36.
        EXPECT_EQ(code, 41);
        EXPECT_EQ(expected, 36);
        if (refuse) return false;
        bodies.push_back(body);
        return true;
    }
    void log(const std::string&) override {}
};

class Quiet : public TNotifier {
  public:
    std::vector<std::string> errors;
    void error(const std::string& t) override { errors.push_back(t); }
};

// A device's reply: the message of `type` with `data`, sums behind.
Bytes reply(uint8_t type, const Bytes& data) {
    // The braces make a vector holding the one byte `type`; parentheses would make `type` zero
    // bytes instead.
    Bytes m{type};
    m.insert(m.end(), data.begin(), data.end());
    return *cnp::build_message(smu::kPort, m);
}

class SmuSeq : public ::testing::Test {
  protected:
    Sink sink;
    Quiet notify;
    TSessionGlobals s;
    TDeviceGlobals d;
    // Members are built in declaration order, so the context has to stay below the four objects it
    // is built from.
    TDeviceContext ctx{s, d, sink, notify};
    TSmuSequence seq;

    TSmuStep take(const Bytes& r) { return seq.take_reply(ctx, r); }
    // Byte 3 is the message type, behind L, 251 and 100. A body must have been queued first, since
    // back() on an empty vector is undefined.
    uint8_t last_type() const { return sink.bodies.back()[3]; }
};

TEST_F(SmuSeq, OnlyTheExpectedTypeMovesTheSequenceOn) {
    ASSERT_TRUE(seq.start(ctx));
    EXPECT_EQ(sink.bodies.back(), (Bytes{3, 251, 100, 6, 0x69, 0xCE}));
    EXPECT_TRUE(seq.cnp_to_smu);
    // Data starts at message byte 4, so 0x12 0x34 at bytes 8 and 9 become the tag id and the 2 at
    // byte 10 the version.
    EXPECT_EQ(take(reply(7, {0, 0, 0, 0, 0x12, 0x34, 2, 0})), TSmuStep::none);
    EXPECT_EQ(seq.tag_id, 0x1234);
    EXPECT_EQ(seq.version, 2);
    EXPECT_EQ(seq.state, smu::kReadingA);
    EXPECT_EQ(last_type(), smu::kReadA);
    EXPECT_EQ(seq.wait_text, "Reading from SMU..");

    // A type-7 reply in state 2 is ignored; the type-9 one goes on.
    EXPECT_EQ(take(reply(7, {0, 0, 0, 0, 0, 9, 1, 0})), TSmuStep::none);
    EXPECT_EQ(seq.state, smu::kReadingA);
    EXPECT_EQ(seq.tag_id, 0x1234);
    EXPECT_EQ(sink.bodies.size(), 2u);
    // Rising values make a block copied from the wrong offset differ; equal bytes would hide the
    // shift.
    Bytes a(16);
    for (size_t i = 0; i < 16; ++i)
        a[i] = uint8_t(10 + i);
    EXPECT_EQ(take(reply(9, a)), TSmuStep::none);
    EXPECT_EQ(Bytes(seq.block_a.begin(), seq.block_a.end()), a);
    EXPECT_EQ(seq.state, smu::kReadingB);
    EXPECT_EQ(seq.wait_text, "Reading from SMU...");
    EXPECT_EQ(take(reply(12, Bytes(16, 5))), TSmuStep::open_editor);
    EXPECT_EQ(seq.state, smu::kEditing);
    EXPECT_FALSE(seq.cnp_to_smu);
    EXPECT_TRUE(seq.wait_text.empty());
}

// A reply too short for its block is an error answer or a cut packet: the
// step keeps waiting and nothing of the buffer's older bytes is taken.
TEST_F(SmuSeq, AReplyTooShortForItsBlockLeavesTheStepWaiting) {
    ASSERT_TRUE(seq.start(ctx));
    // This reply is 14 bytes long with the version at byte 10, so its first 10 bytes stop just
    // before it. A reply with six data bytes has its sums at bytes 10 and 11, where a check of the
    // packet size alone would take a sum for the version.
    const Bytes id = reply(7, {0, 0, 0, 0, 0, 7, 2, 0});
    struct Case {
        const char* what;
        Bytes r;
    } identity_cases[] = {
        {"an error answer", {1, 0}},
        {"cut before the version", Bytes(id.begin(), id.begin() + 10)},
        {"L short of the version", reply(7, {0, 0, 0, 0, 0, 7})},
    };
    for (const Case& c : identity_cases) {
        EXPECT_EQ(take(c.r), TSmuStep::none) << c.what;
        EXPECT_EQ(seq.state, smu::kIdentifying) << c.what;
        EXPECT_EQ(seq.tag_id, 0) << c.what;
    }
    take(id);
    ASSERT_EQ(seq.state, smu::kReadingA);

    const Bytes full = reply(9, Bytes(16, 0x55));
    // L counts three bytes up to the type plus the data: 16 data bytes give 19, seven give 10 and
    // none give 3.
    Case block_cases[] = {
        {"an error answer", {2, 0}},
        {"cut packet, L 19", Bytes(full.begin(), full.begin() + 12)},
        {"L 10", reply(9, Bytes(7, 0x55))},
        {"no data", reply(9, {})},
    };
    for (const Case& c : block_cases) {
        EXPECT_EQ(take(c.r), TSmuStep::none) << c.what;
        EXPECT_EQ(seq.state, smu::kReadingA) << c.what;
        EXPECT_EQ(seq.block_a, TSmuBlock{}) << c.what;
        EXPECT_TRUE(seq.cnp_to_smu) << c.what;
    }
    EXPECT_EQ(sink.bodies.size(), 2u) << "nothing more asked";
    take(full);
    EXPECT_EQ(seq.block_a[15], 0x55);
}

TEST_F(SmuSeq, SendWritesBothBlocksInTurnAndCancelNothing) {
    seq.state = smu::kEditing;
    seq.version = 1;
    // These are version 2's blocks in a version 1 sequence, so the editor has to go by the
    // sequence's version and not by what the blocks hold.
    std::tie(seq.block_a, seq.block_b) = smu_defaults(2);
    seq.fill_editor("ST");
    EXPECT_FALSE(seq.view.auto_eq_shown);
    EXPECT_EQ(seq.view.auto_eq, 0) << "hidden on version 1";
    // The edit is made in the view alone; the -12 checked in the second message shows that send
    // carries the view's values over.
    seq.view.min_temp = -12;
    ASSERT_TRUE(seq.send(ctx));
    // This is a reference into the sink's vector. Queueing another message may move the bodies, so
    // m8 must not be read once block A's answer has been taken.
    const Bytes& m8 = sink.bodies.back();
    ASSERT_EQ(m8.size(), 22u);
    EXPECT_EQ(m8[0], 19);
    EXPECT_EQ(m8[3], smu::kWriteA);
    EXPECT_EQ(Bytes(m8.begin() + 4, m8.begin() + 20),
              Bytes(seq.block_a.begin(), seq.block_a.end()));
    EXPECT_EQ(cnp::check_message(m8), cnp::TCheck::good);
    EXPECT_EQ(seq.wait_text, "Writing to SMU.");
    EXPECT_EQ(take(reply(12, Bytes(16))), TSmuStep::none) << "block B's answer before A's";
    // An empty type-9 reply is enough to confirm a write, while the same reply is ignored when
    // block A is being read: the state decides what a reply must carry.
    EXPECT_EQ(take(reply(9, {})), TSmuStep::none);
    const Bytes& m11 = sink.bodies.back();
    EXPECT_EQ(m11[3], smu::kWriteB);
    // The temperature travels as one two's complement byte, -12 as 0xF4, hence the cast back to a
    // signed type.
    EXPECT_EQ(int8_t(m11[4 + smu::kMinTemp]), -12);
    EXPECT_EQ(be16(&m11[4 + smu::kAutoEq]), 0);
    EXPECT_EQ(Bytes(m11.begin() + 16, m11.begin() + 20), Bytes(4, 0));
    EXPECT_EQ(seq.wait_text, "Writing to SMU..");
    EXPECT_EQ(take(reply(12, {})), TSmuStep::offer_xml_update);
    EXPECT_EQ(seq.state, smu::kIdle);
    EXPECT_TRUE(seq.wait_text.empty());

    const size_t sent = sink.bodies.size();
    seq.state = smu::kEditing;
    seq.cancel();
    EXPECT_EQ(seq.state, smu::kIdle);
    EXPECT_EQ(sink.bodies.size(), sent);
}

// When the first request is refused, start has to undo what it set; left in a waiting state, the
// sequence would expect a reply to a request that was not queued.
TEST_F(SmuSeq, ARefusedQueueEndsTheSequence) {
    sink.refuse = true;
    EXPECT_FALSE(seq.start(ctx));
    EXPECT_EQ(seq.state, smu::kIdle);
    EXPECT_FALSE(seq.cnp_to_smu);
    EXPECT_TRUE(seq.wait_text.empty());
    ASSERT_EQ(notify.errors.size(), 1u);
}

TEST(SmuView, LabelsAndDefaults) {
    // The two texts depend on the pair: on must be above off, so 50/50 already gives Off twice. An
    // off value of 0 is still a percentage, as 1/0 shows.
    struct Load {
        int on, off;
        const char *on_text, *off_text;
    } loads[] = {
        {60, 40, "60%", "40%"}, {50, 50, "Off", "Off"}, {40, 60, "Off", "Off"}, {1, 0, "1%", "0%"}};
    for (const Load& l : loads) {
        const auto [a, b] = load_labels(l.on, l.off);
        EXPECT_EQ(a, l.on_text) << l.on << "/" << l.off;
        EXPECT_EQ(b, l.off_text) << l.on << "/" << l.off;
    }
    EXPECT_EQ(temp_label(-40), "-40C");
    // The delay label shows ten times the stored value and the volts label a tenth of it, with a
    // leading zero below one volt.
    EXPECT_EQ(delay_label(30), "300");
    EXPECT_EQ(volts_label(163), "16.3");
    EXPECT_EQ(volts_label(5), "0.5");
    EXPECT_EQ(auto_eq_label(0), "Off");
    EXPECT_EQ(auto_eq_label(365), "365");

    for (uint8_t version : {1, 2}) {
        const auto [a, b] = smu_defaults(version);
        EXPECT_EQ(a, (TSmuBlock{60, 40, 80, 60, 65, 45, 70, 50, 75, 55, 80, 60, 85, 65, 90, 70}));
        // The first four bytes are one big-endian number, 0x01910040 or 26280000. Byte 11 is the
        // one value that differs between the versions.
        EXPECT_EQ(b, (TSmuBlock{0x01, 0x91, 0x00, 0x40, 0xD8, 23, 120, 163, 5, 30, 0,
                                uint8_t(version > 1 ? 30 : 0), 0, 0, 0, 0}));
        EXPECT_EQ(be32(b.data()), 26280000u);
    }
}

TEST(CnpWindow, ResponsesFromTheBytesReceived) {
    // L decides how the bytes are read. L 3 leaves no data, so the two bytes behind the type are
    // sums and stay hidden; L 9 promises 9 - 3 = 6, so the two that follow are printed as data.
    // The CNP Error rows have 0 in the second byte where the others have 251.
    struct Case {
        Bytes r;
        const char* text;
    } cases[] = {
        {reply(7, {0, 26}), "7,$00,$1A"},
        {{4, 0, 0, 0, 0}, "CNP Error 4"},
        {{1, 0}, "CNP Error 1"},
        {{3, 251, 100, 9, 0, 0}, "9"},
        {{34, 251, 100, 9, 0, 0}, "Invalid CNP Message Length"},
        // L promises six data bytes; two arrived.
        {{9, 251, 100, 9, 0xAB, 0xCD}, "9,$AB,$CD"},
    };
    for (const Case& c : cases) {
        // A new form for each row keeps the text of the row before from passing for this one's.
        TCnpForm f;
        f.show_reply(c.r);
        EXPECT_EQ(f.response, c.text);
    }
}

} // namespace

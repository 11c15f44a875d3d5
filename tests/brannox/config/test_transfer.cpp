// The segmented transfer on an engine without a link: the segments a write
// lays out and what follows its end, template mode, the read's requests and
// its answers to bad replies, the decode step and the housekeeping tick's
// calls in states 6 and 9.
#include "common/crc32.h"
#include "tests/brannox/config/config_fixture.h"

namespace {

// Eight upper-case digits with leading zeros, the form the engine's CRC log lines use; the ninth
// byte of the buffer holds the terminating null.
std::string hex8(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// A memory-contents reply: offset, byte count, kind, segment, total, data.
Bytes contents(uint32_t offset, uint16_t kind, uint16_t segment, uint16_t total, const Bytes& data,
               int count = -1) {
    // The byte count covers the segment and total fields (4 bytes) as well as the data, so 438
    // data bytes give 442. A negative `count` asks for that honest value; a test passes its own to
    // make the field disagree with the packet.
    Craft c;
    c.u32(offset).u16(uint16_t(count < 0 ? int(data.size()) + 4 : count)).u16(kind);
    c.u16(segment).u16(total).raw(data);
    return c.b;
}

} // namespace

// Plays the datalogger's part by hand, as the engine here has no link. A test starts a transfer,
// looks at the command left in the queue, then calls acknowledge() for a write or reply() for a
// read, which empties the queue and runs the engine's next step directly. An empty or refilled
// queue afterwards therefore shows what that step alone did.
class TokenTransfer : public TokenEngineTest {
  protected:
    // The 160 of the pending 64: the ring forgets it, the next segment goes.
    void acknowledge() {
        clear_command_queue(*e);
        send_next_token_segment(*e, t);
    }
    // The body buffer is larger than one message, so only the first `length` bytes belong to the
    // segment being sent. The next segment reuses the buffer: copy it before acknowledge().
    Bytes pending_write() const {
        return Bytes(d.memory_write.body.begin(),
                     d.memory_write.body.begin() + d.memory_write.length);
    }
    // The queue is emptied first, as if this reply had answered the pending 65. A 65 found there
    // afterwards was queued by receive_token_segment() itself.
    void reply(const Bytes& r) {
        clear_command_queue(*e);
        receive_token_segment(*e, t, r.data(), r.size());
    }
};

// 440 bytes is two more than the 438 data bytes a segment holds, so the second segment carries
// just those two.
TEST_F(TokenTransfer, AWriteSendsOneSegmentPerAcknowledgement) {
    const Bytes image = fixture("440.bin");
    std::copy(image.begin(), image.end(), t.image.bytes.begin());
    t.image.length = uint16_t(image.size());
    start_token_write(*e, t);
    EXPECT_TRUE(logged("Token 0 Sent Size=440 CRC Sent=$" +
                       hex8(compute_crc32(image.data(), long(image.size())))));
    EXPECT_EQ(pending(), std::vector<std::string>{"64"});
    Bytes first = pending_write();
    // A 12-byte head (offset 4, then count, type, segment and total at 2 each) and 438 data bytes
    // make 450.
    ASSERT_EQ(first.size(), 450u);
    // 0x01BA is 442: 438 data bytes plus the 4 of segment and total.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 12),
              (Bytes{0, 0, 0, 0, 0x01, 0xBA, 0, 1, 0, 1, 0, 2}));
    EXPECT_TRUE(logged("Data1: Start=$00000000 Count=442 Type=1 Seg=1 Total=2 Memsize=450"));
    acknowledge();
    Bytes second = pending_write();
    // The offset moves by 448 (0x1C0) for each segment although only 438 image bytes are carried,
    // so it can't be used as an index into the image: the data here starts at image[438]. The
    // count is 2 + 4 = 6.
    EXPECT_EQ(second, (Bytes{0, 0, 0x01, 0xC0, 0, 6, 0, 1, 0, 2, 0, 2, image[438], image[439]}));
    EXPECT_TRUE(logged("Data1: Start=$000001C0 Count=6 Type=1 Seg=2 Total=2 Memsize=14"));
    EXPECT_EQ(d.memory_write.memory_type, 1);
}

// The end reason and caller decide who hears of the finished write; the channel maps are queued
// independently of that, unless the set is non-compliant.
TEST_F(TokenTransfer, WhatFollowsTheLastAcknowledgement) {
    struct Case {
        const char* what;
        EndReason reason;
        uint8_t caller;
        bool non_compliant;
        std::string hook; // or the log line
        std::vector<std::string> queued;
    } cases[] = {
        {"a plain write", EndReason::none, 0, false, "Configuration Written in V610", {"23/0"}},
        {"the token editor's", EndReason::token_write, 3, false, "after_token_write", {"23/0"}},
        {"cloning's", EndReason::clone_write, 3, false, "continue_cloning", {"23/0"}},
        {"non-compliant: no channel maps",
         EndReason::token_write,
         3,
         true,
         "after_token_write",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case, so that neither log lines nor hook calls of an earlier
        // case can satisfy this one's checks.
        TearDown();
        SetUp();
        // One channel with a source gives the set a channel mask to send. The image still fits one
        // segment, so a single acknowledge() ends the write.
        append_node(t.header.lcqs, std::make_unique<TTokenLcq>())->source = {0xE0, 5};
        t.header.non_compliant = c.non_compliant;
        d.session_end_reason = c.reason;
        d.transfer_caller = c.caller;
        // Outside template mode, building the image also starts the write, which is why no
        // start_token_write() call is needed here.
        ASSERT_TRUE(build_token_image(*e, t, true));
        acknowledge();
        EXPECT_EQ(pending(), c.queued);
        EXPECT_TRUE(logged(c.hook) || hooks.was_called(c.hook));
    }
}

TEST_F(TokenTransfer, TemplateModeKeepsEachPortsImage) {
    d.template_mode = true;
    // Index 2 is data port 3, so after its write one port is left before the index wraps.
    s.data_port_index = 2;
    ASSERT_TRUE(build_token_image(*e, t, true));
    // In template mode the build only stores the image under the current port; nothing is sent
    // until start_token_write() is called.
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(t.port_images[2].length, t.image.length);
    EXPECT_EQ(t.port_images[2].bytes, t.image.bytes);
    // The console then writes it; the writer moves on to the next port.
    start_token_write(*e, t);
    acknowledge();
    EXPECT_TRUE(logged("Tokens Written in V610"));
    EXPECT_EQ(s.data_port_index, 3);
    EXPECT_TRUE(hooks.was_called("console_write_step"));
    start_token_write(*e, t);
    acknowledge();
    // After the fourth port (index 3) the index wraps to 0 and the console's state advances, which
    // ends the round over the ports.
    EXPECT_EQ(s.data_port_index, 0);
    EXPECT_EQ(d.console_write_state, 5);
}

TEST_F(TokenTransfer, ARefusedSetIsNotWritten) {
    // Enough entries to overflow the token memory. The build must refuse before anything is
    // queued, as a partly written set would replace the datalogger's tokens.
    for (int i = 0; i < 500; ++i)
        append_node(t.header.lcqs, std::make_unique<TTokenLcq>());
    EXPECT_FALSE(build_token_image(*e, t, true));
    EXPECT_EQ(boxes->texts(),
              std::vector<std::string>{"Token set too large for DP Token memory, not written"});
    EXPECT_TRUE(pending().empty());
}

// The image is 18 full segments of 438 bytes, 7884 in all. Each round takes the offset from the
// engine's own request and echoes it in the reply, as the engine ignores an answer for another
// offset.
TEST_F(TokenTransfer, AReadAsksSegmentAfterSegment) {
    const Bytes image = fixture("full.bin");
    s.data_port_index = 1;
    d.session_end_reason = EndReason::token_editor_port;
    start_token_read(*e, t);
    EXPECT_TRUE(logged("Starting to Read Tokens for DP on Data Port 2"));
    EXPECT_EQ(d.session_state, SessionState::token_read);
    // The first request goes out before any segment has arrived and expects 219 data bytes, half a
    // segment; the later ones expect a full 438.
    EXPECT_EQ(e->ring.current().expected, 219 + kWireOverhead);
    std::vector<uint32_t> offsets;
    const uint16_t total = 18;
    for (uint16_t seg = 1; seg <= total; ++seg) {
        offsets.push_back(be32(s.memory_request.data()));
        // The memory kind is the data port's index plus one: index 1 asks for kind 2.
        ASSERT_EQ(be16(s.memory_request.data() + 6), 2);
        if (seg > 1) {
            EXPECT_EQ(e->ring.current().expected, 438 + kWireOverhead);
        }
        // Position in the image, in steps of 438, unlike the requested offsets, which step by 448:
        // segment 2 is image bytes 438 to 875 but is asked for at 448.
        const size_t from = size_t(seg - 1) * 438;
        reply(contents(offsets.back(), 2, seg, total,
                       Bytes(image.begin() + long(from), image.begin() + long(from + 438))));
    }
    EXPECT_EQ(offsets.front(), 0u);
    EXPECT_EQ(offsets[1], 448u);
    EXPECT_EQ(offsets.back(), 17u * 448);
    EXPECT_TRUE(logged("Tokens for DP on Data Port 2 loaded, size=7884 bytes"));
    EXPECT_TRUE(logged("Token 1 Recv Size=7884 CRC Recv=$" +
                       hex8(compute_crc32(image.data(), long(image.size())))));
    // The last segment only moves the state on; the decode is a separate step that the
    // housekeeping tick normally makes, called by hand below.
    EXPECT_EQ(d.session_state, SessionState::token_parse);
    EXPECT_EQ(image_bytes(t), image);
    parse_token_image(*e, t);
    EXPECT_EQ(d.session_state, SessionState::operating);
    EXPECT_EQ(t.header.lcqs.size(), 40u);
    EXPECT_TRUE(hooks.was_called("open_token_editor"));
    EXPECT_TRUE(e->menus["mn_rec"].enabled);
    EXPECT_FALSE(logged("WARNING: Station name SIMST in DP2 tokens does not match PC directory "
                        "name SIMST"));
}

// Three outcomes: a reply that doesn't match the request is passed over and the request repeated;
// a malformed one ends the read and leaves the tokens stale; segment 0 or total 0 means an empty
// memory and goes on to the decode as an empty image. The request is for offset 0, kind 1. The
// bounds are tight: a count of 443 is one more than the 442 the packet holds.
TEST_F(TokenTransfer, RepliesThatEndOrRepeatTheRead) {
    const Bytes data(438, 0x11);
    struct Case {
        const char* what;
        Bytes reply;
        std::string line;   // logged, "" for none
        SessionState state; // afterwards
        bool asked_again;   // the same request queued again
    } cases[] = {
        {"another offset", contents(448, 1, 2, 3, data), "", SessionState::token_read, true},
        {"another memory kind", contents(0, 2, 1, 3, data), "", SessionState::token_read, true},
        {"a byte count below 4", contents(0, 1, 1, 3, {}, 3),
         "ERROR: Invalid token segment from V610", SessionState::operating, false},
        {"a byte count beyond the packet", contents(0, 1, 1, 3, data, 443),
         "ERROR: Invalid token segment from V610", SessionState::operating, false},
        {"a 19th segment", contents(0, 1, 19, 19, Bytes(2, 0)),
         "ERROR: Invalid token segment from V610", SessionState::operating, false},
        {"a segment past its total", contents(0, 1, 3, 2, Bytes(2, 0)),
         "ERROR: Invalid token segment from V610", SessionState::operating, false},
        {"a reply shorter than its head", Bytes{0, 0, 0, 0, 0, 4, 0, 1, 0},
         "ERROR: Invalid token segment from V610", SessionState::operating, false},
        {"segment 0: an empty memory", contents(0, 1, 0, 3, {}),
         "   Tokens for this data port must be written to V610", SessionState::token_parse, false},
        {"total 0: an empty memory", contents(0, 1, 1, 0, {}),
         "   Tokens for this data port must be written to V610", SessionState::token_parse, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        start_token_read(*e, t);
        // A copy, to show below that no reply moved the request on to another offset.
        const auto request = s.memory_request;
        reply(c.reply);
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.line));
        }
        EXPECT_EQ(d.session_state, c.state);
        EXPECT_EQ(pending(),
                  c.asked_again ? std::vector<std::string>{"65"} : std::vector<std::string>{});
        EXPECT_EQ(s.memory_request, request);
        if (c.state == SessionState::operating) {
            // A failed read must not leave a partial image behind that a later step could take for
            // a set.
            EXPECT_TRUE(d.tokens_stale);
            EXPECT_EQ(t.image.length, 0);
        }
        if (c.state == SessionState::token_parse) {
            EXPECT_EQ(t.image.length, 0);
            parse_token_image(*e, t);
            EXPECT_EQ(d.session_state, SessionState::operating);
            EXPECT_TRUE(t.header.lcqs.empty());
            // An empty set is no station of another name.
            for (const auto& l : e->log.lines())
                EXPECT_EQ(l.find("WARNING"), std::string::npos) << l;
        }
    }
}

// The name is given in lower case and reported as OTHER. A differing name is only a warning: the
// decode still finishes, and the end reason hands control to cloning.
TEST_F(TokenTransfer, DecodingWarnsOfAnotherStationAndHandsOn) {
    Craft c;
    c.fixed("other");
    std::copy(c.b.begin(), c.b.end(), t.image.bytes.begin());
    t.image.length = uint16_t(c.b.size());
    d.session_end_reason = EndReason::clone_port;
    d.session_state = SessionState::token_parse;
    parse_token_image(*e, t);
    EXPECT_TRUE(
        logged("WARNING: Station name OTHER in DP1 tokens does not match PC directory name SIMST"));
    EXPECT_TRUE(hooks.was_called("continue_cloning"));
    EXPECT_EQ(d.session_state, SessionState::operating);
}

TEST_F(TokenTransfer, TheHousekeepingTickFreesAndDecodes) {
    // Without this call the 100 ms advanced below would have no starting point to be measured
    // from.
    e->ms100_step(); // the first call starts the tick count
    d.session_state = SessionState::free_tokens;
    d.session_end_reason = EndReason::token_editor_port;
    // The chooser's port differs from the current one (index 0), so the later check on
    // data_port_index shows that the tick took it over before queuing the read.
    t.chosen_port_index = 1;
    clock.advance_ms(100);
    e->ms100_step();
    EXPECT_TRUE(hooks.was_called("free_token_model"));
    EXPECT_EQ(d.session_state, SessionState::token_read);
    EXPECT_EQ(s.data_port_index, 1);
    EXPECT_EQ(pending(), std::vector<std::string>{"65"});

    // The image is put in place directly instead of answering the 65, so this half tests only the
    // tick's decode step.
    Craft c;
    c.fixed();
    std::copy(c.b.begin(), c.b.end(), t.image.bytes.begin());
    t.image.length = uint16_t(c.b.size());
    d.session_state = SessionState::token_parse;
    clock.advance_ms(100);
    e->ms100_step();
    EXPECT_TRUE(hooks.was_called("parse_token_image"));
    EXPECT_EQ(d.session_state, SessionState::operating);
    EXPECT_EQ(std::string(t.header.network.data(), 2), "XY");
}

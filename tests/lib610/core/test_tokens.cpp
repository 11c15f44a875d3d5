/*
 * Feeds hand-built token images to the token code and checks the configuration that results.
 * Images enter in one of three ways: as memory replies through take_token_piece, which fills
 * token_buffer and sets token_length; copied into that buffer with the length set by hand, then
 * decode_tokens; or straight into walk_token_image, which takes a pointer and a size. Decoding
 * fills ctx.sampling with queues and raises messages, which the fixture's callback collects for
 * has_message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "lib610/libstrucs.h"
#include "lib610/libtokens.h"
#include "tests/lib610/core/token_image.h"

using namespace lib610;

namespace {

struct TokenFixture : ::testing::Test {
    platform::FakeClock clock;
    TStationContext ctx;
    std::vector<TClientMessage> messages;
    void SetUp() override {
        ctx.clock = &clock;
        ctx.sampling = create_sampling_state(ctx);
        ctx.token_buffer.assign(kTokenBufferSize, 0);
        ctx.session.fixed_values.set32(kFvPropertyTag, 123);
        ctx.session.fixed_values.bytes[kFvRateCodes] = 5; // highest main rate 250
        ctx.create.message_callback = [this](const TClientMessage* m) { messages.push_back(*m); };
    }
    // Looks through everything collected since SetUp, so a test that decodes more than once must
    // clear messages in between.
    bool has_message(uint16_t code) const {
        return std::any_of(messages.begin(), messages.end(),
                           [&](auto& m) { return m.code == code; });
    }
    // One memory-contents reply: address, count, type, piece, pieces, data.
    void piece(uint16_t number, uint16_t total, const uint8_t* data, size_t n, uint16_t type = 1) {
        // The address is echoed from the pending request, so the reply fits whatever read is
        // outstanding. The count field covers the four bytes of piece number and total as well as
        // the data: 438 data bytes give 442.
        std::vector<uint8_t> r(12 + n);
        put_be32(r.data(), ctx.session.memory_request.address);
        put_be16(r.data() + 4, uint16_t(n + 4));
        put_be16(r.data() + 6, type);
        put_be16(r.data() + 8, number);
        put_be16(r.data() + 10, total);
        std::memcpy(r.data() + 12, data, n);
        take_token_piece(ctx, r.data(), r.size());
    }
};

} // namespace

TEST_F(TokenFixture, ImageReadInThreePiecesAndDecoded) {
    Image im = sample_image();
    ASSERT_GT(im.b.size(), 876u);
    ASSERT_LE(im.b.size(), 1314u);
    ctx.state = TStationState::reading_tokens;
    ctx.session.memory_request.memory_type = 1;
    size_t off = 0;
    std::vector<uint32_t> addresses;
    for (uint16_t n = 1; n <= 3; ++n) {
        size_t len = std::min<size_t>(kTokenPieceSize, im.b.size() - off);
        // Taken before the piece is delivered, since take_token_piece moves the request on to the
        // next address: 0, then 0 + 438 + 10 = 448, then 896.
        addresses.push_back(ctx.session.memory_request.address);
        piece(n, 3, im.b.data() + off, len);
        off += len;
    }
    // The memory offset steps by each piece's length plus 10.
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0, 448, 896}));
    ASSERT_EQ(ctx.state.load(), TStationState::tokens_read);
    ASSERT_EQ(size_t(ctx.cmd.token_length), im.b.size());
    EXPECT_TRUE(std::equal(im.b.begin(), im.b.end(), ctx.token_buffer.begin()));
    EXPECT_TRUE(has_message(208));

    decode_tokens(ctx);
    EXPECT_EQ(ctx.state.load(), TStationState::configured);
    const TSamplingState& s = *ctx.sampling;
    EXPECT_EQ(ctx.network_code, "XX");
    EXPECT_EQ(s.station_code, "0123 ");
    EXPECT_EQ(ctx.station_name, "XX-0123");
    EXPECT_EQ(s.netserv_port, 4000);
    EXPECT_EQ(s.webserver_port, 80);
    EXPECT_EQ(ctx.clock_quality[15], 20);
    EXPECT_EQ(s.comm_events[4].name, "DOOR-OPENED");
    EXPECT_EQ(s.comm_events[5].name, "COMM:6");
    ASSERT_EQ(s.data_queues.size(), 44u + 2u);
    const TLogicalChannelQueue& hhz = *s.data_queues[0];
    EXPECT_EQ(hhz.rate, 250); // the datalogger's rate wins
    EXPECT_TRUE(has_message(524));
    ASSERT_EQ(hhz.detectors.size(), 1u);
    // The queue points at the station's detector entry instead of holding a copy, so the entries
    // in s.detectors must live as long as the queues use them.
    EXPECT_EQ(hhz.detectors[0].definition, s.detectors[0].get());
    EXPECT_EQ(s.detectors[0]->xth1, 2);
    EXPECT_EQ(s.detectors[0]->iir, s.iir_filters[0]->number);
    const TLogicalChannelQueue& bhz = *s.data_queues[1];
    EXPECT_FLOAT_EQ(bhz.gap_threshold, 0.5f);
    EXPECT_EQ(bhz.location_text, "00");
    ASSERT_EQ(bhz.decimated_children.size(), 2u);
    EXPECT_EQ(bhz.decimated_children[0]->channel_text, "LHZ");
    EXPECT_EQ(bhz.decimated_children[1]->channel_text, "VHZ");
    EXPECT_TRUE(has_message(105)); // FIR filter 9 is unknown
    EXPECT_EQ(s.data_queues[3]->control_detector, s.control_detectors[0].get());
    EXPECT_EQ(s.control_detectors[0]->equation.back(), 255);
    // The built-in queues take the numbers after the highest.
    EXPECT_EQ(s.data_queues[44]->channel_text, "ACE");
    EXPECT_EQ(s.data_queues[44]->number, 44);
    EXPECT_EQ(s.data_queues[45]->channel_text, "OCF");
    EXPECT_EQ(s.data_queues[45]->number, 45);
    ASSERT_EQ(s.special_queues.size(), 2u);
    EXPECT_EQ(s.special_queues[0]->number, 255);
    EXPECT_EQ(s.special_queues[0]->statistic, 3);
    EXPECT_EQ(s.special_queues[1]->channel_text, "LOG");
    EXPECT_EQ(s.special_queues[1]->record_kind, kRecordMessageLog);
    // The main-channel rates differ from the data port record: a new one is queued to be set.
    EXPECT_EQ(ctx.session.logical_port_to_set.u16(kLpChannelMasks), 0x80 | 0x20);
    EXPECT_EQ(ctx.session.logical_port_to_set.u16(kLpFlags) & 0x8000, 0x8000);
}

TEST_F(TokenFixture, BadVersionStillBuildsTheBuiltInQueues) {
    Image im;
    im.u8(1), im.u8(1);
    im.lcq("  ", "HHZ", 0, 0x81, 0, 0, 1);
    std::memcpy(ctx.token_buffer.data(), im.b.data(), im.b.size());
    ctx.cmd.token_length = int(im.b.size());
    decode_tokens(ctx);
    // A refused version does not leave the station unconfigured: the HHZ queue in the image is
    // dropped, and the two data queues counted below are the built-in ones.
    EXPECT_TRUE(has_message(512));
    EXPECT_EQ(ctx.state.load(), TStationState::configured);
    EXPECT_EQ(ctx.sampling->data_queues.size(), 2u);
    EXPECT_EQ(ctx.sampling->special_queues.size(), 1u);
}

TEST_F(TokenFixture, StationCodes) {
    struct Case {
        std::string network, station;
        uint32_t tag;
        std::string want_net, want_station, want_name;
    };
    // A network of blanks or zero bytes becomes XX. Such a station code is replaced by the
    // property tag, padded to four digits and held to five characters: 123 gives 0123 and a blank,
    // 1234567 gives 99999. Codes that are present win over the tag. The name drops trailing
    // blanks.
    const Case cases[] = {
        {"  ", "     ", 123, "XX", "0123 ", "XX-0123"},
        {std::string(2, '\0'), std::string(5, '\0'), 1234567, "XX", "99999", "XX-99999"},
        {"NZ", "WEL  ", 5, "NZ", "WEL  ", "NZ-WEL"},
    };
    for (const Case& c : cases) {
        Image im;
        im.u8(2), im.chars(c.network), im.chars(c.station);
        ctx.session.fixed_values.set32(kFvPropertyTag, c.tag);
        walk_token_image(ctx, im.b.data(), im.b.size());
        EXPECT_EQ(ctx.network_code, c.want_net);
        EXPECT_EQ(ctx.sampling->station_code, c.want_station);
        EXPECT_EQ(ctx.station_name, c.want_name);
    }
}

// A token whose length overruns the image is dropped whole, while one that ends before an optional
// field still makes its queue, with that field at zero.
TEST_F(TokenFixture, TruncatedTokensReadNothingPastTheImage) {
    Image im;
    im.lcq("  ", "HHZ", 0, 0x81, 0, 0x8, 1, {0, 5});
    im.b[1] = 60; // its length runs past the image
    walk_token_image(ctx, im.b.data(), im.b.size());
    EXPECT_TRUE(ctx.sampling->data_queues.empty());
    Image im2;
    im2.lcq("  ", "HHZ", 0, 0x81, 0, 0x8, 1); // option says a field follows, the token ends
    walk_token_image(ctx, im2.b.data(), im2.b.size());
    ASSERT_EQ(ctx.sampling->data_queues.size(), 1u);
    EXPECT_EQ(ctx.sampling->data_queues[0]->pre_event_count, 0);
}

TEST_F(TokenFixture, PieceNumbersOutsideTheBufferAreRefused) {
    uint8_t data[kTokenPieceSize];
    std::memset(data, 0xAB, sizeof data);
    struct Case {
        uint16_t number, total;
        TStationState state_after;
    };
    // Piece 19 starts at 18 * 438 = 7,884. With a total of zero the piece number does not matter:
    // 0 and 1 both finish the read with length 0, though data bytes came along.
    const Case cases[] = {
        {19, 19, TStationState::reading_tokens}, // would write at 7,884
        {3, 2, TStationState::reading_tokens},   // beyond the count
        {0, 0, TStationState::tokens_read},      // an empty token memory: an empty image
        {1, 0, TStationState::tokens_read},
    };
    for (const Case& c : cases) {
        ctx.state = TStationState::reading_tokens;
        ctx.requested_state = TStationState::configured;
        // The start values differ from the expected ones so that a missing write shows: 5 must
        // become 0, or configured must become waiting.
        ctx.cmd.token_length = 5;
        ctx.session.memory_request = TMemoryRequest{0, 0, 1};
        piece(c.number, c.total, data, sizeof data);
        EXPECT_EQ(ctx.state.load(), c.state_after) << c.number << "/" << c.total;
        if (c.state_after == TStationState::tokens_read) {
            EXPECT_EQ(ctx.cmd.token_length, 0);
        } else {
            EXPECT_EQ(ctx.requested_state, TStationState::waiting);
        }
    }
    // A reply for another data port's memory is not taken.
    ctx.state = TStationState::reading_tokens;
    ctx.requested_state = TStationState::configured;
    // Type 2 does not match the type 1 requested, so the reply is ignored and, unlike a bad piece
    // number, does not ask for the waiting state.
    piece(1, 1, data, 10, 2);
    EXPECT_EQ(ctx.state.load(), TStationState::reading_tokens);
    EXPECT_EQ(ctx.requested_state, TStationState::configured);
}

// Whether message 105 is raised and which filter the queue decimates through
// come from one lookup in the station's FIR list.
TEST_F(TokenFixture, DecimationFilterLookup) {
    struct Case {
        uint8_t fir;
        bool renumber; // token 130 gives DEC10 the number 7 (after the queues)
        bool message;
        const char* filter; // nullptr: no filter
    };
    // 9 and 255 both leave the queue without a filter, but only 9 counts as a failed lookup and
    // raises the message.
    const Case cases[] = {
        {1, false, false, "VLP389"}, {2, false, false, "ULP379"}, {0, false, false, "DEC10"},
        {7, true, false, "DEC10"},   {9, false, true, nullptr},   {255, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fir));
        messages.clear();
        Image im;
        im.lcq("  ", "HHZ", 0, 0xE0, 5, 0, 100);
        im.lcq("  ", "BHZ", 1, 0, 0, 0x400, 10, {0, c.fir});
        // BHZ names filter 7 before this token defines it, so the queue's filter cannot be settled
        // while its own token is read. The lower-case name still finds DEC10.
        if (c.renumber) im.token(130, [&] { im.u8(7), im.sstr("dec10"); });
        std::memcpy(ctx.token_buffer.data(), im.b.data(), im.b.size());
        // The length bounds the decode: bytes of a longer earlier image may remain in the buffer
        // behind it.
        ctx.cmd.token_length = int(im.b.size());
        decode_tokens(ctx);
        const TLogicalChannelQueue& bhz = *ctx.sampling->data_queues[1];
        EXPECT_EQ(has_message(105), c.message);
        if (c.filter) {
            ASSERT_NE(bhz.fir, nullptr);
            EXPECT_EQ(bhz.fir->name, c.filter);
        } else {
            EXPECT_EQ(bhz.fir, nullptr);
        }
        // A queue without a filter is still linked to its source, and one child per pass shows
        // that decoding again does not add to the queues of the pass before.
        ASSERT_EQ(ctx.sampling->data_queues[0]->decimated_children.size(), 1u);
    }
}

/*
 * Checks the lookups that turn codes into text, and the path of a client message from
 * add_station_message or add_client_message to the callback. The first test compares finished
 * strings in one table and needs no context. The fixture's tests share a context and a callback
 * that stores copies, so what reached the client can be compared with the sequence number and the
 * ring left in the context.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib610/libclient.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"

using namespace lib610;

TEST(LibMsgs, TextTables) {
    struct Case {
        std::string got, want;
    };
    // Codes without a text come out in two ways: 650, 712 and 899 give an empty string, while 128,
    // 715 and 901 give the "Unknown" text with the number and a trailing blank. 158 is 128 + 30,
    // so error_text reads entry 30.
    const Case cases[] = {
        {message_text(0), ""},
        {message_text(117), "No initial IP Address specified, waiting for POC"},
        {message_text(128), "Unknown Message Number 128 "},
        {message_text(650), ""},
        {message_text(899), ""},
        {message_text(712), ""},
        {message_text(715), "Unknown Message Number 715 "},
        {message_text(901), "Unknown Message Number 901 "},
        {message_text(524), "Sampling Rate mis-match "},
        {error_text(26), "De-Registration due to reaching maximum connection time"},
        {error_text(158), "Invalid Context"}, // the low seven bits select
        {error_text(31), ""},
        {error_text(0), "No error"},
        {command_name(56), "Ping V610"},
        {command_name(198), "Crell Acknowledge"},
        {command_name(0x7B), "$7B"},
        {format_ip(0x7F000002), "127.0.0.2"},
        {byte_text(255), "255"},
        {gps_power_text(8), "Cold-start"},
        {gps_power_text(9), "Florida"},
        {gps_fix_text(10), "No GPS board"},
        {gps_fix_text(-1), "Unknown Fix"},
        {pll_state_text(3), "Locked"},
        {pll_state_text(4), "Unknown"},
        {message_line(201, 0, "X"), "{201} Registered with V610 X"},
        {message_line(110, 1, ""), "{110}[2000-01-01 00:00:01] Sequence begins at "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

namespace {

// A context without its thread: messages from the test thread go through the ring.
struct MessageFixture : ::testing::Test {
    platform::FakeClock clock;
    TStationContext ctx;
    std::vector<TClientMessage> got;
    void SetUp() override {
        ctx.clock = &clock;
        ctx.create.message_callback = [this](const TClientMessage* m) { got.push_back(*m); };
    }
};

} // namespace

TEST_F(MessageFixture, ServiceMessagesOnlyWithTheirOption) {
    add_station_message(ctx, 705);
    EXPECT_TRUE(got.empty());
    // The message is refused before it takes a number, so the 201 that follows gets sequence 1.
    EXPECT_EQ(ctx.message_sequence, 0u);
    add_station_message(ctx, 201, "a");
    ctx.message_options = kMsgServices;
    add_station_message(ctx, 705, "b");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sequence, 1u);
    EXPECT_EQ(got[1].code, 705);
    EXPECT_EQ(got[1].sequence, 2u);
    EXPECT_EQ(got[1].context, &ctx);
}

TEST_F(MessageFixture, SuffixCutAndRingBounded) {
    add_client_message(&ctx, 101, 77, std::string(120, 'x'));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].suffix.size(), 95u);
    EXPECT_EQ(got[0].data_time, 77u);
    // Adding 0.5 before the cast rounds to the nearest second: 10.6 becomes 11, not 10.
    EXPECT_EQ(got[0].host_time, uint32_t(clock.seconds_since_2000() + 0.5));
    for (int i = 0; i < 30; ++i)
        add_station_message(ctx, 200);
    EXPECT_EQ(ctx.message_ring.size(), 10u); // a full ring drops new lines
    // A full ring does not hold back the callback: 1 + 30 calls arrive though ten lines are kept.
    EXPECT_EQ(got.size(), 31u);
    add_client_message(nullptr, 101, 0, "nothing happens");
}

TEST_F(MessageFixture, HostTimeCarriesTheBias) {
    ctx.timezone_bias = 3600;
    add_station_message(ctx, 200);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].host_time, uint32_t(clock.seconds_since_2000() + 3600.5));
}

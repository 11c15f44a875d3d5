// The status family's rules without windows: the expected reply length, the
// block mask of a poll, the stepping of a reply and the limit on re-requests.
#include <gtest/gtest.h>

#include <vector>

#include "brannox/status/model/statpoll.h"
#include "common/byteorder.h"

namespace {

TEST(StatusPoll, ExpectedReplyLength) {
    struct Case {
        uint32_t mask;
        uint16_t length;
    } cases[] = {
        {0, 0},
        {0x9, 52 + 32},            // the idle poll without its data port
        {0x109, 52 + 32 + 32},     // and data port 1
        {0x2B, 52 + 84 + 32 + 28}, // general, GPS, misc. analog, PLL
        {235, 492},                // the newer model's start-up read
        {255, 0},                  // 752 passes 576 before the last block: the engine estimates
        {1u << 22, 484},
        // The sum is checked before each block only: 480 is not over 576.
        {(1u << 20) | (1u << 22), 964},
    };
    for (const Case& c : cases)
        EXPECT_EQ(status_reply_length(c.mask), c.length) << std::hex << c.mask;
}

struct MaskCase {
    const char* what;
    TPollWindows w;
    TPollContext c;
    uint32_t mask;
};

TPollWindows showing(bool TPollWindows::*window) {
    TPollWindows w;
    w.*window = true;
    return w;
}

TEST(StatusPoll, MaskOfAPoll) {
    TPollContext own3;
    own3.own_data_port = 3;
    TPollContext env_proc;
    env_proc.feature_flags = 0x0040;
    TPollContext serial2_dyn;
    serial2_dyn.selected_interface = 1;
    serial2_dyn.feature_flags = 0x0002;
    TPollContext newer;
    newer.feature_flags = 0x0100;
    TPollContext acp;
    acp.acp_present = true;
    TPollContext pending;
    pending.crell_control_pending = true;
    const uint32_t idle = 0x109;
    const MaskCase cases[] = {
        {"idle", {}, {}, idle},
        {"idle, own data port 4", {}, own3, 0x809},
        {"idle with an environmental processor", {}, env_proc, idle | 1u << 20},
        {"PLL", showing(&TPollWindows::pll), {}, idle | 1u << 5},
        {"GPS", showing(&TPollWindows::gps), {}, idle | 1u << 1},
        {"satellites", showing(&TPollWindows::satellites), {}, idle | 1u << 6},
        {"SMU", showing(&TPollWindows::power_supply), {}, idle | 1u << 2},
        {"threads", showing(&TPollWindows::threads), {}, idle | 1u << 4},
        {"ARP", showing(&TPollWindows::arp), {}, idle | 1u << 7},
        {"data ports", showing(&TPollWindows::data_ports), {}, 0xF09},
        {"interface, ethernet", showing(&TPollWindows::interface_status), {}, idle | 1u << 12},
        {"interface, serial 2 with dynamic addresses", showing(&TPollWindows::interface_status),
         serial2_dyn, idle | 1u << 13 | 1u << 17},
        {"dynamic addresses only with the interface window", {}, serial2_dyn, idle},
        {"front end needs the newer model's flag", showing(&TPollWindows::front_end), {}, idle},
        {"front end", showing(&TPollWindows::front_end), newer, idle | 1u << 21},
        {"ACP needs the processor", showing(&TPollWindows::acp), {}, idle},
        {"ACP", showing(&TPollWindows::acp), acp, idle | 1u << 22},
        {"storage-device control pending", {}, pending, idle | 1u << 16},
        {"communications status", showing(&TPollWindows::comm_status), {}, idle | 1u << 16},
        {"aux A/D without its flag", showing(&TPollWindows::aux_ad), {}, idle},
        {"serial sensor without its flag", showing(&TPollWindows::serial_sensor), {}, idle},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(build_status_mask(c.w, c.c), c.mask) << c.what;
}

std::vector<uint8_t> reply_of(uint32_t mask, std::vector<std::vector<uint8_t>> items) {
    std::vector<uint8_t> r(4);
    put_be32(r.data(), mask);
    for (const auto& i : items)
        r.insert(r.end(), i.begin(), i.end());
    return r;
}

std::vector<uint8_t> sized(size_t n, size_t word_at, uint16_t length) {
    std::vector<uint8_t> b(n, 0);
    put_be16(b.data() + word_at, length);
    return b;
}

TEST(StatusPoll, SteppingAReply) {
    // A user message ahead of the blocks, then the general status, threads
    // (own length 44 at offset 2), PLL and the aux A/D block (own length 40 at 0).
    const auto r = reply_of(0x80000000u | 1u << 0 | 1u << 4 | 1u << 5 | 1u << 18,
                            {std::vector<uint8_t>(84, 7), std::vector<uint8_t>(52),
                             sized(44, 2, 44), std::vector<uint8_t>(28), sized(40, 0, 40)});
    const TStatusReplyLayout l = step_status_reply(r.data(), r.size());
    EXPECT_TRUE(l.user_message);
    EXPECT_FALSE(l.cut_short);
    ASSERT_EQ(l.blocks.size(), 4u);
    const size_t offsets[] = {88, 140, 184, 212};
    const int bits[] = {0, 4, 5, 18};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(l.blocks[i].bit, bits[i]);
        EXPECT_EQ(l.blocks[i].offset, offsets[i]) << bits[i];
    }
    EXPECT_EQ(l.blocks[1].length, 44u);
}

TEST(StatusPoll, CutRepliesTakeOnlyWholeBlocks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        size_t blocks;
        bool cut;
    } cases[] = {
        {"shorter than its head", {0, 0}, 0, true},
        {"user message cut: no block is where it should be",
         reply_of(0x80000001u, {std::vector<uint8_t>(52)}), 0, true},
        {"second block cut", reply_of(0x21, {std::vector<uint8_t>(52), std::vector<uint8_t>(20)}),
         1, true},
        {"own length past the end", reply_of(0x41, {std::vector<uint8_t>(52), sized(8, 2, 100)}), 1,
         true},
        {"flags only", reply_of(0x40000000u, {}), 0, false},
    };
    for (const Case& c : cases) {
        const TStatusReplyLayout l = step_status_reply(c.reply.data(), c.reply.size());
        EXPECT_EQ(l.blocks.size(), c.blocks) << c.what;
        EXPECT_EQ(l.cut_short, c.cut) << c.what;
    }
}

TEST(StatusPoll, ABlockThatNeverComesIsGivenUpAfterThreeReRequests) {
    TStatusRetries r;
    uint32_t dropped = 0;
    const uint32_t pll = 1u << 5;
    // The poll asks for 0, 3, 8 and 5; 5 stays away.
    EXPECT_EQ(r.after_reply(0x129, 0x109, dropped), pll);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(r.after_reply(pll, 0, dropped), pll);
    EXPECT_EQ(r.after_reply(pll, 0, dropped), pll);
    EXPECT_EQ(r.after_reply(pll, 0, dropped), 0u);
    EXPECT_EQ(dropped, pll);
    EXPECT_EQ(r.given_up(), pll);
    // The next regular poll still asks for it, but a miss is not re-requested
    // nor reported again.
    EXPECT_EQ(r.after_reply(0x129, 0x109, dropped), 0u);
    EXPECT_EQ(dropped, 0u);
    // Once it comes again it is re-requested on its next miss.
    EXPECT_EQ(r.after_reply(0x129, 0x129, dropped), 0u);
    EXPECT_EQ(r.given_up(), 0u);
    EXPECT_EQ(r.after_reply(0x129, 0x109, dropped), pll);
}

TEST(StatusPoll, MissesCountPerBlockAndDeliveryResets) {
    TStatusRetries r;
    uint32_t dropped = 0;
    const uint32_t a = 1u << 1, b = 1u << 6;
    EXPECT_EQ(r.after_reply(a | b, 0, dropped), a | b);
    EXPECT_EQ(r.after_reply(a | b, b, dropped), a); // b arrived: its count starts again
    EXPECT_EQ(r.after_reply(a, 0, dropped), a);
    EXPECT_EQ(r.after_reply(a, 0, dropped), 0u);
    EXPECT_EQ(dropped, a);
    EXPECT_EQ(r.after_reply(b, 0, dropped), b);
    r.reset();
    EXPECT_EQ(r.given_up(), 0u);
    EXPECT_EQ(block_given_up_text(5),
              "Status Block 5 Not Delivered after 4 Requests, No Longer Re-Requested");
}

TEST(StatusPoll, IntervalButtonAndMembers) {
    EXPECT_EQ(status_interval_button(2), 2);
    EXPECT_EQ(status_interval_button(5), 5);
    EXPECT_EQ(status_interval_button(10), 10);
    EXPECT_EQ(status_interval_button(20), 10);
    EXPECT_EQ(status_interval_button(0), 10);
    ASSERT_NE(status_member("Tplldlg"), nullptr);
    EXPECT_TRUE(status_member("Tplldlg")->forces_poll);
    EXPECT_FALSE(status_member("Tfaultdlg")->forces_poll);
    EXPECT_STREQ(status_member("Tfaultdlg")->section, "");
    EXPECT_EQ(status_member("Tnonedlg"), nullptr);
}

} // namespace
